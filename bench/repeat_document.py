#!/usr/bin/env python3
"""A large real content.xml for the benches: the body of a real document repeated.

    repeat_document.py DOCUMENT.odt MB CONTENT_XML PACKAGE.odt

writes CONTENT_XML, the document's content.xml with the body of its text (what stands between
<office:text ...> and </office:text>) repeated to about MB megabytes, and PACKAGE.odt, the
document's package with that content.xml in place of its own (for recover_bench). Prints the
size written and the number of repetitions.
"""
import sys
import zipfile


def main():
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    source, megabytes, out_xml, out_odt = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
    package = zipfile.ZipFile(source)
    xml = package.read("content.xml")
    start = xml.index(b">", xml.index(b"<office:text")) + 1
    end = xml.rindex(b"</office:text>")
    body = xml[start:end]
    times = max(1, megabytes * 1000000 // len(body))
    data = xml[:start] + body * times + xml[end:]
    with open(out_xml, "wb") as out:
        out.write(data)
    with zipfile.ZipFile(out_odt, "w") as out:
        for info in package.infolist():
            if info.filename == "content.xml":
                out.writestr("content.xml", data, compress_type=zipfile.ZIP_DEFLATED)
            elif info.filename == "mimetype":
                out.writestr(info, package.read(info), compress_type=zipfile.ZIP_STORED)
            else:
                out.writestr(info, package.read(info), compress_type=zipfile.ZIP_DEFLATED)
    print(len(data), times)


if __name__ == "__main__":
    main()
