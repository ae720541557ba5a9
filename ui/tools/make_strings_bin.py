#!/usr/bin/env python3
"""Builds STRINGS.BIN from the text sources of the string table.

Usage: make_strings_bin.py SOURCE_DIR OUTPUT

SOURCE_DIR holds locales.json (the locale order and the aliases) and one
<code>.json per locale:

  {"locale": "deDE", "native_name": "Deutsch", "region": "",
   "decimal_comma": true, "lcids": ["0x0007"], "fonts": [],
   "strings": {"Btn_Cancel": "Abbrechen", ...}}

Every locale must hold exactly the keys of enUS; anything else stops the
build. The layout is the one the string table reads (ui/strings/strings_bin_format.h).
"""
import json
import os
import re
import struct
import sys

MAGIC = b"Str\0"
VERSION = 1
HEADER_SIZE = 28
RECORD_SIZE = 16
ALIAS_SIZE = 8
CODE_RE = re.compile(r"^[a-z]{2}[A-Z]{2}$")
LCID_RE = re.compile(r"^0x[0-9a-f]{4}$")


def fail(message):
    sys.exit("make_strings_bin: " + message)


def text(value):
    data = value.encode("utf-8")
    if b"\0" in data:
        fail("text holds a NUL: %r" % value)
    return data + b"\0"


def load(source_dir):
    with open(os.path.join(source_dir, "locales.json"), encoding="utf-8") as f:
        index = json.load(f)
    locales = []
    for code in index["order"]:
        with open(os.path.join(source_dir, code + ".json"), encoding="utf-8") as f:
            locale = json.load(f)
        if locale.get("locale") != code or not CODE_RE.match(code):
            fail("%s.json does not describe locale %s" % (code, code))
        locales.append(locale)
    aliases = [(a, t) for a, t in index["aliases"].items()]
    return locales, aliases


def check(locales, aliases):
    by_code = {l["locale"]: l for l in locales}
    if "enUS" not in by_code:
        fail("no enUS locale")
    keys = set(by_code["enUS"]["strings"])
    for l in locales:
        have = set(l["strings"])
        if have != keys:
            fail("%s: missing %s, extra %s" % (l["locale"], sorted(keys - have), sorted(have - keys)))
        region = l.get("region", "")
        if region and not re.match(r"^[A-Z]{2}$", region):
            fail("%s: bad region %r" % (l["locale"], region))
        for lcid in l["lcids"]:
            if not LCID_RE.match(lcid):
                fail("%s: bad LCID %r" % (l["locale"], lcid))
        if not l.get("native_name"):
            fail("%s: no native name" % l["locale"])
    for alias, target in aliases:
        if not CODE_RE.match(alias) or target not in by_code:
            fail("bad alias %s -> %s" % (alias, target))
    return sorted(keys, key=lambda k: k.encode("utf-8"))


def build(locales, aliases, keys):
    count_l, count_a, count_k = len(locales), len(aliases), len(keys)
    out = bytearray(HEADER_SIZE + count_l * RECORD_SIZE + count_a * ALIAS_SIZE + 2 * count_k)

    for i, (alias, target) in enumerate(aliases):
        at = HEADER_SIZE + count_l * RECORD_SIZE + i * ALIAS_SIZE
        out[at:at + 8] = alias.encode("ascii") + target.encode("ascii")

    key_index = HEADER_SIZE + count_l * RECORD_SIZE + count_a * ALIAS_SIZE
    for i, key in enumerate(keys):
        if len(out) > 0xFFFF:
            fail("key names beyond 64 KiB")
        struct.pack_into("<H", out, key_index + 2 * i, len(out))
        out += text(key)

    lcid_area = len(out)
    first = []
    for l in locales:
        first.append(sum(len(m["lcids"]) for m in locales[:len(first)]))
        for lcid in l["lcids"]:
            out += text(lcid)

    names_area = len(out)
    for l in locales:
        out += text(l["native_name"])

    fonts_area = len(out)
    for l in locales:
        if l.get("fonts"):
            out += text(l["locale"])
            for face in l["fonts"]:
                out += text(face)
            out += b"\0"
    out += b"\0"

    for i, l in enumerate(locales):
        table = len(out)
        values = bytearray(2 * count_k)
        for k, key in enumerate(keys):
            if len(values) > 0xFFFF:
                fail("%s: value table beyond 64 KiB" % l["locale"])
            struct.pack_into("<H", values, 2 * k, len(values))
            values += text(l["strings"][key])
        out += values
        code = l["locale"].encode("ascii") + b"\0"
        region = l.get("region", "")
        code += (region.encode("ascii") + b"\0") if region else b"\0\0\0"
        if len(l["lcids"]) > 255 or first[i] > 255:
            fail("%s: too many LCIDs" % l["locale"])
        struct.pack_into("<I8sBBBB", out, HEADER_SIZE + i * RECORD_SIZE, table, code,
                         1 if l["decimal_comma"] else 0, first[i], len(l["lcids"]), 0)

    struct.pack_into("<4sIIIIIHH", out, 0, MAGIC, VERSION, lcid_area, names_area, fonts_area,
                     count_k, count_l, count_a)
    return bytes(out)


def main():
    if len(sys.argv) != 3:
        fail("usage: make_strings_bin.py SOURCE_DIR OUTPUT")
    locales, aliases = load(sys.argv[1])
    keys = check(locales, aliases)
    data = build(locales, aliases, keys)
    tmp = sys.argv[2] + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, sys.argv[2])


if __name__ == "__main__":
    main()
