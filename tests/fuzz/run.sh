#!/usr/bin/env bash
# Runs every fuzz target for the given number of seconds, each on its corpus.
#   tests/fuzz/run.sh <build-dir> <seconds>
set -euo pipefail
build=$1
seconds=${2:-60}
here=$(cd "$(dirname "$0")" && pwd)
failed=0
for target in "$build"/tests/fuzz/*_fuzz; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  corpus="$here/corpus/$name"
  work=$(mktemp -d)
  mkdir -p "$corpus"
  echo "== $name ($seconds s)"
  if ! (cd "$work" && ASAN_OPTIONS=detect_leaks=0 "$target" -max_total_time="$seconds" \
        -max_len=8192 -timeout=10 -print_final_stats=1 "$work" "$corpus" 2>"$work/log"); then
    tail -40 "$work/log"
    failed=1
  else
    grep -E 'stat::number_of_executed_units|Done' "$work/log" | tail -2
  fi
  rm -rf "$work"
done
exit $failed
