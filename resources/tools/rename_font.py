#!/usr/bin/env python3
"""Copies a TrueType font under another family name.

Usage: rename_font.py SOURCE.ttf OUTPUT.ttf FAMILY

The family, full and PostScript names (name IDs 1, 3, 4, 6, 16, 17) become
FAMILY ("Regular" style); copyright and licence records stay as they are.
"""
import sys

from fontTools.ttLib import TTFont


def main():
    source, output, family = sys.argv[1:4]
    font = TTFont(source)
    names = font["name"]
    names.names = [n for n in names.names if n.nameID not in (1, 2, 3, 4, 6, 16, 17)]
    values = {
        1: family,
        2: "Regular",
        3: family + " Regular",
        4: family,
        6: family.replace(" ", "") + "-Regular",
    }
    for name_id, value in values.items():
        names.setName(value, name_id, 3, 1, 0x409)  # Windows, Unicode BMP, en-US
        names.setName(value, name_id, 1, 0, 0)      # Macintosh, Roman, English
    font.save(output)


if __name__ == "__main__":
    main()
