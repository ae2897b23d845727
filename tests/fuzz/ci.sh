#!/usr/bin/env bash
# CI: builds the fuzz targets with clang under AddressSanitizer and UndefinedBehaviorSanitizer
# (./run fuzz installs clang when it is missing) and runs each for a short, fixed time: eighteen
# targets at 18 s stay within about five and a half minutes.
set -euo pipefail
cd "$(dirname "$0")/../.."
exec ./run fuzz "${KORVANE_FUZZ_SECONDS:-18}"
