#!/usr/bin/env python3
"""Writes the small packages the preview tests use (run once; the results are committed)."""
import struct
import zipfile
import zlib

NS = ('xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
      'xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" '
      'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" '
      'xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"')
STYLES = ('<office:automatic-styles><style:style style:name="P1" style:family="paragraph">'
          '<style:text-properties fo:font-weight="bold"/></style:style></office:automatic-styles>')


def content(body, styles=STYLES):
    return ('<?xml version="1.0" encoding="UTF-8"?>'
            f'<office:document-content {NS} office:version="1.2">{styles}'
            f'<office:body><office:text>{body}</office:text></office:body>'
            '</office:document-content>').encode()


def png(w, h, rgb):
    raw = b''.join(b'\x00' + bytes(rgb) * w for _ in range(h))
    def chunk(t, d):
        return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d))
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 2, 0, 0, 0))
            + chunk(b'IDAT', zlib.compress(raw)) + chunk(b'IEND', b''))


def package(name, entries):
    with zipfile.ZipFile(name, 'w') as z:
        z.writestr(zipfile.ZipInfo('mimetype', date_time=(2020, 1, 1, 0, 0, 0)), 'application/vnd.oasis.opendocument.text')
        for entry, data in entries:
            info = zipfile.ZipInfo(entry, date_time=(2020, 1, 1, 0, 0, 0))
            z.writestr(info, data, compress_type=zipfile.ZIP_DEFLATED)


package('pictures_only.odt', [('Pictures/1.png', png(40, 20, (200, 30, 30))),
                              ('Pictures/2.png', png(10, 30, (255, 255, 255)))])
package('empty_package.odt', [])
package('empty_content.odt', [('content.xml', b'')])
package('broken_picture.odt', [
    ('content.xml', content('<text:p text:style-name="P1">Quendrel salvaged paragraph</text:p>')),
    ('Pictures/a.emf', b'\x01\x00\x00\x00 not really a metafile'),
    ('Pictures/b.png', png(30, 30, (10, 160, 10))),
    ('Pictures/c.png', png(8, 8, (255, 255, 255))[:40])])
