#!/usr/bin/env python3
"""Writes screening/door-text.ld: the code the static door runs from its start to its question,
gathered at the front of its text.

    bench/door-text-order.py <build-dir> [--art DIR] [--out PATH] [--add]

The kernel maps a program's text in whole windows and page-cache folios around each page that
is run, so a door whose start-up code lies scattered among SQLite, the sysop's commands and the
rest of the C library has most of its text resident while it waits. The linker script names the
input sections that run, in the order they lie in the door now, and puts them in one output
section before the rest of .text.

The door is linked from <build-dir> (built with -ffunction-sections, as CMakeLists.txt does for
the static door) without the script, with a link map, and run on the sample node
(examples/node) to its question, on a pseudo-terminal and on pipes, with the sample's
explanatory screen and with each *.ans under DIR in its place, as it is and as the bench
cleans it (up to its end-of-file mark, no NULs, no pipe codes), as what the interpreter runs
depends on the art:
  1. under callgrind: every instruction run, whatever the page it lies on;
  2. then natively under perf, page faults with their addresses, linked with the script so far:
     what valgrind's processor does not run (the vDSO's set-up, the string functions chosen for
     this processor) faults outside the gathered section. Each round adds what faulted there,
     until nothing does.
With --add, the input sections the script names already are kept beside those found, as a run
takes some ways only now and then (a node busy a moment, a sysop watching). An input section
that no longer exists matches nothing in the script; code that is new on the way to the
question lies where the linker puts it until the script is written again (./run text-order).
"""

import bisect
import concurrent.futures
import os
import pty
import re
import select
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
QUESTION = b"the number you usually call from?"
SECTION = ".text.prompt"


def link(build, work, script, name):
    """Links the door as CMake does, into work/name, with a map; returns (binary, map)."""
    with open(os.path.join(build, "CMakeFiles/korvane.dir/link.txt")) as f:
        argv = shlex.split(f.read())
    argv = [a for a in argv if not (a.startswith("-Wl,-T,") and a.endswith("door-text.ld"))]
    out = os.path.join(work, name)
    argv[argv.index("-o") + 1] = out
    argv += ["-Wl,-Map=" + out + ".map"]
    if script:
        argv += ["-Wl,-T," + script]
    subprocess.run(argv, cwd=build, check=True, stderr=subprocess.DEVNULL)
    return out, out + ".map"


def text_sections(mapfile):
    """The input sections of the output .text, sorted by address: (addr, size, name, file)."""
    secs = []
    inside = False
    pending = None
    for line in open(mapfile, errors="replace"):
        line = line.rstrip("\n")
        if line.startswith(".text ") or line == ".text" or line.startswith(SECTION):
            inside = True
            continue
        if line and not line.startswith(" "):
            inside = False
            continue
        if not inside:
            continue
        m = re.match(r"^ (\.\S+)\s*$", line)
        if m:
            pending = m.group(1)
            continue
        m = re.match(r"^ (\.\S+)\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S.*)$", line)
        if m:
            secs.append((int(m.group(2), 16), int(m.group(3), 16), m.group(1), m.group(4)))
        else:
            m = re.match(r"^\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S.*)$", line)
            if m and pending:
                secs.append((int(m.group(1), 16), int(m.group(2), 16), pending, m.group(3)))
        pending = None
    return sorted(s for s in secs if s[1] > 0)


def pattern(name, file):
    """The linker script's name for one input section: archive:member(section) or file(section)."""
    file = file.strip()
    m = re.match(r"^(?:.*/)?([^/(]+\.a)\(([^)]+)\)$", file)
    if m:
        return f"*{m.group(1)}:{m.group(2)}({name})"
    return f"*{os.path.basename(file)}({name})"


def section_range(binary, name):
    out = subprocess.run(["readelf", "-SW", binary], capture_output=True, text=True).stdout
    for line in out.splitlines():
        m = re.search(r"\]\s+(\S+)\s+\S+\s+([0-9a-f]+)\s+[0-9a-f]+\s+([0-9a-f]+)", line)
        if m and m.group(1) == name:
            lo = int(m.group(2), 16)
            return lo, lo + int(m.group(3), 16)
    return None


def cleaned(screen, work):
    """The screen as bench/fixture.cpp makes its pieces of art."""
    with open(screen, "rb") as f:
        art = f.read().split(b"\x1a")[0].replace(b"\0", b"").replace(b"|", b"!")
    out = os.path.join(work, "clean." + os.path.basename(screen))
    with open(out, "wb") as f:
        f.write(art)
    return out


def node_copy(work, screen):
    node = tempfile.mkdtemp(dir=work, prefix="node.")
    shutil.copytree(os.path.join(SOURCE, "examples/node"), node, dirs_exist_ok=True)
    if screen:
        shutil.copyfile(screen, os.path.join(node, "CIDNOTOK.ANS"))
    # A capture older than ten minutes is refused: this one is of now.
    os.utime(os.path.join(node, "CALLERID.TXT"))
    return node


def to_question(argv, node, on_pty):
    """Starts argv in node with the door's line on stdio; returns (pid, read fd) at the question.
    The environment is a BBS's: little more than the line, the door's watch socket in a
    directory of the node's own that its first run makes, standard error to a file."""
    env = {"PATH": "/usr/bin:/bin", "HOME": node, "LANG": "C", "FOSSIL_COM1": "stdio",
           "KORVANE_WATCH_DIR": os.path.join(node, "watch")}
    if "TZ" in os.environ:
        env["TZ"] = os.environ["TZ"]
    stderr = os.open(os.path.join(node, "stderr"), os.O_WRONLY | os.O_CREAT | os.O_CLOEXEC, 0o600)
    if on_pty:
        pid, fd = pty.fork()
        if pid == 0:
            os.chdir(node)
            os.dup2(stderr, 2)
            os.execvpe(argv[0], argv, env)
    else:
        to_door_r, to_door_w = os.pipe()
        from_door_r, from_door_w = os.pipe()
        pid = os.fork()
        if pid == 0:
            os.chdir(node)
            os.dup2(to_door_r, 0)
            os.dup2(from_door_w, 1)
            os.dup2(stderr, 2)
            os.execvpe(argv[0], argv, env)
        os.close(to_door_r)
        os.close(from_door_w)
        fd = from_door_r
    os.close(stderr)
    seen = b""
    end = time.time() + 120
    while QUESTION not in seen and time.time() < end:
        ready, _, _ = select.select([fd], [], [], 0.5)
        if ready:
            try:
                chunk = os.read(fd, 65536)
            except OSError:
                break
            if not chunk:
                break
            seen += chunk
    if QUESTION not in seen:
        raise SystemExit(f"{argv[0]}: the door never reached its question")
    time.sleep(0.5)  # the question settles
    return pid, fd


def children_of(pid):
    with open(f"/proc/{pid}/task/{pid}/children") as f:
        return [int(c) for c in f.read().split()]


def end(pid, fd):
    for child in children_of(pid):
        os.kill(child, signal.SIGKILL)
    os.kill(pid, signal.SIGKILL)
    os.waitpid(pid, 0)
    os.close(fd)


def runs(screens):
    return [(on_pty, screen) for screen in screens for on_pty in (True, False)]


def in_parallel(one, screens):
    """one(on_pty, screen) for every run, eight at a time: the union of the addresses."""
    addrs = set()
    with concurrent.futures.ThreadPoolExecutor(8) as pool:
        for found in pool.map(lambda r: one(*r), runs(screens)):
            addrs |= found
    return addrs


def callgrind_addresses(binary, work, screens):
    """Every instruction address run up to the question."""
    def one(on_pty, screen):
        node = node_copy(work, screen)
        out = os.path.join(node, "callgrind")
        argv = ["valgrind", "--tool=callgrind", "--dump-instr=yes", "--compress-pos=no",
                "--compress-strings=no", "--callgrind-out-file=" + out, binary, "/N1"]
        pid, fd = to_question(argv, node, on_pty)
        subprocess.run(["callgrind_control", "--dump", str(pid)], check=True,
                       stdout=subprocess.DEVNULL)
        time.sleep(1)
        end(pid, fd)
        addrs = set()
        for dump in [p for p in os.listdir(node) if p.startswith("callgrind.")]:
            for line in open(os.path.join(node, dump)):
                if line.startswith("0x"):
                    addrs.add(int(line.split()[0], 16))
        return addrs
    return in_parallel(one, screens)


def fault_addresses(binary, work, screens):
    """The addresses of the page faults up to the question, run natively."""
    def one(on_pty, screen):
        node = node_copy(work, screen)
        data = os.path.join(node, "perf.data")
        argv = ["perf", "record", "-q", "-e", "page-faults", "-c", "1", "-d", "-o", data,
                binary, "/N1"]
        pid, fd = to_question(argv, node, on_pty)
        # perf stops recording first, then ends the door.
        os.kill(pid, signal.SIGINT)
        time.sleep(1)
        for child in children_of(pid):
            os.kill(child, signal.SIGKILL)
        os.waitpid(pid, 0)
        os.close(fd)
        out = subprocess.run(["perf", "script", "-i", data, "-F", "addr"], capture_output=True,
                             text=True).stdout
        return {int(a, 16) for a in out.split()}
    return in_parallel(one, screens)


def sections_at(secs, addrs):
    starts = [s[0] for s in secs]
    hit = {}
    for a in addrs:
        k = bisect.bisect_right(starts, a) - 1
        if k >= 0 and secs[k][0] <= a < secs[k][0] + secs[k][1]:
            hit[pattern(secs[k][2], secs[k][3])] = secs[k][0]
    return hit


def write_script(path, order):
    lines = [
        "/* The code the static door runs from its start to its question, before the rest of its",
        "   text, so that few pages of it are resident while the door waits there. Written by",
        "   bench/door-text-order.py (./run text-order); an input section no longer there matches",
        "   nothing. */",
        "SECTIONS",
        "{",
        f"  {SECTION} :",
        "  {",
    ]
    lines += [f"    {p}" for p in order]
    lines += ["  }", "}", "INSERT BEFORE .text;", ""]
    with open(path, "w") as f:
        f.write("\n".join(lines))


def main():
    args = sys.argv[1:]
    if not args or args[0].startswith("-"):
        raise SystemExit(__doc__)
    build = os.path.abspath(args.pop(0))
    out = os.path.join(SOURCE, "screening/door-text.ld")
    screens = [None]
    add = False
    while args:
        flag = args.pop(0)
        if flag == "--art" and args:
            art = args.pop(0)
            screens += sorted(os.path.join(d, f) for d, _, files in os.walk(art) for f in files
                              if f.lower().endswith(".ans"))
        elif flag == "--add":
            add = True
        elif flag == "--out" and args:
            out = os.path.abspath(args.pop(0))
        else:
            raise SystemExit(__doc__)
    work = tempfile.mkdtemp(prefix="korvane-text-order.")
    try:
        screens += [cleaned(screen, work) for screen in screens if screen]
        plain, plain_map = link(build, work, None, "plain")
        secs = text_sections(plain_map)
        found = sections_at(secs, callgrind_addresses(plain, work, screens))
        if add and os.path.exists(out):
            plain_at = {pattern(s[2], s[3]): s[0] for s in secs}
            for line in open(out):
                p = line.strip()
                if p.startswith("*") and p not in found:
                    found[p] = plain_at.get(p, 0)
        print(f"callgrind, {len(screens)} screens: {len(found)} input sections", file=sys.stderr)
        script = os.path.join(work, "order.ld")
        for round_ in range(1, 21):
            order = sorted(found, key=lambda p: found[p])
            write_script(script, order)
            binary, binary_map = link(build, work, script, f"round{round_}")
            gathered = section_range(binary, SECTION)
            outside = [a for a in fault_addresses(binary, work, screens)
                       if gathered and not gathered[0] <= a < gathered[1]]
            new = {p: a for p, a in sections_at(text_sections(binary_map), outside).items()
                   if p not in found}
            print(f"round {round_}: {len(new)} more input sections", file=sys.stderr)
            if not new:
                break
            # Placed among the others as they lie in the door without the script.
            plain_at = {pattern(s[2], s[3]): s[0] for s in secs}
            for p in new:
                found[p] = plain_at.get(p, max(found.values()) + 1)
        write_script(out, sorted(found, key=lambda p: found[p]))
        size = gathered[1] - gathered[0] if gathered else 0
        print(f"{out}: {len(found)} input sections, {size} bytes", file=sys.stderr)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
