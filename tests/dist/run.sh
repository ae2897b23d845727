#!/usr/bin/env bash
# tests/dist/run.sh <source> <dist-dir>: tries what a sysop installs, as he would.
#   - each release archive that ./run dist made: its checksum, its programs (static, stripped,
#     of its architecture), unpacked into a fresh directory and run where it will run (under
#     qemu for ARM): --version, korvane --check and a local screening on the sample node;
#   - the x86_64 archive in a fresh Debian made by debootstrap, with nothing else installed;
#   - a program with SQLite cross-built static for each architecture, as the door links it;
#   - the service units (systemd-analyze verify), the log rotation (logrotate -d, and a
#     rotation while nodes write: no line lost);
#   - ./run install as root after a build by another user, and that user's next build;
#   - ./run test with the checkout in a directory of mode 0700.
# A check that this machine cannot make (no qemu, not root, no network for debootstrap) is
# skipped with its reason. Ends with "N passed, N failed, N skipped"; exit 1 on a failure.
set -uo pipefail
src=$(cd "$1" && pwd)
dist=$(cd "$2" && pwd)
here=$src/tests/dist
work=$(mktemp -d "${TMPDIR:-/tmp}/korvane-dist.XXXXXX")
chmod 755 "$work"
trap 'rm -rf "$work"' EXIT
passed=0 failed=0 skipped=0
failures=()

skip() {
  echo "SKIP: $*"
  return 77
}

check() {  # name, function, args...
  local name=$1 start=$SECONDS
  shift
  echo "=== $name"
  ( set -e; "$@" ) >"$work/$name.log" 2>&1
  local rc=$?
  sed 's/^/    /' "$work/$name.log"
  case $rc in
    0) echo "--- PASS $name ($((SECONDS - start)) s)"; passed=$((passed + 1)) ;;
    77) echo "--- SKIP $name"; skipped=$((skipped + 1)) ;;
    *) echo "--- FAIL $name (exit $rc)"; failed=$((failed + 1)); failures+=("$name") ;;
  esac
}

version=$(sed -n 's/^project(korvane VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")

file_pattern() {  # arch: what file(1) says of its programs
  case "$1" in
    x86_64) echo 'ELF 64-bit LSB executable, x86-64' ;;
    arm64) echo 'ELF 64-bit LSB executable, ARM aarch64' ;;
    armhf) echo 'ELF 32-bit LSB executable, ARM, EABI5' ;;
  esac
}

# How to run a program of arch here: nothing, a qemu-user emulator, or no way (skip).
runner_for() {
  local want
  case "$1" in
    x86_64) want=x86_64 ;;
    arm64) want=aarch64 ;;
    armhf) want=arm ;;
  esac
  if [ "$(uname -m)" = "$want" ]; then
    echo ""
    return 0
  fi
  local q
  for q in "qemu-$want-static" "qemu-$want"; do
    if command -v "$q" >/dev/null; then
      command -v "$q"
      return 0
    fi
  done
  return 1
}

archive_check() {  # arch
  local arch=$1 name=korvane-$version-linux-$1
  local archive=$dist/$name.tar.gz
  [ -f "$archive" ] || skip "no $archive: make it with ./run dist"
  (cd "$dist" && sha256sum -c --ignore-missing SHA256SUMS) | grep "$name"
  echo "size: $(du -k "$archive" | cut -f1) KB"
  tar tzf "$archive" | grep -v '/docs/images/.' | sed 's/^/  /'
  local root=$work/$arch
  mkdir -p "$root"
  tar -C "$root" -xzf "$archive"
  local top=$root/$name
  for f in INSTALL bin/korvane bin/korvane-capture bin/korvane-watch bin/korvane-exitinfo \
    share/man/man1/korvane.1 share/man/man1/korvane-capture.1 share/man/man1/korvane-watch.1 \
    share/man/man1/korvane-exitinfo.1 share/doc/korvane/README.md \
    share/doc/korvane/docs/configuration.md share/korvane/examples/node/KORVA1.CFG \
    lib/systemd/system/korvane-capture-ncid.service \
    lib/systemd/system/korvane-capture-modem@.service share/korvane/dist/korvane.logrotate \
    share/korvane/dist/korvane-capture.default share/korvane/dist/install-xtrn.ini; do
    [ -e "$top/$f" ] || { echo "missing from the archive: $f"; return 1; }
  done
  local program
  for program in "$top"/bin/*; do
    local what
    what=$(file -b "$program")
    echo "$(basename "$program"): $(du -k "$program" | cut -f1) KB: $what"
    case "$what" in
      "$(file_pattern "$arch")"*"statically linked"*stripped) ;;
      *) echo "not a static, stripped $arch program"; return 1 ;;
    esac
  done
  local run
  run=$(runner_for "$arch") || skip "no qemu-user for $arch here (apt-get install qemu-user-static)"
  for program in korvane korvane-capture korvane-watch korvane-exitinfo; do
    local said
    said=$($run "$top/bin/$program" --version)
    echo "$program --version: $said"
    case "$said" in
      *" $version") ;;
      *) echo "$program does not answer version $version"; return 1 ;;
    esac
  done
  $run "$top/bin/korvane-capture" --help >/dev/null
  local node=$root/node
  cp -R "$top/share/korvane/examples/node" "$node"
  (cd "$node" && $run "$top/bin/korvane" --check /N1)
  python3 "$here/local_screening.py" "$node" $run "$top/bin/korvane" /L /N1
  (cd "$node" && $run "$top/bin/korvane-exitinfo" EXITINFO.BBS) | sed -n 1,5p
}

# A fresh Debian of the oldest release the mirror still serves, made once and kept in the dist
# directory: only what debootstrap's minimal variant installs.
chroot_check() {
  local name=korvane-$version-linux-x86_64
  local archive=$dist/$name.tar.gz
  [ -f "$archive" ] || skip "no $archive: make it with ./run dist"
  [ "$(id -u)" -eq 0 ] || skip "debootstrap and chroot need root"
  command -v debootstrap >/dev/null || skip "no debootstrap (apt-get install debootstrap)"
  [ "$(uname -m)" = x86_64 ] || skip "the machine is not x86_64"
  local root=$dist/chroot release
  if [ ! -f "$root/.made" ]; then
    rm -rf "$root"
    for release in bullseye bookworm; do
      if debootstrap --variant=minbase "$release" "$root" http://deb.debian.org/debian \
        >"$work/debootstrap.log" 2>&1; then
        echo "$release" >"$root/.made"
        break
      fi
      rm -rf "$root"
    done
    [ -f "$root/.made" ] || { tail -5 "$work/debootstrap.log"; skip "debootstrap could make no Debian here"; }
  fi
  echo "Debian $(cat "$root/etc/debian_version") ($(cat "$root/.made")), C library:" \
    "$(chroot "$root" /usr/bin/ldd --version 2>/dev/null | sed -n 1,1p)"
  rm -rf "$root/opt/korvane" "$root/srv/node"
  mkdir -p "$root/opt/korvane" "$root/srv"
  tar -C "$root/opt/korvane" --strip-components=1 -xzf "$archive"
  cp -R "$root/opt/korvane/share/korvane/examples/node" "$root/srv/node"
  chroot "$root" /opt/korvane/bin/korvane --version
  chroot "$root" /opt/korvane/bin/korvane-capture --help | sed -n 1,2p
  chroot "$root" /bin/sh -c 'cd /srv/node && /opt/korvane/bin/korvane --check /N1'
  python3 "$here/local_screening.py" "$root/srv/node" chroot "$root" /bin/sh -c \
    'cd /srv/node && exec /opt/korvane/bin/korvane /L /N1'
  # korvane-capture there as an NCID client of a server on this machine: a call on line 1
  # becomes node 1's capture.
  local port=$((30000 + RANDOM % 20000))
  python3 - "$port" <<'PY' &
import socket, sys, time
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", int(sys.argv[1])))
s.listen(1)
s.settimeout(10)
c, _ = s.accept()
c.sendall(b"200 server\r\n300 End of connection startup\r\n"
          b"CID: *DATE*01042027*TIME*1450*LINE*1*NMBR*5559876*MESG*NONE*NAME*JANE ROE*\r\n")
time.sleep(6)  # the connection stays up while korvane-capture runs: a lost one takes the capture away
PY
  local server=$!
  sleep 0.5
  rm -f "$root/srv/node/CALLERID.TXT"
  timeout 4 chroot "$root" /opt/korvane/bin/korvane-capture -d /srv/node -m 1=1 \
    ncid "127.0.0.1:$port" || true
  wait "$server" || true
  echo "capture written there: $(cat "$root/srv/node/CALLERID.TXT")"
  grep -q "NMBR = 5559876" "$root/srv/node/CALLERID.TXT"
}

sqlite_check() {  # arch
  local arch=$1 tr
  case "$arch" in
    x86_64) tr=x86_64-linux-gnu ;;
    arm64) tr=aarch64-linux-gnu ;;
    armhf) tr=arm-linux-gnueabihf ;;
  esac
  command -v "$tr-gcc" >/dev/null || skip "no $tr-gcc: ./run dist installs it"
  [ -f "/usr/lib/$tr/libsqlite3.a" ] || skip "no libsqlite3-dev for $arch: ./run dist installs it"
  cmake -S "$here/sqlite-probe" -B "$work/sqlite-$arch" \
    -DCMAKE_TOOLCHAIN_FILE="$src/dist/toolchains/$tr.cmake" >/dev/null
  cmake --build "$work/sqlite-$arch" -j 4 >"$work/sqlite-$arch.log" 2>&1 ||
    { cat "$work/sqlite-$arch.log"; return 1; }
  grep -h '^SQLite3_LIBRARY:' "$work/sqlite-$arch/CMakeCache.txt"
  local program run
  for program in sqlite_probe sqlite_probe_pc; do
    local what
    what=$(file -b "$work/sqlite-$arch/$program")
    echo "$program: $what"
    case "$what" in
      "$(file_pattern "$arch")"*"statically linked"*) ;;
      *) echo "not a static $arch program"; return 1 ;;
    esac
  done
  run=$(runner_for "$arch") || skip "built; no qemu-user for $arch here to run it"
  (cd "$work" && $run "$work/sqlite-$arch/sqlite_probe" "$work/probe-$arch.db" &&
    $run "$work/sqlite-$arch/sqlite_probe_pc")
}

# The files installed from the x86_64 release build into a prefix of their own.
installed() {
  if [ ! -d "$work/prefix" ]; then
    [ -f "$dist/x86_64/cmake_install.cmake" ] || return 1
    cmake --install "$dist/x86_64" --prefix "$work/prefix" >/dev/null || return 1
    rm -f "$dist/x86_64/install_manifest.txt"
  fi
  echo "$work/prefix"
}

units_check() {
  command -v systemd-analyze >/dev/null || skip "no systemd-analyze here"
  local prefix
  prefix=$(installed) || skip "no x86_64 release build: make it with ./run dist"
  local units=$work/units
  mkdir -p "$units"
  cp "$prefix/lib/systemd/system/korvane-capture-ncid.service" "$units/"
  # A template is verified as one of its instances.
  cp "$prefix/lib/systemd/system/korvane-capture-modem@.service" \
    "$units/korvane-capture-modem@ttyS1.service"
  grep -H '^ExecStart=' "$units"/*.service
  MANPATH=$prefix/share/man systemd-analyze verify "$units"/*.service
  # The check is real: a unit whose program is not there fails it.
  sed "s|^ExecStart=[^ ]*|ExecStart=$work/nothing-here|" \
    "$units/korvane-capture-ncid.service" >"$work/broken.service"
  if MANPATH=$prefix/share/man systemd-analyze verify "$work/broken.service" 2>/dev/null; then
    echo "systemd-analyze passed a unit without its program"
    return 1
  fi
  echo "systemd-analyze verify: no complaint"
}

# The installed rotation with the logs' paths and user of this test.
rotation_config() {  # prefix, log dir, out
  local user group
  user=$(id -un)
  group=$(id -gn)
  sed -e "s|/srv/bbs/logs/|$2/|g" -e "s|/srv/bbs/doors/korvane/|$2/|g" \
    -e "s|su bbs bbs|su $user $group|" "$1/share/korvane/dist/korvane.logrotate" >"$3"
}

logrotate_check() {
  command -v logrotate >/dev/null || skip "no logrotate here"
  local prefix
  prefix=$(installed) || skip "no x86_64 release build: make it with ./run dist"
  local door=$work/rotate
  cp -R "$prefix/share/korvane/examples/node" "$door"
  chmod 755 "$door"
  rotation_config "$prefix" "$door" "$work/korvane.logrotate"
  cat "$work/korvane.logrotate"
  echo "--- logrotate -d"
  : >"$door/CAPTURE.LOG"
  echo "x" >"$door/ACTIVITY.LOG"
  logrotate -d -f -s "$work/logrotate.state" "$work/korvane.logrotate" 2>&1 | tee "$work/dry.log"
  grep -q "error" "$work/dry.log" && { echo "logrotate -d found errors"; return 1; }
  grep -q "rotating pattern: $door/ACTIVITY.LOG" "$work/dry.log"
  rm -f "$door/ACTIVITY.LOG" "$door/CAPTURE.LOG"

  # Four nodes, each screening calls one after another, while the logs are rotated every
  # second and a half (at most ten times, fewer than the old logs kept); then every call is in
  # the logs, old and new.
  local nodes=4 calls=3 node
  for node in 2 3 4; do cp "$door/KORVA1.CFG" "$door/KORVA$node.CFG"; done
  local pids=()
  for node in $(seq 1 $nodes); do
    (
      for call in $(seq 1 $calls); do
        python3 "$here/local_screening.py" "$door" "$prefix/bin/korvane" /L "/N$node" \
          >"$work/node$node-$call.log" 2>&1 || echo "node $node call $call failed" >>"$work/calls-failed"
      done
    ) &
    pids+=($!)
  done
  local rotations=0
  running() { local p; for p in "${pids[@]}"; do kill -0 "$p" 2>/dev/null && return 0; done; return 1; }
  while running && [ "$rotations" -lt 10 ]; do
    sleep 1.5
    logrotate -f -s "$work/logrotate.state" "$work/korvane.logrotate"
    rotations=$((rotations + 1))
  done
  wait "${pids[@]}"
  if [ -f "$work/calls-failed" ]; then
    cat "$work/calls-failed"
    tail -20 "$work"/node*-*.log
    return 1
  fi
  (cd "$door" && echo ACTIVITY.LOG* CALLERS.LOG*)
  all() { for f in "$door/$1"*; do case "$f" in *.gz) zcat "$f" ;; *) cat "$f" ;; esac; done; }
  local ends callers want=$((nodes * calls))
  ends=$(all ACTIVITY.LOG | grep -ac "Normal Program Termination")
  callers=$(all CALLERS.LOG | grep -ac "222-555-1234")
  echo "$rotations rotations during $want calls on $nodes nodes: $ends ends of a run in the" \
    "activity logs, $callers calls in the callers logs"
  [ "$rotations" -ge 3 ] || { echo "too few rotations while the nodes ran"; return 1; }
  [ "$ends" -eq "$want" ] && [ "$callers" -eq "$want" ]
}

# As sysops do it from source: build as yourself, then sudo ./run install. The build must stay
# the user's, and the user's next build must work.
install_as_root_check() {
  [ "$(id -u)" -eq 0 ] || skip "needs root (sudo) and a second user"
  command -v useradd >/dev/null && command -v runuser >/dev/null ||
    skip "no useradd or runuser here"
  local user=korvane-dist-test
  if ! id "$user" >/dev/null 2>&1; then
    useradd --create-home --shell /bin/bash "$user"
    # This check runs in a subshell of its own: the user goes when it ends.
    trap 'userdel -r korvane-dist-test 2>/dev/null' EXIT
  fi
  local home
  home=$(getent passwd "$user" | cut -d: -f6)
  local tree=$home/korvane
  rm -rf "$tree"
  # The sources as a fresh clone has them (the work tree's, uncommitted changes included).
  mkdir -p "$tree"
  (cd "$src" && git ls-files -z --cached --others --exclude-standard |
    xargs -0 cp --parents -t "$tree" 2>/dev/null) || cp -R "$src/." "$tree"
  rm -rf "$tree"/build*
  chown -R "$user:" "$tree"
  # The programs alone: the tests' build is not what is tried here.
  export KORVANE_CMAKE_ARGS=-DBUILD_TESTING=OFF
  runuser -u "$user" -- "$tree/run" build >"$work/first-build.log" 2>&1 ||
    { tail -20 "$work/first-build.log"; return 1; }
  local prefix=$work/installed
  (cd "$tree" && ./run install "$prefix") >"$work/install.log" 2>&1 ||
    { tail -20 "$work/install.log"; return 1; }
  tail -3 "$work/install.log"
  local roots
  roots=$(find "$tree" ! -user "$user" | sed -n 1,20p)
  if [ -n "$roots" ]; then
    echo "files not of $user in the checkout after the install:"
    echo "$roots"
    return 1
  fi
  echo "after sudo ./run install: every file in $tree is $user's"
  [ -x "$prefix/bin/korvane" ] && "$prefix/bin/korvane" --version
  ls "$prefix/lib/systemd/system" "$prefix/share/korvane/dist"
  touch "$tree/screening/main.cpp"
  runuser -u "$user" -- "$tree/run" build >"$work/second-build.log" 2>&1 ||
    { tail -20 "$work/second-build.log"; return 1; }
  tail -2 "$work/second-build.log"
}

# ./run test with the checkout in a directory that no other user may enter, as in root's home:
# the tests that run the door as another user must still pass. The build is ./run test's own,
# so this only runs the tests again.
private_checkout_check() {
  [ "$(id -u)" -eq 0 ] || skip "the tests that run programs as another user need root"
  [ -f "$src/build/CMakeCache.txt" ] && [ -f "$src/build/CTestTestfile.cmake" ] ||
    skip "no tests built in $src/build: ./run test first"
  local mode
  mode=$(stat -c %a "$src")
  chmod 700 "$src"
  echo "$src is now mode 0700 (was $mode)"
  local rc=0
  "$src/run" test >"$work/private-test.log" 2>&1 || rc=$?
  chmod "$mode" "$src"
  grep -E "tests passed|tests failed|Permission denied|^\s+[0-9]+ - " "$work/private-test.log" | sed -n 1,30p
  return $rc
}

for arch in x86_64 arm64 armhf; do
  check "archive-$arch" archive_check "$arch"
done
check chroot-x86_64 chroot_check
for arch in x86_64 arm64 armhf; do
  check "sqlite-$arch" sqlite_check "$arch"
done
check units units_check
check logrotate logrotate_check
check install-as-root install_as_root_check
check private-checkout private_checkout_check

[ ${#failures[@]} -eq 0 ] || echo "failed: ${failures[*]}"
echo "dist: $passed passed, $failed failed, $skipped skipped"
[ "$failed" -eq 0 ]
