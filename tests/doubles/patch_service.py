"""Fake patch service on 127.0.0.1: POST /p/<client id>/<scenario>/patch.

The body must be the agent version query exactly; any other body is
answered with 400 and recorded with "body_ok": false. Scenarios:
  record        200 with the records of the agent ("cdn" and "Win")
  empty         200 with an empty body
  status-<n>    status n (400, 403, 404, 500, ...) on every attempt
  fail-2        500 on the first two attempts of a client, then record
  invalid       200 with text that is not XML
  bad-utf8      200 with a record whose text holds an invalid UTF-8 byte
  entities      200 with a Win record whose manifest URL holds &amp; and &#38;
  swapped       200 with a Win record naming component before program
  duplicate     200 with two Win records (build 1111, then 2222)
  blanks        200 with a Win record " a; b;c;"
  short         200 with a Win record of four fields only
  drop          closes the connection without an answer
  stored        200 with the records of the agent, the Win record's text
                being the one stored for the client by POST /_set/<client id>
GET /_hits/<id> lists the requests of a client; GET or POST /_hits_text/<id>
lists them as text.
"""

import re
import sys
import threading

import double_server

EXPECTED_BODY = (b'<version program="CLNT">'
                 b'<record program="Agnt" component="cdn" version="1" />'
                 b'<record program="Agnt" component="Win" version="1" />'
                 b'</version>')

MANIFEST = "http://127.0.0.1:8081/agent/agent-0123456789abcdef0123456789abcdef.mfil"


def doc(*records):
    return ('<?xml version="1.0"?>\n<patch>\n' + "\n".join(records) + "\n</patch>\n").encode()


def rec(attrs, text):
    return "<record %s>%s</record>" % (attrs, text)


AGNT_CDN = 'program="Agnt" component="cdn" version="1"'
AGNT_WIN = 'program="Agnt" component="Win" version="1"'
RECORD = doc(rec(AGNT_CDN, "cdn0"), rec(AGNT_WIN, "f0;f1;f2;f3;2811;" + MANIFEST))

REPLIES = {
    "record": RECORD,
    "empty": b"",
    "invalid": b"this is not <xml",
    # An overlong form of "/" in the manifest reference.
    "bad-utf8": doc(rec(AGNT_WIN, "f0;f1;f2;f3;77;http:@@h")).replace(b"@", b"\xc0\xaf"),
    "entities": doc(rec(AGNT_WIN, "f0;f1;f2;f3;2811;http://h/m.mfil?a=1&amp;b=2&#38;c=3")),
    "swapped": doc('<record component="Win" program="Agnt">f0;f1;f2;f3;99;m</record>'),
    "duplicate": doc(rec(AGNT_WIN, "f0;f1;f2;f3;1111;first"),
                     rec(AGNT_WIN, "f0;f1;f2;f3;2222;second")),
    "blanks": doc(rec(AGNT_WIN, " a; b;c;")),
    "short": doc(rec(AGNT_WIN, "f0;f1;f2;f3")),
}


STORED = {}
STORED_LOCK = threading.Lock()


class PatchService(double_server.Handler):
    def do_GET(self):
        if self.path.startswith("/_hits/"):
            return self.serve_hits()
        if self.path.startswith("/_hits_text/"):
            return self.serve_hits_text()
        self.reply(404)

    def do_POST(self):
        if self.path.startswith("/_hits_text/"):
            self.read_body()
            return self.serve_hits_text()
        if self.path.startswith("/_set/"):
            with STORED_LOCK:
                STORED[self.path[len("/_set/"):]] = self.read_body().decode()
            return self.reply(200)
        m = re.match(r"^/p/([^/]+)/([^/]+)/patch$", self.path)
        body = self.read_body()
        if not m:
            return self.reply(404)
        client, scenario = m.groups()
        body_ok = body == EXPECTED_BODY
        attempt = len(self.recorder.get(client)) + 1
        self.recorder.add(client, {"method": self.command, "path": self.path,
                                   "headers": [[k, v] for k, v in self.headers.items()],
                                   "body": body.decode("latin-1"), "body_ok": body_ok})
        if not body_ok:
            return self.reply(400)
        if scenario == "drop":
            self.close_connection = True
            return
        s = re.match(r"^status-(\d{3})$", scenario)
        if s:
            return self.reply(int(s.group(1)))
        if scenario == "fail-2":
            if attempt <= 2:
                return self.reply(500)
            scenario = "record"
        if scenario == "stored":
            with STORED_LOCK:
                text = STORED.get(client)
            if text is None:
                return self.reply(404)
            return self.reply(200, [("Content-Type", "text/xml")],
                              doc(rec(AGNT_CDN, "cdn0"), rec(AGNT_WIN, text)))
        if scenario not in REPLIES:
            return self.reply(404)
        self.reply(200, [("Content-Type", "text/xml")], REPLIES[scenario])


if __name__ == "__main__":
    sys.exit(double_server.main(PatchService, "fake patch service"))
