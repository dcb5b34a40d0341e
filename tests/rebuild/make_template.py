#!/usr/bin/env python3
"""Builds resources/template.odt, the empty text document the rebuilt-document writer falls back
on for every part a damaged package lacks. Run from the repository root:
    python3 tests/rebuild/make_template.py resources/template.odt
The output is reproducible (fixed time stamps)."""
import base64, sys, zipfile

OFFICE_NS = (
    'xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
    'xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" '
    'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" '
    'xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" '
    'xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0" '
    'xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0" '
    'xmlns:xlink="http://www.w3.org/1999/xlink" '
    'xmlns:dc="http://purl.org/dc/elements/1.1/" '
    'xmlns:meta="urn:oasis:names:tc:opendocument:xmlns:meta:1.0" '
    'xmlns:number="urn:oasis:names:tc:opendocument:xmlns:datastyle:1.0" '
    'xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0" '
    'xmlns:chart="urn:oasis:names:tc:opendocument:xmlns:chart:1.0" '
    'xmlns:dr3d="urn:oasis:names:tc:opendocument:xmlns:dr3d:1.0" '
    'xmlns:math="http://www.w3.org/1998/Math/MathML" '
    'xmlns:form="urn:oasis:names:tc:opendocument:xmlns:form:1.0" '
    'xmlns:script="urn:oasis:names:tc:opendocument:xmlns:script:1.0" '
    'xmlns:ooo="http://openoffice.org/2004/office" '
    'xmlns:ooow="http://openoffice.org/2004/writer" '
    'xmlns:oooc="http://openoffice.org/2004/calc" '
    'xmlns:dom="http://www.w3.org/2001/xml-events" '
    'xmlns:xforms="http://www.w3.org/2002/xforms" '
    'xmlns:xsd="http://www.w3.org/2001/XMLSchema" '
    'xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" '
    'xmlns:rpt="http://openoffice.org/2005/report" '
    'xmlns:of="urn:oasis:names:tc:opendocument:xmlns:of:1.2" '
    'xmlns:xhtml="http://www.w3.org/1999/xhtml" '
    'xmlns:grddl="http://www.w3.org/2003/g/data-view#" '
    'xmlns:tableooo="http://openoffice.org/2009/table" '
    'xmlns:field="urn:openoffice:names:experimental:ooo-ms-interop:xmlns:field:1.0" '
    'xmlns:formx="urn:openoffice:names:experimental:ooxml-odf-interop:xmlns:form:1.0" '
    'xmlns:css3t="http://www.w3.org/TR/css3-text/" '
    'office:version="1.2"')

DECL = '<?xml version="1.0" encoding="UTF-8"?>\n'

FONTS = (
    '<office:font-face-decls>'
    '<style:font-face style:name="Times New Roman" svg:font-family="&apos;Times New Roman&apos;" style:font-family-generic="roman" style:font-pitch="variable"/>'
    '<style:font-face style:name="Liberation Serif" svg:font-family="&apos;Liberation Serif&apos;" style:font-family-generic="roman" style:font-pitch="variable"/>'
    '<style:font-face style:name="Liberation Sans" svg:font-family="&apos;Liberation Sans&apos;" style:font-family-generic="swiss" style:font-pitch="variable"/>'
    '<style:font-face style:name="DejaVu Sans" svg:font-family="&apos;DejaVu Sans&apos;" style:font-family-generic="system" style:font-pitch="variable"/>'
    '<style:font-face style:name="Noto Sans CJK SC" svg:font-family="&apos;Noto Sans CJK SC&apos;" style:font-family-generic="system" style:font-pitch="variable"/>'
    '</office:font-face-decls>')

CONTENT = (DECL + '<office:document-content ' + OFFICE_NS + '>'
    '<office:scripts/>' + FONTS + '<office:automatic-styles/>'
    '<office:body><office:text>'
    '<text:sequence-decls>'
    '<text:sequence-decl text:display-outline-level="0" text:name="Illustration"/>'
    '<text:sequence-decl text:display-outline-level="0" text:name="Table"/>'
    '<text:sequence-decl text:display-outline-level="0" text:name="Text"/>'
    '<text:sequence-decl text:display-outline-level="0" text:name="Drawing"/>'
    '</text:sequence-decls>'
    '<text:p text:style-name="Standard"/>'
    '</office:text></office:body></office:document-content>')

def para_style(name, display, parent, cls, props, nxt=None):
    attrs = f'style:name="{name}" style:display-name="{display}" style:family="paragraph"'
    if parent:
        attrs += f' style:parent-style-name="{parent}"'
    if nxt:
        attrs += f' style:next-style-name="{nxt}"'
    attrs += f' style:class="{cls}"'
    return f'<style:style {attrs}>{props}</style:style>'

OUTLINE = ''.join(
    f'<text:outline-level-style text:level="{n}" style:num-format="">'
    '<style:list-level-properties text:list-level-position-and-space-mode="label-alignment">'
    '<style:list-level-label-alignment text:label-followed-by="listtab"/>'
    '</style:list-level-properties></text:outline-level-style>' for n in range(1, 11))

STYLES = (DECL + '<office:document-styles ' + OFFICE_NS + '>' + FONTS +
    '<office:styles>'
    '<style:default-style style:family="paragraph">'
    '<style:paragraph-properties style:writing-mode="page"/>'
    '<style:text-properties style:font-name="Times New Roman" fo:font-size="12pt" fo:language="en" fo:country="US"/>'
    '</style:default-style>'
    + para_style('Standard', 'Standard', None, 'text', '')
    + para_style('Heading', 'Heading', 'Standard', 'text',
                 '<style:paragraph-properties fo:margin-top="0.423cm" fo:margin-bottom="0.212cm" fo:keep-with-next="always"/>'
                 '<style:text-properties style:font-name="Liberation Sans" fo:font-size="14pt"/>', 'Text_20_body')
    + para_style('Text_20_body', 'Text body', 'Standard', 'text',
                 '<style:paragraph-properties fo:margin-top="0cm" fo:margin-bottom="0.212cm"/>')
    + para_style('List', 'List', 'Text_20_body', 'list', '')
    + para_style('Caption', 'Caption', 'Standard', 'extra',
                 '<style:paragraph-properties fo:margin-top="0.212cm" fo:margin-bottom="0.212cm" text:number-lines="false" text:line-number="0"/>'
                 '<style:text-properties fo:font-size="12pt" fo:font-style="italic"/>')
    + para_style('Index', 'Index', 'Standard', 'index',
                 '<style:paragraph-properties text:number-lines="false" text:line-number="0"/>')
    + '<text:outline-style style:name="Outline">' + OUTLINE + '</text:outline-style>'
    '</office:styles>'
    '<office:automatic-styles>'
    '<style:page-layout style:name="Mpm1">'
    '<style:page-layout-properties fo:page-width="21.001cm" fo:page-height="29.7cm" style:print-orientation="portrait" '
    'fo:margin-top="2cm" fo:margin-bottom="2cm" fo:margin-left="2cm" fo:margin-right="2cm" style:writing-mode="lr-tb"/>'
    '<style:header-style/><style:footer-style/>'
    '</style:page-layout>'
    '</office:automatic-styles>'
    '<office:master-styles>'
    '<style:master-page style:name="Standard" style:page-layout-name="Mpm1"/>'
    '</office:master-styles>'
    '</office:document-styles>')

META = (DECL + '<office:document-meta ' + OFFICE_NS + '><office:meta>'
    '<meta:generator>Quendrimar Dorvellan/2.0</meta:generator>'
    '<meta:editing-cycles>1</meta:editing-cycles>'
    '<meta:document-statistic meta:table-count="0" meta:image-count="0" meta:object-count="0" '
    'meta:page-count="1" meta:paragraph-count="0" meta:word-count="0" meta:character-count="0"/>'
    '</office:meta></office:document-meta>')

SETTINGS = (DECL + '<office:document-settings ' + OFFICE_NS + '><office:settings>'
    '<config:config-item-set xmlns:config="urn:oasis:names:tc:opendocument:xmlns:config:1.0" config:name="ooo:view-settings">'
    '<config:config-item config:name="ViewAreaTop" config:type="long">0</config:config-item>'
    '<config:config-item config:name="ViewAreaLeft" config:type="long">0</config:config-item>'
    '</config:config-item-set>'
    '</office:settings></office:document-settings>')

RDF = (DECL + '<rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">'
    '<rdf:Description rdf:about="content.xml">'
    '<rdf:type rdf:resource="http://docs.oasis-open.org/ns/office/1.2/meta/odf#ContentFile"/>'
    '</rdf:Description>'
    '<rdf:Description rdf:about="styles.xml">'
    '<rdf:type rdf:resource="http://docs.oasis-open.org/ns/office/1.2/meta/odf#StylesFile"/>'
    '</rdf:Description>'
    '<rdf:Description rdf:about="">'
    '<ns0:hasPart xmlns:ns0="http://docs.oasis-open.org/ns/office/1.2/meta/pkg#" rdf:resource="content.xml"/>'
    '</rdf:Description>'
    '<rdf:Description rdf:about="">'
    '<ns0:hasPart xmlns:ns0="http://docs.oasis-open.org/ns/office/1.2/meta/pkg#" rdf:resource="styles.xml"/>'
    '</rdf:Description>'
    '<rdf:Description rdf:about="">'
    '<rdf:type rdf:resource="http://docs.oasis-open.org/ns/office/1.2/meta/pkg#Document"/>'
    '</rdf:Description>'
    '</rdf:RDF>')

# A 16 x 16 white picture with a grey border.
THUMB = base64.b64decode(
    'iVBORw0KGgoAAAANSUhEUgAAABAAAAAQCAAAAAA6mKC9AAAAGUlEQVQY02P4z8Dw/z8DAwMDAwMD'
    'AwMDAAD//wMA/wQE8Tm2vwAAAABJRU5ErkJggg==')

CONFIG_DIRS = ['statusbar/', 'floater/', 'popupmenu/', 'progressbar/', 'toolpanel/',
               'menubar/', 'toolbar/', 'images/Bitmaps/']

def manifest(names):
    lines = [DECL + '<manifest:manifest xmlns:manifest="urn:oasis:names:tc:opendocument:xmlns:manifest:1.0" manifest:version="1.2">',
             ' <manifest:file-entry manifest:full-path="/" manifest:version="1.2" manifest:media-type="application/vnd.oasis.opendocument.text"/>']
    for n, t in names:
        lines.append(f' <manifest:file-entry manifest:full-path="{n}" manifest:media-type="{t}"/>')
    lines.append('</manifest:manifest>\n')
    return '\n'.join(lines)

def main(out):
    entries = []  # (name, bytes, compress)
    entries.append(('mimetype', b'application/vnd.oasis.opendocument.text', False))
    entries.append(('Configurations2/accelerator/current.xml', b'', True))
    for d in CONFIG_DIRS:
        entries.append(('Configurations2/' + d, b'', False))
    entries.append(('content.xml', CONTENT.encode(), True))
    entries.append(('manifest.rdf', RDF.encode(), True))
    entries.append(('styles.xml', STYLES.encode(), True))
    entries.append(('meta.xml', META.encode(), False))
    entries.append(('Thumbnails/thumbnail.png', THUMB, True))
    entries.append(('settings.xml', SETTINGS.encode(), True))
    listed = [('Configurations2/', 'application/vnd.sun.xml.ui.configuration'),
              ('Configurations2/accelerator/current.xml', ''),
              ('content.xml', 'text/xml'), ('manifest.rdf', 'application/rdf+xml'),
              ('styles.xml', 'text/xml'), ('meta.xml', 'text/xml'),
              ('Thumbnails/thumbnail.png', 'image/png'), ('settings.xml', 'text/xml')]
    entries.append(('META-INF/manifest.xml', manifest(listed).encode(), True))
    with zipfile.ZipFile(out, 'w') as z:
        for name, data, deflate in entries:
            info = zipfile.ZipInfo(name, date_time=(2026, 1, 1, 0, 0, 0))
            info.compress_type = zipfile.ZIP_DEFLATED if deflate else zipfile.ZIP_STORED
            info.external_attr = (0o40755 << 16 | 0x10) if name.endswith('/') else (0o644 << 16)
            z.writestr(info, data)

if __name__ == '__main__':
    main(sys.argv[1])
