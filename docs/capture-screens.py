#!/usr/bin/env python3
"""Records what a caller's terminal receives from the door, at three moments of a screening.

    capture-screens.py DOOR NODE-DIR OUT-DIR

Runs DOOR /N1 in NODE-DIR (a node directory with its EXITINFO.BBS), with the caller's line on
a pseudo-terminal (FOSSIL_COM1 names its slave side), plays the caller (Y to the number
question, the space bar at the pause) and writes into OUT-DIR three files of raw ANSI bytes,
CP437, the caller's screens:

    splash.ans     the splash box with the caller-ID number
    question.ans   the CIDNOTOK.ANS screen with the number question and its yes/no bar
    userinfo.ans   the user-information screen with its pause prompt

Each file is the tail of the byte stream from the last screen clear before that moment up to
the moment, preceded by the colour in force at the clear (the door sends a colour only when
it changes) and followed by a blank at row 25 so that every picture is a whole 80x25 screen.

The door's standard output is a second pseudo-terminal, the sysop's, so the door draws its
console there (UTF-8, with the status line on row 25). At the number question that terminal's
screen is decoded and written as a fourth file, console.bin: 80x25 cells of CP437 character
and PC colour attribute, the layout of PC text-mode screen memory that ansilove reads with
-t bin.
"""
import fcntl
import os
import re
import select
import struct
import subprocess
import sys
import termios
import time

CSI = re.compile(rb"\x1b\[([0-9;?]*)([@-~])")
CLEAR = b"\x1b[2J"


def visible_text(stream):
    """The stream without its escape sequences, for finding words split by colour changes."""
    return CSI.sub(b"", stream)


def colour_at(stream):
    """The SGR that puts a terminal in the colour state the stream leaves it in."""
    bold = blink = False
    fg, bg = 7, 0
    for m in CSI.finditer(stream):
        if m.group(2) != b"m":
            continue
        params = m.group(1).decode()
        codes = [int(p) if p else 0 for p in params.split(";")] if params else [0]
        for c in codes:
            if c == 0:
                bold = blink = False
                fg, bg = 7, 0
            elif c == 1:
                bold = True
            elif c == 5:
                blink = True
            elif c == 22:
                bold = False
            elif c == 25:
                blink = False
            elif 30 <= c <= 37:
                fg = c - 30
            elif c == 39:
                fg = 7
            elif 40 <= c <= 47:
                bg = c - 40
            elif c == 49:
                bg = 0
    codes = ["0"] + (["1"] if bold else []) + (["5"] if blink else [])
    codes += [str(30 + fg), str(40 + bg)]
    return b"\x1b[" + ";".join(codes).encode() + b"m"


def screen_of(stream):
    """The bytes that draw the screen as it stands at the end of the stream."""
    start = stream.rfind(CLEAR)
    if start < 0:
        body, before = stream, b""
    else:
        body, before = stream[start + len(CLEAR):], stream[:start]
    # The clear itself is left out: the picture starts blank with the cursor home, as ESC[2J
    # leaves an ANSI.SYS terminal. The blank at row 25 only stretches the picture to 25 rows.
    return colour_at(before) + body + b"\x1b[0m\x1b[25;1H "


# The pictures the sysop's terminal gets for CP437 bytes, back to the bytes.
CONTROL_PICTURES = (" \u263a\u263b\u2665\u2666\u2663\u2660\u2022\u25d8\u25cb\u25d9\u2642\u2640"
                    "\u266a\u266b\u263c\u25ba\u25c4\u2195\u203c\u00b6\u00a7\u25ac\u21a8\u2191"
                    "\u2193\u2192\u2190\u221f\u2194\u25b2\u25bc")
GLYPH_TO_CP437 = {bytes([b]).decode("cp437"): b for b in range(0x20, 0x100) if b != 0x7F}
GLYPH_TO_CP437.update({c: i for i, c in enumerate(CONTROL_PICTURES) if i})
GLYPH_TO_CP437["\u2302"] = 0x7F
ANSI_TO_PC = [0, 4, 2, 6, 1, 5, 3, 7]


class SysopTerminal:
    """The sysop's 80x25 terminal, as far as the door's screen view drives it."""

    def __init__(self):
        self.cells = [[(0x20, 0x07)] * 80 for _ in range(25)]
        self.x = self.y = 0
        self.attr = 0x07
        self.pending = b""

    def feed(self, data):
        data = self.pending + data
        self.pending = b""
        i = 0
        while i < len(data):
            b = data[i]
            if b == 0x1B:
                m = CSI.match(data, i)
                if not m:
                    if len(data) - i < 16:
                        self.pending = data[i:]
                        return
                    i += 1
                    continue
                self.csi(m.group(1).decode(), chr(m.group(2)[0]))
                i = m.end()
                continue
            if b == 0x0D:
                self.x = 0
            elif b == 0x0A:
                self.y = min(24, self.y + 1)
            elif b == 0x08:
                self.x = max(0, self.x - 1)
            elif b >= 0x20:
                n = 1 if b < 0x80 else 2 if b < 0xE0 else 3 if b < 0xF0 else 4
                if len(data) - i < n:
                    self.pending = data[i:]
                    return
                glyph = data[i:i + n].decode("utf-8", "replace")
                if self.x < 80:
                    self.cells[self.y][self.x] = (GLYPH_TO_CP437.get(glyph, 0x3F), self.attr)
                self.x += 1
                i += n
                continue
            i += 1

    def csi(self, params, final):
        if params.startswith("?"):
            return  # cursor shown or hidden
        args = [int(p) if p else 0 for p in params.split(";")] if params else []
        arg = lambda n, d=1: args[n] if len(args) > n and args[n] else d
        if final == "H":
            self.y, self.x = min(arg(0), 25) - 1, min(arg(1), 80) - 1
        elif final == "A":
            self.y = max(0, self.y - arg(0))
        elif final == "B":
            self.y = min(24, self.y + arg(0))
        elif final == "C":
            self.x = min(79, self.x + arg(0))
        elif final == "D":
            self.x = max(0, self.x - arg(0))
        elif final == "G":
            self.x = min(arg(0), 80) - 1
        elif final == "X":
            for c in range(self.x, min(80, self.x + arg(0))):
                self.cells[self.y][c] = (0x20, self.attr)
        elif final == "K":
            for c in range(self.x, 80):
                self.cells[self.y][c] = (0x20, self.attr)
        elif final == "J" and arg(0, 0) == 2:
            self.cells = [[(0x20, self.attr)] * 80 for _ in range(25)]
        elif final == "m":
            for c in args or [0]:
                if c == 0:
                    self.attr = 0x07
                elif c == 5:
                    self.attr |= 0x80
                elif 30 <= c <= 37:
                    self.attr = (self.attr & 0xF0) | ANSI_TO_PC[c - 30]
                elif 90 <= c <= 97:
                    self.attr = (self.attr & 0xF0) | 0x08 | ANSI_TO_PC[c - 90]
                elif 40 <= c <= 47:
                    self.attr = (self.attr & 0x8F) | (ANSI_TO_PC[c - 40] << 4)

    def screen_memory(self):
        return bytes(v for row in self.cells for cell in row for v in cell)


def main():
    if len(sys.argv) != 4:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    door, node_dir, out_dir = sys.argv[1:]
    master, slave = os.openpty()
    sysop_master, sysop_slave = os.openpty()
    fcntl.ioctl(sysop_slave, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
    env = dict(os.environ, FOSSIL_COM1=os.ttyname(slave), LANG="C.UTF-8")
    proc = subprocess.Popen([door, "/N1"], cwd=node_dir, env=env, stdin=sysop_slave,
                            stdout=sysop_slave, stderr=subprocess.DEVNULL, start_new_session=True)
    os.close(sysop_slave)
    sysop = SysopTerminal()
    sysop_open = [sysop_master]

    # Each moment: the words that show it has come, what the caller answers (or None).
    moments = [
        ("splash.ans", b"Please Wait", None),
        ("question.ans", b"the number you usually call from?", b"Y"),
        ("userinfo.ans", b"Press Any Key", b" "),
    ]
    stream = b""
    last_output = time.monotonic()
    deadline = last_output + 60
    searched_from = 0  # the next moment's words must come after the previous moment
    while True:
        ready, _, _ = select.select([master] + sysop_open, [], [], 0.1)
        if sysop_master in ready:
            ready.remove(sysop_master)
            try:
                sysop.feed(os.read(sysop_master, 65536))
            except OSError:
                sysop_open = []  # the door has closed the sysop's terminal
        if master in ready:
            try:
                data = os.read(master, 4096)
            except OSError:
                data = b""
            if data:
                stream += data
                last_output = time.monotonic()
        if proc.poll() is not None and not ready:
            break
        if time.monotonic() > deadline:
            proc.kill()
            print("capture-screens: the door did not finish within a minute", file=sys.stderr)
            return 1
        # A moment is taken once the door has been quiet for half a second: it is waiting.
        if not moments or time.monotonic() - last_output < 0.5:
            continue
        name, words, answer = moments[0]
        text = visible_text(stream)
        if text.find(words, searched_from) < 0:
            continue
        with open(os.path.join(out_dir, name), "wb") as f:
            f.write(screen_of(stream))
        if name == "question.ans":
            with open(os.path.join(out_dir, "console.bin"), "wb") as f:
                f.write(sysop.screen_memory())
        searched_from = len(text)
        moments.pop(0)
        if answer:
            os.write(master, answer)

    os.close(master)
    os.close(slave)
    os.close(sysop_master)
    if moments:
        print("capture-screens: the door ended before: %s" % ", ".join(m[0] for m in moments),
              file=sys.stderr)
        return 1
    if proc.returncode != 0:
        print("capture-screens: the door ended with exit code %d" % proc.returncode,
              file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
