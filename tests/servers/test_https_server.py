#!/usr/bin/env python3
"""HTTPS peer for the network tests (standard library only).

    test_https_server.py --root DIR --cert PEM --key PEM --state-dir DIR [--no-gzip] [--port N]

Listens on 127.0.0.1, on port N or else one chosen by the system, and writes the port to
<state-dir>/port once it listens. GET and HEAD serve the files under --root with a strong ETag,
If-None-Match (304), "Range: bytes=N-" / "bytes=N-M" (206, 416) and gzip when the client accepts
it and sent no Range. Every other method has its body read and gets 200 "ok".

<state-dir>/rules.json (re-read for every request) is a JSON array of rules; the first one that
matches and has uses left decides the answer. Match keys: "method" (exact), "path" (exact, without
the query) or "path_prefix"; a rule without a path key matches every path. "times" limits its uses
(counts start again whenever rules.json is replaced). Effects: "status" with "body" and
"headers", "serve", "etag" (text, or null for none), "gzip" (true forces it, also without
Accept-Encoding and over a Range; false forbids it), "stall_seconds", "stall_body_seconds",
"drop_after_bytes", "extra_bytes", "length_override", "close_without_response", "redirect" (with
"status", default 302), "drip_header_bytes" (after the status line, one header line of that many
bytes, at least 10, sent one byte every "drip_seconds", default 1).

Each request is appended to <state-dir>/requests.jsonl before it is answered, one JSON object a
line: method, target, headers ([name, value] pairs in arrival order, names as sent), body, time
(seconds since 1970). Header values and the body are latin-1 decoded: every code point of the
text is one byte of the request (0 to 255), so the text maps back to the exact bytes.
"""

import argparse
import gzip
import hashlib
import http.server
import json
import os
import socket
import ssl
import sys
import threading
import time
import urllib.parse

sys.dont_write_bytecode = True  # keep the source tree clean of __pycache__
from peer_common import JsonLinesLog, serve_until_sigterm  # noqa: E402

DEFAULT_BODY = b"ok\n"


def accepts_gzip(value):
    """True when an Accept-Encoding value names gzip with a non-zero quality."""
    if not value:
        return False
    for item in value.split(","):
        parts = [p.strip() for p in item.split(";")]
        if parts[0].lower() not in ("gzip", "x-gzip"):
            continue
        quality = 1.0
        for parameter in parts[1:]:
            name, _, number = parameter.partition("=")
            if name.strip().lower() == "q":
                try:
                    quality = float(number)
                except ValueError:
                    quality = 0.0
        return quality > 0
    return False


def parse_range(value, size):
    """(start, end) inclusive for one "bytes=N-" or "bytes=N-M" range; "unsatisfiable" when N is
    past the end; None when there is no usable single range (then the whole file is served)."""
    if not value or not value.startswith("bytes="):
        return None
    spec = value[len("bytes="):].strip()
    if "," in spec:
        return None
    first, dash, last = spec.partition("-")
    if not dash or not first.isdigit() or (last and not last.isdigit()):
        return None
    start = int(first)
    end = int(last) if last else None
    if end is not None and end < start:
        return None
    if start >= size:
        return "unsatisfiable"
    return start, size - 1 if end is None else min(end, size - 1)


def etag_matches(header, etag):
    if header is None or etag is None:
        return False
    if header.strip() == "*":
        return True

    def opaque(tag):
        tag = tag.strip()
        return tag[2:] if tag.startswith("W/") else tag

    return any(opaque(candidate) == opaque(etag) for candidate in header.split(","))


class Rules:
    """rules.json with its use counters; the counters belong to one version of the file."""

    def __init__(self, path):
        self.path = path
        self.lock = threading.Lock()
        self.version = None
        self.uses = {}

    def choose(self, method, path):
        with self.lock:
            try:
                with open(self.path, "rb") as source:
                    stat = os.fstat(source.fileno())
                    raw = source.read()
            except FileNotFoundError:
                return None
            version = (stat.st_ino, stat.st_mtime_ns, raw)
            if version != self.version:
                self.version = version
                self.uses = {}
            rules = json.loads(raw.decode("utf-8"))
            if not isinstance(rules, list):
                raise ValueError("rules.json must hold a JSON array")
            for index, rule in enumerate(rules):
                if not isinstance(rule, dict):
                    raise ValueError("rule %d is not an object" % index)
                if "method" in rule and rule["method"] != method:
                    continue
                if "path" in rule and rule["path"] != path:
                    continue
                if "path_prefix" in rule and not path.startswith(rule["path_prefix"]):
                    continue
                times = rule.get("times")
                if times is not None and self.uses.get(index, 0) >= times:
                    continue
                self.uses[index] = self.uses.get(index, 0) + 1
                return rule
            return None


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def version_string(self):
        return "PivoraTestServer/1"

    # The TLS handshake runs on the connection's own thread, so a client that never finishes
    # it cannot hold up the accept loop.
    def setup(self):
        self.request = self.server.tls.wrap_socket(self.request, server_side=True)
        super().setup()

    def log_message(self, format, *args):
        sys.stderr.write("%s %s\n" % (self.log_date_time_string(), format % args))

    def do_GET(self):
        self.answer()

    def do_HEAD(self):
        self.answer()

    def __getattr__(self, name):
        # Every other method (POST, PUT, DELETE, ...) is recorded and answered the same way.
        if name.startswith("do_"):
            return self.answer
        raise AttributeError(name)

    def read_body(self):
        if "chunked" in (self.headers.get("Transfer-Encoding") or "").lower():
            chunks = []
            while True:
                size_line = self.rfile.readline(65537)
                size = int(size_line.split(b";")[0].strip() or b"0", 16)
                if size == 0:
                    while self.rfile.readline(65537) not in (b"\r\n", b"\n", b""):
                        pass
                    return b"".join(chunks)
                chunks.append(self.rfile.read(size))
                self.rfile.readline(65537)
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length > 0 else b""

    def answer(self):
        body = self.read_body()
        path = urllib.parse.urlsplit(self.path).path
        self.server.log.append({
            "method": self.command,
            "target": self.path,
            "headers": [[name, value] for name, value in self.headers.items()],
            "body": body.decode("latin-1"),
            "time": time.time(),
        })
        try:
            rule = self.server.rules.choose(self.command, path) or {}
        except (ValueError, OSError) as error:
            self.send_plain(500, ("bad rules.json: %s\n" % error).encode(), {}, {})
            return

        if rule.get("stall_seconds"):
            time.sleep(float(rule["stall_seconds"]))
        if rule.get("close_without_response"):
            self.abort()
            return

        if "redirect" in rule:
            headers = {"Location": rule["redirect"]}
            headers.update(rule.get("headers", {}))
            self.send_plain(int(rule.get("status", 302)), b"redirect\n", headers, rule)
        elif "status" in rule:
            headers = dict(rule.get("headers", {}))
            if isinstance(rule.get("etag"), str):
                headers.setdefault("ETag", rule["etag"])
            self.send_plain(int(rule["status"]), rule.get("body", "").encode("utf-8"), headers,
                            rule)
        elif self.command in ("GET", "HEAD"):
            self.serve_file(rule.get("serve", path), rule)
        else:
            self.send_plain(200, DEFAULT_BODY, {}, rule)

    def resolve(self, url_path):
        """The file under the root for a URL path, or None when it is missing or escapes."""
        relative = urllib.parse.unquote(url_path)
        if "\0" in relative:
            return None
        segments = [s for s in relative.split("/") if s not in ("", ".")]
        if ".." in segments:
            return None
        root = self.server.root
        candidate = os.path.realpath(os.path.join(root, *segments))
        if candidate != root and not candidate.startswith(root + os.sep):
            return None
        return candidate if os.path.isfile(candidate) else None

    def serve_file(self, url_path, rule):
        file_path = self.resolve(url_path)
        if file_path is None:
            self.send_plain(404, b"not found\n", {}, rule)
            return
        with open(file_path, "rb") as source:
            content = source.read()
        etag = '"%s"' % hashlib.sha256(content).hexdigest()[:32]
        if "etag" in rule:
            etag = rule["etag"]
        headers = {"Content-Type": "application/octet-stream", "Accept-Ranges": "bytes"}
        if etag is not None:
            headers["ETag"] = etag

        if self.command == "GET" and etag_matches(self.headers.get("If-None-Match"), etag):
            self.send_answer(304, b"", headers, rule, with_body=False)
            return

        use_gzip = rule.get("gzip")
        if use_gzip is None:
            use_gzip = (self.server.gzip and "Range" not in self.headers
                        and accepts_gzip(self.headers.get("Accept-Encoding")))
        if use_gzip:
            headers["Content-Encoding"] = "gzip"
            headers["Vary"] = "Accept-Encoding"
            self.send_answer(200, gzip.compress(content, mtime=0), headers, rule)
            return

        wanted = parse_range(self.headers.get("Range"), len(content))
        if wanted == "unsatisfiable":
            headers["Content-Range"] = "bytes */%d" % len(content)
            self.send_answer(416, b"", headers, rule)
        elif wanted is not None:
            start, end = wanted
            headers["Content-Range"] = "bytes %d-%d/%d" % (start, end, len(content))
            self.send_answer(206, content[start:end + 1], headers, rule)
        else:
            self.send_answer(200, content, headers, rule)

    def send_plain(self, status, body, headers, rule):
        merged = {"Content-Type": "text/plain; charset=utf-8"}
        merged.update(headers)
        self.send_answer(status, body, merged, rule)

    def send_answer(self, status, body, headers, rule, with_body=True):
        try:
            self.send_response(status)
            if rule.get("drip_header_bytes"):
                self.drip_header(int(rule["drip_header_bytes"]),
                                 float(rule.get("drip_seconds", 1)))
            for name, value in headers.items():
                self.send_header(name, str(value))
            length = rule.get("length_override", len(body))
            if with_body and status >= 200 and status not in (204, 304):
                self.send_header("Content-Length", str(length))
            self.end_headers()
            self.wfile.flush()
            if self.command == "HEAD" or not with_body:
                return
            if rule.get("stall_body_seconds"):
                time.sleep(float(rule["stall_body_seconds"]))
            if "drop_after_bytes" in rule:
                self.wfile.write(body[:int(rule["drop_after_bytes"])])
                self.wfile.flush()
                self.abort()
                return
            self.wfile.write(body)
            if rule.get("extra_bytes"):
                self.wfile.write(b"X" * int(rule["extra_bytes"]))
            self.wfile.flush()
            if rule.get("extra_bytes") or "length_override" in rule:
                # The connection no longer frames its messages; the client must not reuse it.
                self.close_connection = True
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            self.close_connection = True

    def drip_header(self, size, interval):
        """Sends the status line now, then a header line of `size` bytes one byte at a time."""
        self.flush_headers()
        line = b"X-Drip: " + b"d" * max(0, size - 10) + b"\r\n"
        for index in range(len(line)):
            self.wfile.write(line[index:index + 1])
            self.wfile.flush()
            if index + 1 < len(line):
                time.sleep(interval)

    def abort(self):
        """Closes the connection without a TLS close_notify, as a network cut would."""
        self.close_connection = True
        try:
            self.wfile.flush()
        except OSError:
            pass
        try:
            self.connection.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.connection.close()


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = False

    def handle_error(self, request, client_address):
        error = sys.exc_info()[1]
        sys.stderr.write("connection from %s ended: %r\n" % (client_address[0], error))


def main():
    parser = argparse.ArgumentParser(description="HTTPS peer for the network tests")
    parser.add_argument("--root", required=True)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--state-dir", required=True)
    parser.add_argument("--no-gzip", action="store_true")
    parser.add_argument("--port", type=int, default=0)
    options = parser.parse_args()

    tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    try:
        tls.load_cert_chain(options.cert, options.key)
    except (OSError, ssl.SSLError) as error:
        sys.exit("test_https_server: cannot load %s / %s: %s" % (options.cert, options.key, error))
    if not os.path.isdir(options.root):
        sys.exit("test_https_server: --root %s is not a directory" % options.root)

    # A fixed port is taken again by the next server at once, while the last one's connections
    # linger in TIME_WAIT.
    Server.allow_reuse_address = options.port != 0
    try:
        server = Server(("127.0.0.1", options.port), Handler)
    except OSError as error:
        sys.exit("test_https_server: cannot listen on 127.0.0.1:%d: %s; another program holds the "
                 "port: stop it, or leave out --port to listen on a free port"
                 % (options.port, error.strerror or error))
    server.tls = tls
    server.root = os.path.realpath(options.root)
    server.gzip = not options.no_gzip
    server.rules = Rules(os.path.join(options.state_dir, "rules.json"))
    server.log = JsonLinesLog(os.path.join(options.state_dir, "requests.jsonl"))
    serve_until_sigterm(server, options.state_dir)


if __name__ == "__main__":
    main()
