"""What the test peers share: the port file, the request log and the SIGTERM stop."""

import json
import os
import signal
import threading
import time


def write_atomically(path, data):
    temporary = path + ".tmp"
    with open(temporary, "wb") as out:
        out.write(data)
        out.flush()
        os.fsync(out.fileno())
    os.replace(temporary, path)


class JsonLinesLog:
    """Appends one JSON object a line, flushed at once, so a test reads every request that
    was answered."""

    def __init__(self, path):
        self.lock = threading.Lock()
        self.out = open(path, "a", encoding="utf-8")

    def append(self, entry):
        line = json.dumps(entry, ensure_ascii=True) + "\n"
        with self.lock:
            self.out.write(line)
            self.out.flush()


def exit_with_parent():
    """Ends the process once its parent is gone, so that a test that crashed leaves no server
    behind on a port the next one needs."""
    parent = os.getppid()

    def watch():
        while os.getppid() == parent:
            time.sleep(0.5)
        os._exit(0)

    threading.Thread(target=watch, daemon=True).start()


def serve_until_sigterm(server, state_dir):
    """Publishes the port (written atomically: the test polls for it) and serves until SIGTERM
    or until its parent is gone, then exits with status 0."""

    def stop(signum, frame):
        raise SystemExit(0)

    signal.signal(signal.SIGTERM, stop)
    exit_with_parent()
    write_atomically(os.path.join(state_dir, "port"), b"%d\n" % server.server_address[1])
    try:
        server.serve_forever()
    finally:
        server.server_close()
