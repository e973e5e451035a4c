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

# Prints how long the step that started at $1 (in $SECONDS) took.
took() { echo "   ($(($SECONDS - $1)) s)"; }

# Both builds link with lld, which links the test programs in half the time. The optimised one has no
# debugging information: the suite runs the same code, the package strips it anyway, and it makes the
# build a quarter slower (scripts/build.sh alone keeps it).
lld=-DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld
echo "== build"
step=$SECONDS
bash scripts/build.sh build -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" "$lld"
took "$step"

echo "== tests (the sanitizer build compiles beside them at low priority: $logs/build-asan.log)"
step=$SECONDS
# Debug (assertions on) at -O1, as the sanitizers' own guides advise: the tests on the virtual clock
# are bound by processor time, which unoptimised code spends freely, and -O1 checks as much.
nice -n 19 bash scripts/build.sh build-asan -DVEYRA_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" -DVEYRA_BENCHMARKS=OFF "$lld" >"$logs/build-asan.log" 2>&1 &
asan_build=$!
status=0
(cd build && ctest --output-on-failure -j8) || status=$?
took "$step"
# Every benchmark at small sizes, so that scripts/bench.sh cannot break unseen; no target is enforced.
echo "== benchmarks, smoke run (scripts/bench.sh --smoke: $logs/bench.log)"
VEYRA_BENCH_BUILD=build bash scripts/bench.sh --smoke >"$logs/bench.log" 2>&1 || {
  echo "== benchmark smoke run FAILED; the end of $logs/bench.log:" >&2
  tail -n 40 "$logs/bench.log" >&2
  status=1
}
took "$step"
finish "$asan_build" "build with sanitizers" "$logs/build-asan.log"
echo "== build with sanitizers done"
took "$step"
[ "$status" -eq 0 ] || exit "$status"

echo "== tests with sanitizers (the fuzz targets and the Debian package build and run beside them at low"
echo "   priority: $logs/fuzz.log, $logs/package.log)"
step=$SECONDS
nice -n 19 bash scripts/fuzz.sh --gate >"$logs/fuzz.log" 2>&1 &
fuzz=$!
VEYRA_PACKAGE_BUILD=build nice -n 19 bash scripts/package.sh >"$logs/package.log" 2>&1 &
package=$!
(cd build-asan && ctest --output-on-failure -j8) || status=$?
took "$step"
finish "$fuzz" "fuzzing (fixed run)" "$logs/fuzz.log"
echo "== fuzzing (fixed run)"
grep -E '^(fuzz_|== fuzz: runs)' "$logs/fuzz.log"
finish "$package" "Debian package (scripts/package.sh)" "$logs/package.log"
echo "== Debian package"
grep -E '^(Depends:|veyra|✔|== package: dist)' "$logs/package.log"
exit "$status"
