#!/usr/bin/env python3
"""CONNECT-only HTTP proxy for the network tests (standard library only).

    connect_proxy.py --state-dir DIR

Listens on 127.0.0.1, port chosen by the system, and writes the port to <state-dir>/port once it
listens. "CONNECT host:port" opens a tunnel that carries bytes both ways until either side
closes; 502 when the target cannot be reached. Every other request gets 405. Each request head
is appended to <state-dir>/requests.jsonl as one JSON line: method, target, headers ([name,
value] pairs as sent), time.
"""

import argparse
import os
import select
import socket
import socketserver
import sys
import time

sys.dont_write_bytecode = True  # keep the source tree clean of __pycache__
from peer_common import JsonLinesLog, serve_until_sigterm  # noqa: E402

MAX_HEAD = 65536


def read_head(connection):
    """The request head up to the blank line, and whatever arrived after it; None on a bad or
    missing head."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = connection.recv(4096)
        if not chunk:
            return None
        data += chunk
        if len(data) > MAX_HEAD:
            return None
    head, _, rest = data.partition(b"\r\n\r\n")
    return head.decode("latin-1"), rest


def pump(a, b):
    """Copies bytes both ways until one side closes, then closes the other."""
    sockets = [a, b]
    peer = {a: b, b: a}
    try:
        while True:
            readable, _, _ = select.select(sockets, [], [])
            for source in readable:
                data = source.recv(65536)
                if not data:
                    return
                peer[source].sendall(data)
    except OSError:
        return


class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        parsed = read_head(self.request)
        if parsed is None:
            return
        head, rest = parsed
        lines = head.split("\r\n")
        method, _, remainder = lines[0].partition(" ")
        target = remainder.rpartition(" ")[0] or remainder
        headers = []
        for line in lines[1:]:
            name, _, value = line.partition(":")
            headers.append([name, value.strip()])
        self.server.log({"method": method, "target": target, "headers": headers,
                         "time": time.time()})

        if method != "CONNECT":
            self.reply(b"405 Method Not Allowed", b"only CONNECT is served\n",
                       b"Allow: CONNECT\r\n")
            return
        host, _, port = target.rpartition(":")
        try:
            upstream = socket.create_connection((host.strip("[]"), int(port)), timeout=10)
        except (OSError, ValueError) as error:
            self.reply(b"502 Bad Gateway", ("cannot reach %s: %s\n" % (target, error)).encode())
            return
        upstream.settimeout(None)
        with upstream:
            self.request.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
            if rest:
                upstream.sendall(rest)
            pump(self.request, upstream)

    def reply(self, status, body, extra=b""):
        self.request.sendall(b"HTTP/1.1 " + status + b"\r\n" + extra +
                             b"Content-Type: text/plain\r\nContent-Length: " +
                             str(len(body)).encode() + b"\r\nConnection: close\r\n\r\n" + body)


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = False

    def __init__(self, log_path):
        super().__init__(("127.0.0.1", 0), Handler)
        self.log = JsonLinesLog(log_path).append

    def handle_error(self, request, client_address):
        sys.stderr.write("connection from %s ended: %r\n" % (client_address[0], sys.exc_info()[1]))


def main():
    parser = argparse.ArgumentParser(description="CONNECT proxy for the network tests")
    parser.add_argument("--state-dir", required=True)
    options = parser.parse_args()

    server = Server(os.path.join(options.state_dir, "requests.jsonl"))
    serve_until_sigterm(server, options.state_dir)


if __name__ == "__main__":
    main()
