"""Fake geo-IP service on 127.0.0.1: GET /g/<client id>/<scenario>/geoip.

Scenarios (reply status and headers, in this order):
  eu-de           204, X-Geoip-Region: eu, X-Geoip-Country: de
  sea-sg          204, X-Geoip-Region: SEA, X-Geoip-Country: SG
  eu-cn           204, X-Geoip-Region: EU, X-Geoip-Country: cn
  lowercase-name  204, x-geoip-region: EU, X-Geoip-Country: DE
  status-200      200 with the headers of eu-de
  no-region       204, X-Geoip-Country: DE
  bad-values      204, X-Geoip-Region: EVIL.EXAMPLE/, X-Geoip-Country: D"E
  long-values     204, X-Geoip-Region: EURO, X-Geoip-Country: d
  nul             204, X-Geoip-Region: E<NUL>U
  redirect        302 to the eu-de scenario of the same client
  redirect-loop   302 to itself
  hang            accepts the request and never answers
GET /_hits/<id> lists the requests of a client.
"""

import re
import sys

import double_server

SCENARIOS = {
    "eu-de": (204, [("X-Geoip-Region", "eu"), ("X-Geoip-Country", "de")]),
    "sea-sg": (204, [("X-Geoip-Region", "SEA"), ("X-Geoip-Country", "SG")]),
    "eu-cn": (204, [("X-Geoip-Region", "EU"), ("X-Geoip-Country", "cn")]),
    "lowercase-name": (204, [("x-geoip-region", "EU"), ("X-Geoip-Country", "DE")]),
    "status-200": (200, [("X-Geoip-Region", "eu"), ("X-Geoip-Country", "de")]),
    "no-region": (204, [("X-Geoip-Country", "DE")]),
    "bad-values": (204, [("X-Geoip-Region", "EVIL.EXAMPLE/"), ("X-Geoip-Country", 'D"E')]),
    "long-values": (204, [("X-Geoip-Region", "EURO"), ("X-Geoip-Country", "d")]),
    "nul": (204, [("X-Geoip-Region", "E\x00U")]),
}


class GeoIp(double_server.Handler):
    def do_GET(self):
        if self.path.startswith("/_hits/"):
            return self.serve_hits()
        if self.path.startswith("/_hits_text/"):
            return self.serve_hits_text()
        m = re.match(r"^/g/([^/]+)/([^/]+)/geoip$", self.path)
        if not m:
            return self.reply(404)
        client, scenario = m.groups()
        self.recorder.add(client, {"method": self.command, "path": self.path,
                                   "headers": [[k, v] for k, v in self.headers.items()]})
        if scenario == "hang":
            return self.hang()
        if scenario == "redirect":
            return self.reply(302, [("Location", "/g/%s/eu-de/geoip" % client)])
        if scenario == "redirect-loop":
            return self.reply(302, [("Location", self.path)])
        if scenario not in SCENARIOS:
            return self.reply(404)
        status, headers = SCENARIOS[scenario]
        self.reply(status, headers)


if __name__ == "__main__":
    sys.exit(double_server.main(GeoIp, "fake geo-IP service"))
