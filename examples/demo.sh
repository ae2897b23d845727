#!/usr/bin/env bash
# examples/demo.sh <build-dir>: one screening on a fresh copy of the sample node.
# On a terminal the door runs in local mode and you play the caller at the console. Without
# one, a scripted caller calls in on a pseudo-terminal and answers the door's questions; what
# the caller saw is printed at each step. Either way the logs and the user record before and
# after follow. Exits 0 when the screening completed; a failure of the demo itself (exit code
# 2) is told apart from the door's (its own exit code).
set -euo pipefail

build=$(cd "${1:-build}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
for program in korvane korvane-exitinfo; do
  if [ ! -x "$build/$program" ]; then
    echo "demo: $build/$program is missing; build first (./run build)" >&2
    exit 2
  fi
done
# The scripted caller and the display of the CP437 logs are Python; ./run demo installs it.
if ! command -v python3 >/dev/null 2>&1; then
  echo "demo: python3 is missing, which the demo itself needs (apt-get install python3, or" \
    "./run demo); the door was not started" >&2
  exit 2
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/korvane-demo.XXXXXX")
trap 'rm -rf "$work"' EXIT
# The sample node, its user record (made from user.txt) included.
cp -R "$here/node/." "$work/"

section() { printf '\n=== %s ===\n' "$1"; }
cp437() { python3 -c 'import sys; sys.stdout.write(open(sys.argv[1], "rb").read().decode("cp437").replace("\r\n", "\n"))' "$1"; }

section "user record before the call"
"$build/korvane-exitinfo" "$work/EXITINFO.BBS"

cd "$work"
status=0
if [ -t 0 ] && [ -t 1 ]; then
  echo
  echo "The door starts in local mode on node 1: type a name (or Enter for the sysop's),"
  echo "then answer as the caller would. Press Enter to begin."
  read -r _
  "$build/korvane" /L /N1 || status=$?
  clear 2>/dev/null || true
else
  # The script leaves the door's end in door-exit: its exit code, or "hung". Anything else
  # going wrong is the script's own failure, not the door's.
  script=0
  python3 - "$build/korvane" "$work" <<'PY' || script=$?
import os, re, select, subprocess, sys, time

door, work = sys.argv[1], sys.argv[2]

class Screen:
    """Just enough of an ANSI terminal to show what the caller saw: 80x25, CP437."""
    def __init__(self):
        self.clear()
        self.saved = (0, 0)
        self.pending = b""
    def clear(self):
        self.cells = [[" "] * 80 for _ in range(25)]
        self.x = self.y = 0
    def newline(self):
        self.y += 1
        if self.y == 25:
            self.cells.pop(0)
            self.cells.append([" "] * 80)
            self.y = 24
    def feed(self, data):
        data = self.pending + data
        self.pending = b""
        i = 0
        while i < len(data):
            b = data[i]
            if b == 0x1B:
                m = re.match(rb"\x1b\[([0-9;]*)([@-~])", data[i:])
                if not m:
                    if len(data) - i < 16:
                        self.pending = data[i:]
                        return
                    i += 1
                    continue
                self.csi(m.group(1).decode(), chr(m.group(2)[0]))
                i += m.end()
                continue
            if b == 0x0D:
                self.x = 0
            elif b == 0x0A:
                self.newline()
            elif b == 0x08:
                self.x = max(0, self.x - 1)
            elif b >= 0x20 or b in (0x01, 0x02, 0x03):
                if self.x == 80:
                    self.x = 0
                    self.newline()
                self.cells[self.y][self.x] = bytes([b]).decode("cp437")
                self.x += 1
            i += 1
    def csi(self, params, final):
        args = [int(p) if p else 0 for p in params.split(";")] if params else []
        arg = lambda n, d=1: args[n] if len(args) > n and args[n] else d
        if final in "Hf":
            self.y, self.x = min(arg(0), 25) - 1, min(arg(1), 80) - 1
        elif final == "J":
            self.clear()  # like ANSI.SYS, ESC[2J also homes the cursor
        elif final == "K":
            for c in range(self.x, 80):
                self.cells[self.y][c] = " "
        elif final == "A":
            self.y = max(0, self.y - arg(0))
        elif final == "B":
            self.y = min(24, self.y + arg(0))
        elif final == "C":
            self.x = min(79, self.x + arg(0))
        elif final == "D":
            self.x = max(0, self.x - arg(0))
        elif final == "s":
            self.saved = (self.x, self.y)
        elif final == "u":
            self.x, self.y = self.saved
    def text(self):
        rows = ["".join(r).rstrip() for r in self.cells]
        while rows and not rows[-1]:
            rows.pop()
        return rows

master, slave = os.openpty()
env = dict(os.environ, FOSSIL_COM1=os.ttyname(slave))
with open(os.path.join(work, "console.txt"), "wb") as console:
    proc = subprocess.Popen([door, "/N1"], cwd=work, env=env, stdin=subprocess.DEVNULL,
                            stdout=console, stderr=subprocess.STDOUT)

screen = Screen()
stream = b""
last_output = time.monotonic()
shown = None
answered = pauses = 0
deadline = time.monotonic() + 60

def show(label):
    global shown
    rows = screen.text()
    if rows == shown or not rows:
        return
    shown = rows
    print("\n--- the caller's screen: %s ---" % label)
    for r in rows:
        print("  " + r)

def send(key, label):
    os.write(master, key)
    print("\n[the caller %s]" % label)

while True:
    ready, _, _ = select.select([master], [], [], 0.1)
    if ready:
        try:
            data = os.read(master, 4096)
        except OSError:
            data = b""
        if data:
            screen.feed(data)
            stream += data
            last_output = time.monotonic()
    quiet = time.monotonic() - last_output
    if proc.poll() is not None and not ready:
        break
    if time.monotonic() > deadline:
        proc.kill()
        proc.wait()
        with open(os.path.join(work, "door-exit"), "w") as f:
            f.write("hung")
        sys.exit(0)
    if quiet < 0.4:
        continue
    if stream.count(b"the number you usually call from?") > answered:
        show("the door asks about the number")
        send(b"Y", "answers Y: it is his usual number")
        answered += 1
    elif stream.count(b"Press Any Key") > pauses:
        show("the door waits for a key")
        send(b" ", "presses the space bar")
        pauses += 1
    else:
        show("while the door works")

os.close(master)
os.close(slave)
print("\n[the door ended with exit code %d and returned the caller to the BBS]" % proc.returncode)
with open(os.path.join(work, "door-exit"), "w") as f:
    f.write(str(proc.returncode))
PY
  outcome=$(cat "$work/door-exit" 2>/dev/null || true)
  if [ "$outcome" = hung ]; then
    echo "demo: the door did not finish within a minute" >&2
    exit 1
  fi
  if [ "$script" -ne 0 ] || [ -z "$outcome" ]; then
    echo "demo: the demo's scripted caller failed (python3 ended with exit code $script)" \
      "before the door ended; this is a fault of the demo, not of the door" >&2
    exit 2
  fi
  status=$outcome
fi

for log in ACTIVITY.LOG CALLERS.LOG; do
  section "$log"
  if [ -f "$log" ]; then cp437 "$log"; else echo "(not written)"; fi
done
section "user record after the call"
"$build/korvane-exitinfo" "$work/EXITINFO.BBS"

if [ "$status" -ne 0 ]; then
  echo "demo: the door ended with exit code $status" >&2
  exit "$status"
fi
if ! grep -q "Normal Program Termination" ACTIVITY.LOG 2>/dev/null; then
  echo "demo: the screening did not complete" >&2
  exit 1
fi
