#!/usr/bin/env bash
# Builds the application and the Drive host, then starts the application.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-dependencies.sh
cmake -S . -B build/app -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVOLIN_BUILD_TESTS=OFF -DTARVOLIN_BUILD_BENCH=ON
cmake --build build/app
if [[ -x build/app/Tarvolin/Views/tarvolin ]]; then
  exec build/app/Tarvolin/Views/tarvolin "$@"
fi
echo "Built the libraries, the Drive host and the benchmarks (build/app/bench/); the tray application comes later."
