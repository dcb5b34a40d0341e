#!/usr/bin/env python3
"""Variants of one preview page, to tell what in it costs the browser time (for preview_bench page):

    page_variants.py PAGE.html OUTDIR

writes OUTDIR/asis.html (the page), nospans.html (every <span> tag taken out, the text kept),
pre.html (the text alone in one <pre>, a line per paragraph), flat.html (table, row and cell
tags taken out, a cell ending in a space) and nostyle.html (the style attributes taken out,
the tags kept).
"""
import os
import re
import sys


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    page = open(sys.argv[1], "rb").read()
    out = sys.argv[2]
    os.makedirs(out, exist_ok=True)
    text = re.sub(rb"</p>|<br>", b"\n", page)
    text = re.sub(rb"<[^>]*>", b"", text)
    variants = {
        "asis": page,
        "nospans": re.sub(rb"</?span[^>]*>", b"", page),
        "pre": b"<html><body><pre>" + text + b"</pre></body></html>",
        "flat": re.sub(rb"</td>", b" ", re.sub(rb"</?(table|tr)[^>]*>|<td>", b"", page)),
        "nostyle": re.sub(rb' style="[^"]*"', b"", page),
    }
    for name, data in variants.items():
        with open(os.path.join(out, name + ".html"), "wb") as f:
            f.write(data)
        print(name, len(data))


if __name__ == "__main__":
    main()
