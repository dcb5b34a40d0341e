#!/usr/bin/env python3
"""Packages made to strain the save step, for recover_bench and save_bench --stop-latency.

    hostile_save.py SHAPE MB PACKAGE.odt [SMALL_DOCUMENT.odt]

Content shapes (a content.xml of about MB megabytes; random padding in a stored entry keeps the
package large enough for the salvage's output bound):
  nested_closed  one paragraph of <text:span> nested as deep as the size allows, then closed
  nested_open    the same, never closed
  flat_damaged   a broken tag, then paragraphs of two letters
  tiny_damaged   a broken tag, then <a/><b></b> over and over
  refs           a paragraph per picture reference, each naming a picture the package lacks
Package shapes (SMALL_DOCUMENT, default the smallest real fixture, followed by MB megabytes):
  flood_desc     streamed local headers of pictures, then descriptor signatures fitting none
                 (MB is ignored: 70,000 headers and a million descriptors, 19 MB)
  flood_central  central-directory signatures
  zero_fill      zero bytes

Figures measured with the save of this branch (recover_bench PACKAGE OUT prints each run's
peak resident memory; save_bench --stop-latency PACKAGE 12 prints the worst time from Stop to
the run's end), 8-core machine shared with other work:

  input (content.xml)            preview peak   save peak   save before this change
  nested_closed 128 MB            202 MiB        251 MiB     984 MiB
  nested_open 128 MB              143 MiB        295 MiB     2,696 MiB
  flat_damaged 128 MB             270 MiB        317 MiB     372 MiB
  tiny_damaged 128 MB             143 MiB        378 MiB     880 MiB
  nested_closed 256 MB            389 MiB        497 MiB
  nested_open 256 MB              271 MiB        583 MiB
  flat_damaged 256 MB             533 MiB        628 MiB     (the preview ends out of memory)
  tiny_damaged 256 MB             271 MiB        747 MiB     (161 s: one XML check per tiny
                                                             element, as before)
  real document repeated, 200 MB  318 MiB        388 MiB     388 MiB
  refs 17 MB (200,000 refs)        69 MiB         68 MiB     194 MiB and 248 s (now 1 s)
  flood_desc 19 MB package         29 MiB         55 MiB     over 30 s in the checksum step
                                                             (now 4 s in all, 2.5 s salvage)
  flood_central 100 MB package    263 MiB        264 MiB     19.7 s (now 1.3 s; the peak is
                                                             the salvage's)
  zero_fill 900 MB package          7 MiB         10 MiB     906 MiB

  The design target for both runs is 3x content.xml + 32 MiB (416 MiB at 128 MB, 800 MiB at
  256 MB).

  Stop latency (worst of the trials): real document repeated to 200 MB, 24 trials: 233 ms (in
  the salvage; median 44 ms); nested_open 128 MB: 438 ms (engine); flood_desc: 977 ms, most of
  it removing the 70,000 salvaged pictures and the pictures saved so far.
"""
import os
import random
import struct
import sys
import zipfile

HEAD = (b'<?xml version="1.0" encoding="UTF-8"?>\n<office:document-content '
        b'xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
        b'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" '
        b'xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0" '
        b'xmlns:xlink="http://www.w3.org/1999/xlink" office:version="1.2">'
        b'<office:body><office:text>')
TAIL = b'</office:text></office:body></office:document-content>'
BROKEN = b'<text:p>x<<<\x00</text:p>'


def content(shape, size):
    if shape == 'nested_closed':
        n = size // 24
        return HEAD + b'<text:p>' + b'<text:span>' * n + b'x' + b'</text:span>' * n + b'</text:p>' + TAIL
    if shape == 'nested_open':
        return HEAD + b'<text:p>' + b'<text:span>' * (size // 11) + b'x'
    if shape == 'flat_damaged':
        unit = b'<text:p>ab</text:p>'
        return HEAD + BROKEN + unit * (size // len(unit)) + TAIL
    if shape == 'tiny_damaged':
        unit = b'<a/><b></b>'
        return HEAD + BROKEN + unit * (size // len(unit)) + TAIL
    if shape == 'refs':
        unit = b'<text:p>w<draw:frame><draw:image xlink:href="Pictures/%d.png"/></draw:frame></text:p>'
        return HEAD + b''.join(unit % i for i in range(size // len(unit % 0))) + TAIL
    return None


def main():
    if len(sys.argv) not in (4, 5):
        sys.exit(__doc__)
    shape, size, out = sys.argv[1], int(sys.argv[2]) << 20, sys.argv[3]
    here = os.path.dirname(os.path.abspath(__file__))
    small = sys.argv[4] if len(sys.argv) == 5 else os.path.join(
        here, '..', 'tests', 'data', 'fixtures', 'real', 'calligrawords-data__FaxA4.odt')
    xml = content(shape, size)
    if xml is not None:
        with zipfile.ZipFile(out, 'w') as z:
            z.writestr(zipfile.ZipInfo('mimetype'), b'application/vnd.oasis.opendocument.text')
            z.writestr('content.xml', xml, compress_type=zipfile.ZIP_DEFLATED)
            z.writestr('Thumbnails/pad.bin', random.randbytes(len(xml) // 150),
                       compress_type=zipfile.ZIP_STORED)
        return
    parts = [open(small, 'rb').read()]
    if shape == 'flood_desc':
        for i in range(70000):
            name = b'Pictures/%06d.png' % i
            parts.append(b'PK\x03\x04' + struct.pack('<HHHHHIIIHH', 20, 8, 0, 0, 0, 0, 0, 0, len(name), 0) + name)
        r = random.Random(1)
        for _ in range(1000000):
            parts.append(b'PK\x07\x08' + struct.pack('<III', r.getrandbits(32), r.getrandbits(20), r.getrandbits(20)))
    elif shape == 'flood_central':
        parts.append(b'PK\x01\x02' * (size // 4))
    elif shape == 'zero_fill':
        parts.append(bytes(size))
    else:
        sys.exit('unknown shape ' + shape)
    with open(out, 'wb') as f:
        f.write(b''.join(parts))


if __name__ == '__main__':
    main()
