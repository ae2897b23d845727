#!/usr/bin/env bash
# dist/make-archives.sh <source> <out-dir> <arch>...: the release archives
# korvane-<version>-linux-<arch>.tar.gz (x86_64, arm64, armhf), each the door and its tools
# linked wholly static and stripped, with the manual pages, the sample node, the guide, the
# service and log-rotation files and INSTALL, laid out as under /usr/local; and SHA256SUMS.
# Each architecture is built in <out-dir>/<arch>/ with Debian's compiler for it.
set -euo pipefail
src=$(cd "$1" && pwd)
out=$2
shift 2
mkdir -p "$out"
out=$(cd "$out" && pwd)
jobs=$(nproc 2>/dev/null || echo 2)

triplet() {
  case "$1" in
    x86_64) echo x86_64-linux-gnu ;;
    arm64) echo aarch64-linux-gnu ;;
    armhf) echo arm-linux-gnueabihf ;;
    *) echo "dist: no such architecture: $1 (x86_64, arm64, armhf)" >&2; return 1 ;;
  esac
}

archives=()
for arch in "$@"; do
  tr=$(triplet "$arch")
  build=$out/$arch
  start=$SECONDS
  cmake -S "$src" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$src/dist/toolchains/$tr.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr/local -DBUILD_TESTING=OFF \
    -DKORVANE_STATIC_DOOR=ON -DKORVANE_STATIC_TOOLS=ON ${KORVANE_CMAKE_ARGS:-} >/dev/null
  cmake --build "$build" -j "$jobs" >"$build/build.log" 2>&1 || {
    tail -40 "$build/build.log" >&2
    echo "dist: the $arch build failed; its log: $build/build.log" >&2
    exit 1
  }
  # The version is the build's own, as every program answers it to --version.
  version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
  name=korvane-$version-linux-$arch
  stage=$build/stage
  rm -rf "$stage"
  DESTDIR=$stage cmake --install "$build" --strip >/dev/null
  root=$build/$name
  rm -rf "$root"
  mv "$stage/usr/local" "$root"
  rm -rf "$stage"
  sed -e "s/@VERSION@/$version/g" -e "s/@ARCH@/$arch/g" "$src/dist/INSTALL.in" >"$root/INSTALL"
  for licence in LICENSE LICENSE.md COPYING; do
    [ -f "$src/$licence" ] && cp "$src/$licence" "$root/"
  done
  for program in "$root"/bin/*; do
    if ! file -b "$program" | grep -q 'statically linked'; then
      echo "dist: $program is not linked static: $(file -b "$program")" >&2
      exit 1
    fi
  done
  # Owned by root, dated by the last commit: the same sources give the same archive.
  stamp=$(git -C "$src" log -1 --format=%ct 2>/dev/null || date +%s)
  tar -C "$build" --sort=name --owner=0 --group=0 --numeric-owner --mtime="@$stamp" \
    -cf - "$name" | gzip -9n >"$out/$name.tar.gz"
  archives+=("$name.tar.gz")
  echo "dist: $out/$name.tar.gz ($(du -k "$out/$name.tar.gz" | cut -f1) KB, built in $((SECONDS - start)) s)"
done
(cd "$out" && sha256sum "${archives[@]}" >SHA256SUMS)
echo "dist: $out/SHA256SUMS"
