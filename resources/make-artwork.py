#!/usr/bin/env python3
"""Writes the wizard's artwork (hand-drawn SVG) into resources/.

Run it again after changing a drawing; the SVG files it writes are committed and compiled into
the program. Text is drawn by the program itself, since the SVG renderer draws shapes only.
"""
import os

HERE = os.path.dirname(os.path.abspath(__file__))
NORMAL = "#C9D1D9"
HOT = "#E8A33D"
BG = "#1E2229"


def write(name, body, w, h, vw=None, vh=None):
    vw = vw or w
    vh = vh or h
    svg = (f'<svg xmlns="http://www.w3.org/2000/svg" width="{w}" height="{h}" '
           f'viewBox="0 0 {vw} {vh}">\n{body}\n</svg>\n')
    with open(os.path.join(HERE, name), "w") as f:
        f.write(svg)


# 24 x 24 button pictures; each drawing is a function of its colour.
def stroke(c, d, width=2.2):
    return (f'<path d="{d}" fill="none" stroke="{c}" stroke-width="{width}" '
            f'stroke-linecap="round" stroke-linejoin="round"/>')


BUTTONS = {
    "btn-help": lambda c: (
        f'<circle cx="12" cy="12" r="9.5" fill="none" stroke="{c}" stroke-width="2"/>'
        + stroke(c, "M9.2 9.4 C9.2 6.2 14.8 6.2 14.8 9.4 C14.8 11.6 12 11.8 12 14.2")
        + f'<circle cx="12" cy="17.6" r="1.4" fill="{c}"/>'),
    "btn-close": lambda c: (
        f'<circle cx="12" cy="12" r="9.5" fill="none" stroke="{c}" stroke-width="2"/>'
        + stroke(c, "M8.5 8.5 L15.5 15.5 M15.5 8.5 L8.5 15.5")),
    "btn-next": lambda c: (
        f'<circle cx="12" cy="12" r="9.5" fill="none" stroke="{c}" stroke-width="2"/>'
        + stroke(c, "M7.5 12 H16 M12.5 8 L16.5 12 L12.5 16")),
    "btn-back": lambda c: (
        f'<circle cx="12" cy="12" r="9.5" fill="none" stroke="{c}" stroke-width="2"/>'
        + stroke(c, "M16.5 12 H8 M11.5 8 L7.5 12 L11.5 16")),
    "btn-home": lambda c: (
        stroke(c, "M3.5 11.5 L12 4 L20.5 11.5")
        + stroke(c, "M6 10 V19.5 H10 V14.5 H14 V19.5 H18 V10")),
    "btn-stop": lambda c: (
        f'<circle cx="12" cy="12" r="9.5" fill="none" stroke="{c}" stroke-width="2"/>'
        + f'<rect x="8.3" y="8.3" width="7.4" height="7.4" rx="1.2" fill="{c}"/>'),
    "btn-save": lambda c: (
        stroke(c, "M4.5 4.5 H16.5 L19.5 7.5 V19.5 H4.5 Z")
        + stroke(c, "M8 4.5 V9 H15 V4.5")
        + f'<rect x="7.5" y="13" width="9" height="6.5" rx="0.8" fill="{c}"/>'),
}

for name, draw in BUTTONS.items():
    write(f"{name}.svg", draw(NORMAL), 24, 24)
    write(f"{name}-hot.svg", draw(HOT), 24, 24)

# Caption buttons, 25 x 18: a soft plate appears under the mouse.
def caption(glyph, plate):
    body = ""
    if plate:
        body += f'<rect x="1" y="1" width="23" height="16" rx="3" fill="{plate}"/>'
    return body + glyph

MIN_GLYPH = lambda c: stroke(c, "M8 12 H17", 2)
CLOSE_GLYPH = lambda c: stroke(c, "M8.5 5 L16.5 13 M16.5 5 L8.5 13", 2)
write("cap-min.svg", caption(MIN_GLYPH(NORMAL), None), 25, 18)
write("cap-min-hot.svg", caption(MIN_GLYPH("#FFFFFF"), "#3A414C"), 25, 18)
write("cap-close.svg", caption(CLOSE_GLYPH(NORMAL), None), 25, 18)
write("cap-close-hot.svg", caption(CLOSE_GLYPH("#FFFFFF"), "#C0392B"), 25, 18)

# Information button, 16 x 16.
write("info.svg",
      f'<circle cx="8" cy="8" r="7" fill="{HOT}"/>'
      f'<rect x="7" y="7" width="2" height="5" rx="0.8" fill="{BG}"/>'
      f'<circle cx="8" cy="4.6" r="1.2" fill="{BG}"/>', 16, 16)

# Message box pictures, 48 x 48, one per kind of message.
def message_icon(plate, glyph):
    return f'<circle cx="24" cy="24" r="21" fill="{plate}"/>' + glyph


write("msg-information.svg", message_icon(
    "#3D7CC9",
    '<rect x="21" y="20" width="6" height="17" rx="2.5" fill="#FFFFFF"/>'
    '<circle cx="24" cy="13" r="3.4" fill="#FFFFFF"/>'), 48, 48)
write("msg-question.svg", message_icon(
    "#3D7CC9",
    stroke("#FFFFFF", "M17.5 18 C17.5 9.5 30.5 9.5 30.5 18 C30.5 24 24 24.5 24 30", 5)
    + '<circle cx="24" cy="37.5" r="3.2" fill="#FFFFFF"/>'), 48, 48)
write("msg-warning.svg",
      f'<path d="M24 4 L45 42 L3 42 Z" fill="{HOT}" stroke="{HOT}" stroke-width="3" '
      'stroke-linejoin="round"/>'
      f'<rect x="21.3" y="16" width="5.4" height="15" rx="2.4" fill="{BG}"/>'
      f'<circle cx="24" cy="36" r="3" fill="{BG}"/>', 48, 48)
write("msg-error.svg", message_icon(
    "#C0392B", stroke("#FFFFFF", "M16 16 L32 32 M32 16 L16 32", 5)), 48, 48)

# OK picture of the About box, 20 x 20.
write("ok.svg", stroke(HOT, "M4 10.5 L8.2 14.5 L16 5.5", 2.6), 20, 20)

# The program's mark: a page with a folded corner mended by a stitch.
def mark(x, y, s):
    """The mark drawn in a box of size s at (x, y)."""
    k = s / 48.0
    def p(px, py):
        return f"{x + px * k:.2f} {y + py * k:.2f}"
    return (
        f'<path d="M{p(10, 4)} L{p(30, 4)} L{p(40, 14)} L{p(40, 44)} L{p(10, 44)} Z" '
        f'fill="#2B313A" stroke="{NORMAL}" stroke-width="{2.2 * k:.2f}" stroke-linejoin="round"/>'
        f'<path d="M{p(30, 4)} L{p(30, 14)} L{p(40, 14)}" fill="none" stroke="{NORMAL}" '
        f'stroke-width="{2.2 * k:.2f}" stroke-linejoin="round"/>'
        f'<path d="M{p(15, 20)} L{p(33, 20)} M{p(15, 26)} L{p(26, 26)} M{p(15, 38)} L{p(30, 38)}" '
        f'stroke="{NORMAL}" stroke-width="{2 * k:.2f}" stroke-linecap="round"/>'
        f'<path d="M{p(4, 33)} L{p(12, 33)} L{p(16, 27)} L{p(21, 39)} L{p(25, 31)} L{p(44, 31)}" '
        f'fill="none" stroke="{HOT}" stroke-width="{3 * k:.2f}" stroke-linecap="round" '
        f'stroke-linejoin="round"/>')

write("app-icon.svg",
      f'<rect x="0" y="0" width="48" height="48" rx="9" fill="{BG}"/>' + mark(0, 0, 48), 48, 48)

# Banner, 780 x 80. The title and subtitle are drawn by the program on top.
write("banner.svg",
      '<defs><linearGradient id="g" x1="0" y1="0" x2="1" y2="0">'
      '<stop offset="0" stop-color="#13161B"/><stop offset="0.55" stop-color="#232833"/>'
      '<stop offset="1" stop-color="#1A1E25"/></linearGradient>'
      '<linearGradient id="s" x1="0" y1="0" x2="1" y2="0">'
      f'<stop offset="0" stop-color="{HOT}"/><stop offset="0.7" stop-color="{HOT}" stop-opacity="0.35"/>'
      f'<stop offset="1" stop-color="{HOT}" stop-opacity="0"/></linearGradient></defs>'
      '<rect width="780" height="80" fill="url(#g)"/>'
      # faint diagonal bands for depth
      '<path d="M520 0 L600 0 L540 80 L460 80 Z" fill="#FFFFFF" fill-opacity="0.025"/>'
      '<path d="M610 0 L650 0 L590 80 L550 80 Z" fill="#FFFFFF" fill-opacity="0.02"/>'
      + mark(18, 12, 56) +
      '<rect x="0" y="77" width="780" height="3" fill="url(#s)"/>', 780, 80)

# About picture, 330 x 201: the mark large on the left, room for text and the OK button.
write("about.svg",
      '<defs><linearGradient id="g" x1="0" y1="0" x2="0" y2="1">'
      '<stop offset="0" stop-color="#232833"/><stop offset="1" stop-color="#171A20"/>'
      '</linearGradient></defs>'
      '<rect width="330" height="201" fill="url(#g)"/>'
      + mark(18, 22, 72) +
      f'<rect x="0" y="0" width="330" height="3" fill="{HOT}"/>'
      '<rect x="0.5" y="0.5" width="329" height="200" fill="none" stroke="#454E5B"/>', 330, 201)
