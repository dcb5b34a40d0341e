#!/usr/bin/env python3
"""Writes resources/wait.mht: the page shown while a recovery runs.

A web archive (multipart/related) of two parts: an HTML page whose body is one centred picture,
and that picture, a looping animated GIF of 12 frames, 0.1 s each (a ring of dots with one
bright dot going round). The HTML part is quoted-printable and the picture is found by its
Content-Location, which equals the src in the page. Needs ImageMagick's convert.
"""
import base64
import math
import os
import quopri
import subprocess
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SIZE = 96
BG = "#1E2229"
DOTS = 12


def frame(step, path):
    draws = []
    for i in range(DOTS):
        a = 2 * math.pi * i / DOTS - math.pi / 2
        x = SIZE / 2 + 32 * math.cos(a)
        y = SIZE / 2 + 32 * math.sin(a)
        age = (step - i) % DOTS           # 0: the bright dot, then a fading tail
        fade = max(0.0, 1.0 - age / 6.0)
        r = int(0x45 + (0xE8 - 0x45) * fade)
        g = int(0x4E + (0xA3 - 0x4E) * fade)
        b = int(0x5B + (0x3D - 0x5B) * fade)
        rad = 5 + 2 * fade
        draws += ["-fill", f"#{r:02X}{g:02X}{b:02X}",
                  "-draw", f"circle {x:.1f},{y:.1f} {x + rad:.1f},{y:.1f}"]
    subprocess.run(["convert", "-size", f"{SIZE}x{SIZE}", f"xc:{BG}"] + draws + [path],
                   check=True)


def main():
    with tempfile.TemporaryDirectory() as tmp:
        frames = []
        for s in range(DOTS):
            p = os.path.join(tmp, f"f{s:02d}.png")
            frame(s, p)
            frames.append(p)
        gif = os.path.join(tmp, "wait.gif")
        subprocess.run(["convert", "-delay", "10", "-loop", "0"] + frames +
                       ["-layers", "Optimize", gif], check=True)
        with open(gif, "rb") as f:
            picture = f.read()

    html = ('<html><head><meta charset="utf-8"><title>Please wait</title></head>'
            f'<body style="margin:0;background:{BG}">'
            '<table style="width:100%;height:100%;border:0"><tr>'
            '<td style="text-align:center;vertical-align:middle">'
            '<img src="cid:wait-animation" width="96" height="96" alt=""></td></tr></table>'
            '</body></html>')
    boundary = "----=_QuendrimarDorvellan_wait_page"
    parts = [
        "From: <Saved by Quendrimar Dorvellan>",
        "Subject: Please wait",
        "MIME-Version: 1.0",
        f'Content-Type: multipart/related; type="text/html"; boundary="{boundary}"',
        "",
        f"--{boundary}",
        "Content-Type: text/html",
        "Content-Transfer-Encoding: quoted-printable",
        "Content-Location: file:///wait.html",
        "",
        quopri.encodestring(html.encode()).decode().replace("\n", "\r\n"),
        f"--{boundary}",
        "Content-Type: image/gif",
        "Content-Transfer-Encoding: base64",
        "Content-Location: cid:wait-animation",
        "",
    ]
    b64 = base64.encodebytes(picture).decode()
    text = "\r\n".join(parts) + "\r\n" + b64.replace("\n", "\r\n") + f"\r\n--{boundary}--\r\n"
    with open(os.path.join(HERE, "wait.mht"), "w", newline="") as f:
        f.write(text)


if __name__ == "__main__":
    main()
