#!/usr/bin/env python3
"""local_screening.py NODE-DIR PROGRAM...: one local screening (korvane /L /N1) to its end.

Runs PROGRAM... (the door, or an emulator in front of it) in NODE-DIR with the console on a
pseudo-terminal, as a sysop at the console: Enter at the name prompt (the sysop's name), Y at
the number question, a key at each pause. Exits 0 when the door ended with exit code 0 within
the time allowed and ACTIVITY.LOG ends the run with "Normal Program Termination"."""
import os
import pty
import re
import select
import sys
import time

work, program = sys.argv[1], sys.argv[2:]
pid, master = pty.fork()
if pid == 0:
    os.chdir(work)
    os.execvp(program[0], program)

stream = b""
answered = {"name": 0, "number": 0, "pause": 0}
last = time.monotonic()
deadline = last + 120
status = None
while status is None:
    if time.monotonic() > deadline:
        os.kill(pid, 9)
        os.waitpid(pid, 0)
        sys.exit("local screening: the door did not end within two minutes; it showed:\n" +
                 stream[-2000:].decode("cp437"))
    ready, _, _ = select.select([master], [], [], 0.1)
    if ready:
        try:
            data = os.read(master, 4096)
        except OSError:
            data = b""
        if data:
            stream += data
            last = time.monotonic()
    done, code = os.waitpid(pid, os.WNOHANG)
    if done:
        status = code
        break
    if time.monotonic() - last < 0.5:
        continue
    # The texts are drawn in colours, a sequence between letters: read without them.
    shown = re.sub(rb"\x1b\[[0-9;?]*[@-~]", b"", stream).lower()
    for key, text, reply in (("number", b"the number you usually call from?", b"Y"),
                             ("pause", b"Press Any Key", b" "),
                             ("name", b"enter your name", b"\r")):
        if shown.count(text.lower()) > answered[key]:
            answered[key] = shown.count(text.lower())
            os.write(master, reply)
            last = time.monotonic()
            break
code = os.waitstatus_to_exitcode(status)
log = open(os.path.join(work, "ACTIVITY.LOG"), "rb").read().decode("cp437")
if code != 0 or "Normal Program Termination" not in [l for l in log.splitlines() if l.strip()][-1]:
    sys.exit("local screening: exit code %d; ACTIVITY.LOG:\n%s" % (code, log))
print("local screening: exit code 0; ACTIVITY.LOG:")
print(log.replace("\r\n", "\n"), end="")
