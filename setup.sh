#!/usr/bin/env bash
# Fresh Debian 12: installs the packages, builds Tavrel and installs it for the current user:
# Tavrel.vst3 into ~/.vst3 and the asset library into the data folder the plug-in reads.
set -euo pipefail
cd "$(dirname "$0")"

tools/setup/packages.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVREL_BUILD_TESTS=OFF
cmake --build build
cmake --install build
