#!/usr/bin/env bash
# Runs every fuzz target for the given number of seconds, each on its seed corpus, under the
# sanitizers it was built with. Inputs it finds go to a scratch directory and are dropped, so
# the repository's corpora stay small; an input that breaks a target is kept in
# <build-dir>/fuzz-artifacts/ and its log printed.
#   tests/fuzz/run.sh <build-dir> <seconds>
set -euo pipefail
build=$(cd "$1" && pwd)
seconds=${2:-60}
here=$(cd "$(dirname "$0")" && pwd)
artifacts="$build/fuzz-artifacts"
mkdir -p "$artifacts"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
failed=()
targets=("$build"/tests/fuzz/*_fuzz)
[ -x "${targets[0]}" ] || { echo "no fuzz targets in $build/tests/fuzz" >&2; exit 1; }
for target in "${targets[@]}"; do
  name=$(basename "$target")
  corpus="$here/corpus/$name"
  [ -d "$corpus" ] || { echo "$name: no seed corpus in $corpus" >&2; failed+=("$name"); continue; }
  work=$(mktemp -d)
  # The display reads a screen file in 64 KB pieces: its inputs must be able to cross one from
  # the start, not after the slow growth of the input length.
  limits=(-max_len=8192)
  [ "$name" = display_fuzz ] && limits=(-max_len=200000 -len_control=0)
  echo "== $name ($seconds s)"
  if (cd "$work" && "$target" -max_total_time="$seconds" "${limits[@]}" -timeout=10 \
        -print_final_stats=1 -artifact_prefix="$artifacts/$name-" "$work" "$corpus" \
        >"$work/log" 2>&1); then
    grep -E '^stat::number_of_executed_units|^#[0-9]+.*DONE' "$work/log" | tail -2
  else
    tail -60 "$work/log"
    echo "$name FAILED; the input is in $artifacts/" >&2
    failed+=("$name")
  fi
  rm -rf "$work"
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz targets that failed: ${failed[*]}" >&2
  exit 1
fi
echo "all ${#targets[@]} fuzz targets ran $seconds s each without a finding"
