"""Shared start-up of the HTTP test doubles: a threading server on
127.0.0.1 that picks a free port and writes it to a port file, run in the
background (--daemon) and stopped by its pid file (--stop).

Each double records what it received per client id (the path segment after
its prefix), so that tests running at the same time stay apart; GET
/_hits/<id> answers the records as JSON.
"""

import argparse
import json
import os
import signal
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

STOPPING = threading.Event()


class Recorder:
    def __init__(self):
        self.lock = threading.Lock()
        self.hits = {}

    def add(self, client, hit):
        with self.lock:
            self.hits.setdefault(client, []).append(hit)

    def get(self, client):
        with self.lock:
            return list(self.hits.get(client, []))


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    recorder = None

    def log_message(self, fmt, *args):
        sys.stderr.write("%s %s\n" % (self.address_string(), fmt % args))

    def read_body(self):
        length = self.headers.get("Content-Length")
        if not length:
            return b""
        return self.rfile.read(int(length))

    def reply(self, code, headers=(), body=b""):
        self.send_response(code)
        for name, value in headers:
            self.send_header(name, value)
        if code not in (204, 304) and not (100 <= code < 200):
            self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        if body:
            self.wfile.write(body)
        self.close_connection = True

    def hang(self):
        # Accepts the request and never answers, until the double stops.
        STOPPING.wait()
        self.close_connection = True

    def serve_hits(self):
        client = self.path[len("/_hits/"):]
        body = json.dumps(self.recorder.get(client)).encode()
        self.reply(200, [("Content-Type", "application/json")], body)

    def serve_hits_text(self):
        """The records as lines "<key> <value>", one block per record from
        "hit" to "end", for clients without a JSON reader."""
        client = self.path[len("/_hits_text/"):]
        lines = []
        for hit in self.recorder.get(client):
            lines.append("hit")
            for key, value in hit.items():
                if isinstance(value, list):
                    for item in value:
                        if isinstance(item, list):
                            item = "%s=%s" % (item[0], item[1]) if key != "headers" else \
                                "%s: %s" % (item[0], item[1])
                        lines.append("%s %s" % (key, text_of(item)))
                elif isinstance(value, dict):
                    for k, v in value.items():
                        lines.append("%s %s=%s" % (key, k, text_of(v)))
                else:
                    lines.append("%s %s" % (key, text_of(value)))
            lines.append("end")
        self.reply(200, [("Content-Type", "text/plain")], ("\n".join(lines) + "\n").encode())


def text_of(value):
    if isinstance(value, bool):
        return "true" if value else "false"
    return str(value).replace("\\", "\\\\").replace("\n", "\\n").replace("\r", "\\r")


def main(handler_class, description):
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--port-file")
    parser.add_argument("--pid-file")
    parser.add_argument("--log-file")
    parser.add_argument("--daemon", action="store_true")
    parser.add_argument("--stop", action="store_true")
    args = parser.parse_args()

    if args.stop:
        return stop(args.pid_file)

    if args.port_file and os.path.exists(args.port_file):
        os.unlink(args.port_file)
    if args.daemon:
        pid = os.fork()
        if pid:
            return wait_for_port_file(args.port_file)
        os.setsid()
        out = open(args.log_file or os.devnull, "ab", buffering=0)
        os.dup2(out.fileno(), 1)
        os.dup2(out.fileno(), 2)
        nul = open(os.devnull, "rb")
        os.dup2(nul.fileno(), 0)

    handler_class.recorder = Recorder()
    server = ThreadingHTTPServer(("127.0.0.1", args.port), handler_class)
    server.daemon_threads = True

    def on_term(signum, frame):
        STOPPING.set()
        threading.Thread(target=server.shutdown, daemon=True).start()

    signal.signal(signal.SIGTERM, on_term)
    if args.pid_file:
        write_atomic(args.pid_file, str(os.getpid()))
    if args.port_file:
        write_atomic(args.port_file, str(server.server_address[1]))
    server.serve_forever()
    server.server_close()
    return 0


def write_atomic(path, text):
    tmp = path + ".tmp"
    with open(tmp, "w") as f:
        f.write(text)
    os.replace(tmp, path)


def wait_for_port_file(path, seconds=20):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if path and os.path.exists(path):
            return 0
        time.sleep(0.05)
    sys.stderr.write("double did not start\n")
    return 1


def stop(pid_file):
    try:
        with open(pid_file) as f:
            pid = int(f.read().strip())
    except (OSError, ValueError):
        return 0
    try:
        os.kill(pid, signal.SIGTERM)
    except ProcessLookupError:
        pass
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        try:
            os.kill(pid, 0)
        except ProcessLookupError:
            break
        time.sleep(0.05)
    os.unlink(pid_file)
    return 0
