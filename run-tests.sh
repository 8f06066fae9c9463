#!/usr/bin/env bash
# Builds Tavrel with its tests and runs every test (display tests under a virtual X server).
set -euo pipefail
cd "$(dirname "$0")"

tools/setup/packages.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVREL_BUILD_TESTS=ON
cmake --build build
jobs=$(nproc)
xvfb-run -a -s "-screen 0 1280x1024x24" ctest --test-dir build --output-on-failure -j "$jobs"
