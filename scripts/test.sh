#!/usr/bin/env bash
# Installs what is needed, builds and runs the whole test suite: once as it ships, once with
# AddressSanitizer and UndefinedBehaviorSanitizer, then the fixed fuzz run of every target (the same
# inputs for the same commit), and builds and checks the Debian package (scripts/package.sh).
#
# The test programs spend most of their time waiting on the device's timers, so the next build runs
# beside them at the lowest priority: it takes the idle processor time and yields at once to a test
# that needs it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh

export QT_QPA_PLATFORM=offscreen
logs=build-logs
mkdir -p "$logs"

# Waits for a background step; on failure prints the end of its log and stops.
finish() {
  local pid="$1" name="$2" log="$3"
  if ! wait "$pid"; then
    echo "== $name FAILED; the end of $log:" >&2
    tail -n 100 "$log" >&2
    exit 1
  fi
}

echo "== build"
bash scripts/build.sh build

echo "== tests (the sanitizer build compiles beside them at low priority: $logs/build-asan.log)"
nice -n 19 bash scripts/build.sh build-asan -DVEYRA_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug \
  >"$logs/build-asan.log" 2>&1 &
asan_build=$!
status=0
(cd build && ctest --output-on-failure -j8) || status=$?
finish "$asan_build" "build with sanitizers" "$logs/build-asan.log"
[ "$status" -eq 0 ] || exit "$status"

echo "== tests with sanitizers (the fuzz targets and the Debian package build and run beside them at low"
echo "   priority: $logs/fuzz.log, $logs/package.log)"
nice -n 19 bash scripts/fuzz.sh --gate >"$logs/fuzz.log" 2>&1 &
fuzz=$!
VEYRA_PACKAGE_BUILD=build nice -n 19 bash scripts/package.sh >"$logs/package.log" 2>&1 &
package=$!
(cd build-asan && ctest --output-on-failure -j8) || status=$?
finish "$fuzz" "fuzzing (fixed run)" "$logs/fuzz.log"
echo "== fuzzing (fixed run)"
grep -E '^(fuzz_|== fuzz: runs)' "$logs/fuzz.log"
finish "$package" "Debian package (scripts/package.sh)" "$logs/package.log"
echo "== Debian package"
grep -E '^(Depends:|veyra|✔|== package: dist)' "$logs/package.log"
exit "$status"
