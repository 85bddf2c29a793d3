#!/usr/bin/env bash
# Builds the library and runs a short demo of its main jobs through Java.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S . -B build/rel -G Ninja -DZOR_BUILD_KIND=normal "${launcher[@]}" >/dev/null
cmake --build build/rel -j "$(nproc)"
if [ -f java/demo.sh ]; then
  exec bash java/demo.sh build/rel
fi
# Until the Java side lands, the demo is the unit suites' quick part.
cd build/rel && ctest -L unit --output-on-failure
