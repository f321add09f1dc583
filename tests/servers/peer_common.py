"""What the test peers share: the port file, the request log and the SIGTERM stop."""

import json
import os
import signal
import threading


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


def serve_until_sigterm(server, state_dir):
    """Publishes the port (written atomically: the test polls for it) and serves until SIGTERM,
    then exits with status 0."""

    def stop(signum, frame):
        raise SystemExit(0)

    signal.signal(signal.SIGTERM, stop)
    write_atomically(os.path.join(state_dir, "port"), b"%d\n" % server.server_address[1])
    try:
        server.serve_forever()
    finally:
        server.server_close()
