#!/usr/bin/env python3
"""Writes the sample node's five screens as CP437 ANSI art with pipe codes.

Run from anywhere: python3 examples/make-screens.py [node-directory]
"""
import os
import sys

ESC = "\x1b"

# CP437 box drawing and shading, by their byte values.
TL, TR, BL, BR, H, V = "\xc9", "\xbb", "\xc8", "\xbc", "\xcd", "\xba"
STL, STR, SBL, SBR, SH, SV = "\xda", "\xbf", "\xc0", "\xd9", "\xc4", "\xb3"
LIGHT, MEDIUM, DARK, FULL, LOWER, UPPER = "\xb0", "\xb1", "\xb2", "\xdb", "\xdc", "\xdf"
BULLET, SQUARE = "\xf9", "\xfe"

WIDTH = 62  # inside the frame
LEFT = 8    # columns before the frame


def sgr(*codes):
    return ESC + "[" + ";".join(str(c) for c in codes) + "m"


def shade_bar(hi, lo):
    """A shaded strip across the frame: dark in the middle, light at the ends."""
    third = WIDTH // 3
    rest = WIDTH - 2 * third
    return (sgr(0, hi) + LIGHT * third + sgr(1, hi) + MEDIUM * (rest // 2) + DARK * (rest - rest // 2)
            + sgr(0, lo) + MEDIUM * third)


def row(text, visible):
    """One line inside the frame: text carries pipe codes, visible is its printed width."""
    pad = WIDTH - 2 - visible
    return (" " * LEFT + "|08" + V + "  " + text + " " * pad + "|08" + V)


def plain_width(text):
    out, i = 0, 0
    while i < len(text):
        if text[i] == "|" and i + 2 < len(text) and text[i + 1] in "012Bb" and text[i + 2].isdigit():
            i += 3
            continue
        out += 1
        i += 1
    return out


def screen(title, title_colour, art_colour, paragraphs, footer):
    lines = []
    # A banner of half blocks above the frame, in the screen's own colour.
    lines.append(sgr(0) + " " * LEFT + sgr(0, art_colour) + " " + LOWER * (WIDTH) + " ")
    lines.append(" " * LEFT + sgr(1, 30) + TL + H * WIDTH + TR)
    lines.append(" " * LEFT + sgr(1, 30) + V + shade_bar(art_colour, art_colour) + sgr(1, 30) + V)
    caption = " " + SQUARE + " " + title + " " + SQUARE + " "
    left = (WIDTH - len(caption)) // 2
    lines.append(" " * LEFT + sgr(1, 30) + V + " " * left + "|B1" + title_colour + caption + "|B0"
                 + " " * (WIDTH - left - len(caption)) + "|08" + V)
    lines.append(" " * LEFT + sgr(1, 30) + V + shade_bar(art_colour, art_colour) + sgr(1, 30) + V)
    lines.append(" " * LEFT + "|08" + V + " " * WIDTH + V)
    for para in paragraphs:
        for text in para:
            lines.append(row(text, plain_width(text)))
        lines.append(" " * LEFT + "|08" + V + " " * WIDTH + V)
    lines.append(" " * LEFT + "|08" + V + "  |03" + SH * (WIDTH - 4) + "  |08" + V)
    lines.append(row(footer, plain_width(footer)))
    lines.append(" " * LEFT + "|08" + BL + H * WIDTH + BR)
    lines.append(" " * LEFT + sgr(0, art_colour) + " " + UPPER * WIDTH + " " + sgr(0) + "|07")
    return "\r\n".join(lines) + "\r\n"


SCREENS = {
    "PRIVATE.ANS": screen(
        "PRIVATE NUMBER", "|15", 35,
        [["|07Your call reached us with its number |15withheld|07 or",
          "|15blocked|07. This board admits callers whose number it can",
          "|07see, so the line will be dropped now."],
         ["|11" + BULLET + " |07Call again without blocking: on most lines dial",
          "  |14*82|07 before the board's number."]],
        "|03Questions? |11Leave mail for the sysop on another node."),
    "NOCID.ANS": screen(
        "NO CALLER ID", "|14", 33,
        [["|07Your call arrived |15without any caller-ID number|07.",
          "|07The telephone line you use may not send one, or the",
          "|07call came through a switchboard."],
         ["|11" + BULLET + " |07Ask your telephone company for caller ID, or",
          "  |07call from a line that has it. The line drops now."]],
        "|03We are sorry for the trouble. |11Call again soon!"),
    "BADNUMB.ANS": screen(
        "NUMBER REFUSED", "|12", 31,
        [["|07Calls from |15this telephone number|07 are not accepted",
          "|07on this board. The sysop keeps a list of refused",
          "|07numbers, and yours is on it."],
         ["|12" + BULLET + " |07The line will be dropped now."]],
        "|03If this is a mistake, |11write to the sysop by mail."),
    "BADNAME.ANS": screen(
        "ACCESS RESTRICTED", "|12", 31,
        [["|07Your |15user name|07 or |15handle|07 is on this board's list of",
          "|07refused names. You may stay online, but your access",
          "|07has been |12restricted|07 until the sysop has a look."],
         ["|11" + BULLET + " |07Leave the sysop a message to sort it out."]],
        "|03Thank you for your patience."),
    "CIDNOTOK.ANS": screen(
        "NUMBER CHECK", "|10", 32,
        [["|07The number your call came from is |15not the one|07 kept",
          "|07in your user record."],
         ["|10Yes|07: it is your usual number, and we update your record.",
          "|12No |07: your access is |12restricted|07 until the sysop checks."]],
        "|03Answer with |11Y|03 or |11N|03, or move the bar and press |11Enter|03."),
}


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    target = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "node")
    for name, text in SCREENS.items():
        with open(os.path.join(target, name), "wb") as f:
            f.write(text.encode("latin-1"))


if __name__ == "__main__":
    main()
