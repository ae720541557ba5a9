"""Fake analytics collector on 127.0.0.1.

Paths are /c/<client id>/<route>; the client id keeps tests apart. Routes:
  .../submit/ZORV_APP  business-intelligence endpoint: the body is decoded as
                       the message its "irrh-x-proto-message-type" header names
  .../collect          Measurement Protocol endpoint: parameter order,
                       escaping and the hit counter are checked
  .../status/<code>    answers <code>
  .../redirect/<n>     302 to .../redirect/<n-1>, then 200
  .../hang             accepts the request and never answers
  .../body             200 with a body
  anything else        200
A request with an absolute URI (sent to the collector as a proxy) is
recorded with "proxied": true. Every request is recorded with the problems
found in it ("errors"; for BI also "presence"); GET /_hits/<id> lists them.
"""

import re
import sys
from urllib.parse import unquote_to_bytes, urlsplit

import double_server
import pb_decode

USER_AGENT = "Bootstrapper/1.0.0.2810"
ESCAPED = re.compile(r"^(?:[A-Za-z0-9\-._~]|%[0-9A-F]{2})*$")
MP_HEAD = ["v", "tid", "cid", "z", "an", "av", "ul"]
MP_TAIL = {
    "event": (["ec", "ea"], ["el", "ev"]),
    "pageview": (["dh", "dp"], ["dt"]),
    "screenview": (["cd"], []),
}


class Collector(double_server.Handler):
    last_z = {}

    def do_GET(self):
        if self.path.startswith("/_hits/"):
            return self.serve_hits()
        if self.path.startswith("/_hits_text/"):
            return self.serve_hits_text()
        self.handle_any()

    def do_POST(self):
        self.handle_any()

    def do_PUT(self):
        self.handle_any()

    def handle_any(self):
        target = self.path
        proxied = target.startswith("http://")
        if proxied:
            parts = urlsplit(target)
            target = parts.path + ("?" + parts.query if parts.query else "")
        client, route = "", target
        m = re.match(r"^/c/([^/]+)(/.*)?$", target)
        if m:
            client, route = m.group(1), m.group(2) or "/"
        body = self.read_body()
        hit = {
            "method": self.command,
            "path": target,
            "route": route,
            "proxied": proxied,
            "headers": [[k, v] for k, v in self.headers.items()],
            "body_hex": body.hex(),
            "errors": [],
        }
        if route == "/hang":
            self.recorder.add(client, hit)
            return self.hang()
        if route == "/submit/ZORV_APP" or route.endswith("/submit/ZORV_APP"):
            self.check_bi(hit, route, body)
        elif route == "/collect":
            self.check_mp(hit, client, body)
        self.recorder.add(client, hit)

        m = re.match(r"^/status/(\d+)$", route)
        if m:
            return self.reply(int(m.group(1)))
        m = re.match(r"^/redirect/(\d+)$", route)
        if m:
            n = int(m.group(1))
            if n > 0:
                return self.reply(302, [("Location", "/c/%s/redirect/%d" % (client, n - 1))])
            return self.reply(200)
        if route == "/body":
            return self.reply(200, [("Content-Type", "text/plain")], b"BODY-MUST-NOT-BE-PRINTED\n")
        self.reply(200)

    def header_values(self, name):
        return [v for k, v in self.headers.items() if k.lower() == name.lower()]

    def check_common(self, hit, body):
        errors = hit["errors"]
        if self.command != "POST":
            errors.append("method " + self.command)
        if self.header_values("Content-Type") != ["text/plain"]:
            errors.append("Content-Type %r" % self.header_values("Content-Type"))
        if self.header_values("User-Agent") != [USER_AGENT]:
            errors.append("User-Agent %r" % self.header_values("User-Agent"))
        if self.header_values("Content-Length") != [str(len(body))]:
            errors.append("Content-Length %r" % self.header_values("Content-Length"))

    def check_bi(self, hit, route, body):
        hit["kind"] = "bi"
        errors = hit["errors"]
        self.check_common(hit, body)
        if route != "/submit/ZORV_APP":
            errors.append("path " + route)
        if self.header_values("ir-exchange") != ["BIAPI"]:
            errors.append("ir-exchange %r" % self.header_values("ir-exchange"))
        types = self.header_values("irrh-x-proto-message-type")
        if len(types) != 1:
            errors.append("irrh-x-proto-message-type %r" % types)
            return
        hit["type"] = types[0]
        try:
            hit["message"] = pb_decode.decode(types[0], body)
            hit["presence"] = pb_decode.presence_errors(types[0], hit["message"])
        except pb_decode.DecodeError as e:
            errors.append("decode: %s" % e)

    def check_mp(self, hit, client, body):
        hit["kind"] = "mp"
        errors = hit["errors"]
        self.check_common(hit, body)
        text = body.decode("ascii", "replace")
        pairs = []
        for item in text.split("&"):
            if "=" not in item:
                errors.append("item without '=': %r" % item)
                continue
            key, value = item.split("=", 1)
            if not ESCAPED.match(value):
                errors.append("value of %s not escaped: %r" % (key, value))
            pairs.append([key, unquote_to_bytes(value).decode("utf-8", "replace")])
        hit["params"] = pairs
        keys = [k for k, _ in pairs]
        head = keys[:len(MP_HEAD)]
        if head != MP_HEAD:
            errors.append("head %r" % head)
            return
        rest = keys[len(MP_HEAD):]
        for optional in ("ua", "uid"):
            if rest and rest[0] == optional:
                rest = rest[1:]
        custom = []
        while rest and re.match(r"^c[dm]\d+$", rest[0]):
            custom.append(rest.pop(0))
        cds = [int(k[2:]) for k in custom if k.startswith("cd")]
        cms = [int(k[2:]) for k in custom if k.startswith("cm")]
        if custom != ["cd%d" % i for i in cds] + ["cm%d" % i for i in cms] or cds != sorted(set(cds)) \
                or cms != sorted(set(cms)):
            errors.append("custom entries %r" % custom)
        if not rest or rest[0] != "t":
            errors.append("no t after the header: %r" % rest)
            return
        values = dict(pairs)
        required, optional = MP_TAIL.get(values.get("t"), (None, None))
        if required is None:
            errors.append("t=%r" % values.get("t"))
            return
        tail = rest[1:]
        if tail[:len(required)] != required:
            errors.append("%s keys %r" % (values["t"], tail))
        extra = tail[len(required):]
        if [k for k in optional if k in extra] != extra:
            errors.append("%s optional keys %r" % (values["t"], extra))
        if values.get("v") != "1":
            errors.append("v=%r" % values.get("v"))
        if values.get("an") != "/APP/bootstrapper":
            errors.append("an=%r" % values.get("an"))
        if values.get("t") == "pageview" and "." not in values.get("dh", ""):
            errors.append("dh=%r" % values.get("dh"))
        try:
            z = int(values.get("z", ""))
        except ValueError:
            errors.append("z=%r" % values.get("z"))
            return
        with self.recorder.lock:
            previous = Collector.last_z.get(client)
            Collector.last_z[client] = z
        if previous is not None and z != previous + 1:
            errors.append("z=%d after %d" % (z, previous))


if __name__ == "__main__":
    if "--stop" not in sys.argv:
        # A missing protobuf runtime or generated module stops the start.
        pb_decode.message_class("ZORV.BI.SessionGenerate")
    sys.exit(double_server.main(Collector, "fake analytics collector"))
