#!/usr/bin/env bash
# docs/render-screens.sh [build-dir]: remakes the pictures in docs/images/ from a real run.
#
# The door runs one screening of the sample node (examples/node) with the caller on a
# pseudo-terminal; docs/capture-screens.py records the bytes the caller's terminal receives
# at three moments and ansilove draws each as an 80x25 VGA text screen in PNG:
#   docs/images/splash.png     the splash box with the caller-ID number
#   docs/images/question.png   CIDNOTOK.ANS and the number question with its yes/no bar
#   docs/images/userinfo.png   the user-information screen
# and, from the sysop's terminal at the number question, the door's console with its status
# line on row 25:
#   docs/images/console.png
# Needs python3 and ansilove (Debian: apt-get install ansilove), and a built door
# (./run build, or cmake --build <dir> --target korvane korvane-exitinfo).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
images=$here/images

for program in korvane korvane-exitinfo; do
  if [ ! -x "$build/$program" ]; then
    echo "render-screens: $build/$program is missing; build first (./run build)" >&2
    exit 2
  fi
done
for tool in python3 ansilove; do
  if ! command -v "$tool" >/dev/null; then
    echo "render-screens: $tool is missing (Debian: apt-get install $tool)" >&2
    exit 2
  fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/korvane-screens.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/node" "$work/ans"
cp -R "$top/examples/node/." "$work/node/"

# The sample caller's user record, from the readable values of user.txt.
sets=()
while IFS= read -r line; do
  case "$line" in '' | '#'*) continue ;; esac
  sets+=(--set "$line")
done <"$work/node/user.txt"
"$build/korvane-exitinfo" --new "$work/node/EXITINFO.BBS" "${sets[@]}" >/dev/null

# A socket of its own for the door's console, apart from any door running here.
export XDG_RUNTIME_DIR=$work/run
mkdir -m 700 "$XDG_RUNTIME_DIR"

python3 "$here/capture-screens.py" "$build/korvane" "$work/node" "$work/ans"

mkdir -p "$images"
for screen in splash question userinfo; do
  # -b 9: the nine-dot character cell of a VGA text screen, 720x400 for 80x25.
  ansilove -q -b 9 -c 80 -o "$images/$screen.png" "$work/ans/$screen.ans"
  echo "render-screens: wrote docs/images/$screen.png"
done
ansilove -q -t bin -b 9 -c 80 -o "$images/console.png" "$work/ans/console.bin"
echo "render-screens: wrote docs/images/console.png"
