#!/usr/bin/env bash
# Runs the benchmarks against a build made with -DKORVANE_BENCH=ON and prints one table: every
# figure beside its baseline from the same run, its target, and whether it holds.
#   bench/run.sh <build-dir> [--quick]
# Writes <build-dir>/bench.csv (this run) and appends to <build-dir>/bench-history.csv.
# Exit status 0 when every measurement ran, whatever the figures; 1 when one could not run.
set -uo pipefail

if [ $# -lt 1 ]; then
  echo "usage: bench/run.sh <build-dir> [--quick]" >&2
  exit 2
fi
build=$(cd "$1" && pwd) || exit 2
shift
quick=()
# Five repetitions of each micro-benchmark; the table takes their median.
micro_time=(--benchmark_repetitions=5 --benchmark_report_aggregates_only=true)
for arg in "$@"; do
  case "$arg" in
    --quick)
      quick=(--quick)
      micro_time=(--benchmark_min_time=0.1 --benchmark_repetitions=1)
      ;;
    *)
      echo "unknown argument: $arg" >&2
      exit 2
      ;;
  esac
done

door=$build/korvane
lines=$build/bench/korvane-bench-lines
micro=$build/bench/korvane-bench-micro
for f in "$door" "$lines" "$micro"; do
  if [ ! -x "$f" ]; then
    echo "missing $f: build with -DKORVANE_BENCH=ON first" >&2
    exit 1
  fi
done

# Real ANSI art from Debian's ansilove package when it is installed; the programs fall back to
# generated colour-heavy art otherwise.
art=/usr/share/doc/ansilove/examples
if [ ! -d "$art" ]; then
  echo "note: $art not found (package ansilove); using generated colour-heavy art" >&2
fi

status=0
echo "== micro-benchmarks (Google Benchmark)" >&2
if ! "$micro" --csv "$build/bench-micro.csv" --art "$art" --benchmark_color=false \
  "${micro_time[@]}" >"$build/bench-micro.txt" 2>&1; then
  echo "micro-benchmarks failed; see $build/bench-micro.txt" >&2
  status=1
fi
cat "$build/bench-micro.txt" >&2

echo "== whole-process measurements on a pseudo-terminal and on pipes" >&2
if ! "$lines" --door "$door" --csv "$build/bench-lines.csv" --art "$art" \
  "${quick[@]}"; then
  echo "whole-process measurements failed" >&2
  status=1
fi

# One CSV for the run, lines first.
{
  echo "figure,line,door,baseline,target,holds,note"
  for part in "$build/bench-lines.csv" "$build/bench-micro.csv"; do
    [ -f "$part" ] && tail -n +2 "$part"
  done
} >"$build/bench.csv"
stamp=$(date -u +%Y-%m-%dT%H:%M:%SZ)
commit=$(git -C "$(dirname "$0")/.." rev-parse --short HEAD 2>/dev/null || echo unknown)
history=$build/bench-history.csv
[ -f "$history" ] || echo "time,commit,figure,line,door,baseline,target,holds,note" >"$history"
tail -n +2 "$build/bench.csv" | sed "s|^|$stamp,$commit,|" >>"$history"

echo
awk -F, '
  NR == 1 { next }
  {
    n++; fig[n] = $1; line[n] = $2; door[n] = $3; base[n] = $4; ok[n] = $6
    tgt[n] = $5 == "" ? "-" : $5
    note[n] = $7
    if (ok[n] == "yes") { held++; targets++ }
    else if (ok[n] == "no") { targets++; failed = failed "  " n ". " $1 " (" $2 ")\n" }
  }
  END {
    fmt = "%3s  %-54s %-8s %14s %14s  %-24s %s\n"
    printf fmt, "#", "figure", "line", "door", "baseline", "target", "holds"
    for (i = 1; i <= n; i++) printf fmt, i ".", fig[i], line[i], door[i], base[i], tgt[i], ok[i]
    print ""
    print "notes:"
    for (i = 1; i <= n; i++) if (note[i] != "") printf "%3s  %s\n", i ".", note[i]
    print ""
    printf "%d of %d targets hold (rows with holds \"-\" have no target).\n", held, targets
    if (failed != "") printf "targets missed:\n%s", failed
  }' "$build/bench.csv"
echo
echo "this run: $build/bench.csv; all runs: $history"
exit $status
