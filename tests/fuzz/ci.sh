#!/usr/bin/env bash
# CI: builds the fuzz targets under ASan and UBSan and runs each for a short, fixed time.
set -euo pipefail
cd "$(dirname "$0")/../.."
command -v clang++ >/dev/null || { echo "clang++ missing: ./run fuzz installs it"; exit 1; }
jobs=$(nproc 2>/dev/null || echo 2)
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DKORVANE_FUZZ=ON -DBUILD_TESTING=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz -j "$jobs"
tests/fuzz/run.sh build-fuzz "${KORVANE_FUZZ_SECONDS:-20}"
