"""Fake content server on 127.0.0.1: GET, HEAD and POST of
/c/<client id>/<name>?<switches>. The switches (all optional):

  status=N        reply status (default 200); 204 and 304 carry no body
  size=N          body of N bytes, byte i being i % 251
  text=T          body T (instead of size)
  echo=1          body = the request's body
  announce=N      Content-Length N whatever the body; a body shorter than
                  N is sent and the connection closed (a truncated body)
  delay_ms=N      wait N ms before answering
  hang=1          accept the request and never answer
  redirect=P      302 to the path P
  lastmod=T       Last-Modified: T
  ignore_range=1  answer a Range request with 200 and the whole body
                  (otherwise a Range is honoured with 206)
  chunked=1       send the body with chunked transfer coding
  keepalive=1     keep the connection open after the reply
  stall_after=N   send the headers and N bytes of the body, then fall silent
  truncate=N      send the headers as for the whole body, then N bytes of
                  it, and close the connection

A path segment "~<switch>=<value>" sets a switch too, so that a server
prefix can carry one (".../c/<id>/~hang=1/"); the '=' may be written "%3D"
(".../~hang%3D1/"), for texts such as manifests where '=' separates keys.

POST /_put/<client id>/<name> stores the request's body; a later request of
/c/<client id>/<name> without switches answers with it (Range honoured), so
that a test can serve files of its own making under names of its choice.

GET /_hits/<id> (JSON) and /_hits_text/<id> list what a client sent.
A closed port for "cannot connect" is any port nobody listens on.
"""

import re
import select
import sys
import threading
import time
import urllib.parse

import double_server


def pattern(size):
    return bytes(i % 251 for i in range(size))


STORED = {}
STORED_LOCK = threading.Lock()


class Content(double_server.Handler):
    def hang(self):
        # Never answers; ends when the client goes away or the double stops.
        while not double_server.STOPPING.is_set():
            ready, _, _ = select.select([self.connection], [], [], 0.5)
            if ready:
                try:
                    if not self.connection.recv(4096):
                        break
                except OSError:
                    break
        self.close_connection = True

    def do_GET(self):
        if self.path.startswith("/_hits/"):
            return self.serve_hits()
        if self.path.startswith("/_hits_text/"):
            return self.serve_hits_text()
        self.serve()

    def do_HEAD(self):
        self.serve()

    def do_POST(self):
        if self.path.startswith("/_put/"):
            return self.store()
        self.serve()

    def store(self):
        body = self.read_body()
        with STORED_LOCK:
            STORED["/c/" + self.path[len("/_put/"):]] = body
        self.reply(200)

    def serve(self):
        url = urllib.parse.urlsplit(self.path)
        m = re.match(r"^/c/([^/]+)/", url.path)
        if not m:
            return self.reply(404)
        client = m.group(1)
        body_in = self.read_body()
        self.recorder.add(client, {"method": self.command, "path": self.path,
                                   "headers": [[k, v] for k, v in self.headers.items()],
                                   "body_hex": body_in.hex()})
        q = {}
        segments = [urllib.parse.unquote(segment) for segment in url.path.split("/")]
        for segment in segments:
            if segment.startswith("~") and "=" in segment:
                key, value = segment[1:].split("=", 1)
                q[key] = value
        q.update(urllib.parse.parse_qsl(url.query, keep_blank_values=True))
        stored_path = "/".join(segment for segment in segments
                               if not (segment.startswith("~") and "=" in segment))
        if q.get("hang") == "1":
            return self.hang()
        if "delay_ms" in q:
            if double_server.STOPPING.wait(int(q["delay_ms"]) / 1000.0):
                return
        if "redirect" in q:
            return self.reply(302, [("Location", q["redirect"])])
        status = int(q.get("status", "200"))
        if "text" in q:
            body = q["text"].encode()
        elif q.get("echo") == "1":
            body = body_in
        elif not q and url.path in STORED:
            with STORED_LOCK:
                body = STORED[url.path]
        elif (stored_path != url.path and stored_path in STORED
              and not {"size", "text", "echo"} & q.keys()):
            with STORED_LOCK:
                body = STORED[stored_path]
        else:
            body = pattern(int(q.get("size", "0")))
        headers = []
        if "lastmod" in q:
            headers.append(("Last-Modified", q["lastmod"]))
        rng = self.headers.get("Range")
        if status == 200 and rng and q.get("ignore_range") != "1":
            r = re.match(r"^bytes=(\d+)-(\d+)$", rng)
            if r:
                first, last = int(r.group(1)), min(int(r.group(2)), len(body) - 1)
                headers.append(("Content-Range", "bytes %d-%d/%d" % (first, last, len(body))))
                body = body[first:last + 1]
                status = 206
        if status in (204, 304):
            body = b""
        keep = q.get("keepalive") == "1"
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        if q.get("chunked") == "1":
            self.send_header("Transfer-Encoding", "chunked")
        elif status not in (204, 304):
            self.send_header("Content-Length", q.get("announce", str(len(body))))
        if not keep:
            self.send_header("Connection", "close")
        self.end_headers()
        if self.command == "HEAD":
            body = b""
        if q.get("chunked") == "1" and self.command != "HEAD":
            for i in range(0, len(body), 1000):
                piece = body[i:i + 1000]
                self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
            self.wfile.write(b"0\r\n\r\n")
        elif "truncate" in q:
            self.wfile.write(body[:int(q["truncate"])])
            self.wfile.flush()
            self.close_connection = True
            return
        elif "stall_after" in q:
            self.wfile.write(body[:int(q["stall_after"])])
            self.wfile.flush()
            return self.hang()
        elif body:
            self.wfile.write(body)
        self.wfile.flush()
        self.close_connection = not keep or ("announce" in q and int(q["announce"]) > len(body))


if __name__ == "__main__":
    sys.exit(double_server.main(Content, "fake content server"))
