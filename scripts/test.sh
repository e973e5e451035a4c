#!/usr/bin/env bash
# Installs what is needed, builds and runs the whole test suite: once as it ships, once with
# AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh

export QT_QPA_PLATFORM=offscreen

echo "== build"
bash scripts/build.sh build
echo "== tests"
(cd build && ctest --output-on-failure -j8)

echo "== build with sanitizers"
bash scripts/build.sh build-asan -DVEYRA_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
echo "== tests with sanitizers"
(cd build-asan && ctest --output-on-failure -j8)

echo "== fuzzing (smoke run)"
bash scripts/fuzz.sh 10
