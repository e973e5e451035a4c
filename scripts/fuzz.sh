#!/usr/bin/env bash
# Builds the libFuzzer targets (tests/fuzz) with clang, ASan and UBSan in build-fuzz/, makes their seed
# corpora and runs every target. Fails on the first crash, leak, undefined behaviour, hang or memory
# blow-up, printing the report and where the input that caused it was kept.
#
#   bash scripts/fuzz.sh --gate                   (the gate's step, part of scripts/test.sh)
#   bash scripts/fuzz.sh [seconds-per-target]     (open-ended; default 10)
#   bash scripts/fuzz.sh 600                      (a longer run)
#   FUZZ_TARGETS="frames xlsx" bash scripts/fuzz.sh 60
#   FUZZ_BUILD=build-fuzz2 ...                     (in another build folder)
#   bash scripts/fuzz.sh --campaign 3600          (every target at once, an hour each, on through finds)
#   bash scripts/fuzz.sh --coverage               (what the corpora reach, by source line and branch)
#
# --gate gives the same result for the same commit: every target replays the seeds, then runs a fixed
# number of inputs from a fixed random seed, into a fresh corpus, with Qt's hash seed fixed and without
# address space randomisation. A failure
# there is a fault the commit brought in or the seeds already show. The timed run starts from a random
# seed and keeps what it finds in build-fuzz/corpus/<target>/ for the next run; the inputs that failed
# go to build-fuzz/crashes/<target>/. A find is fixed and its input is then kept in
# tests/fuzz/seeds/<target>/, so that the gate replays it from then on. The committed seeds are only read.
#
# --campaign runs all the targets side by side (FUZZ_JOBS at a time, by default as many as there are
# cores, at most one per target), each in libFuzzer's fork mode so that a find does not end its run: every
# crash, leak, hang and memory blow-up of the hour is kept in build-fuzz/crashes/<target>/, and a table of
# inputs, time and finds per target is printed at the end. It fails if anything was found.
#
# --coverage builds the targets once more with llvm-cov's instrumentation (build-fuzz-cov/), replays
# the corpora a campaign left in build-fuzz/corpus/ and the seeds, and prints the lines and branches of
# the core each reaches; build-fuzz-cov/coverage/index.html shows the lines no input reaches.
set -euo pipefail
cd "$(dirname "$0")/.."
gate=0
campaign=0
coverage=0
seconds=10
case "${1:-}" in
  --gate) gate=1 ;;
  --campaign) campaign=1; seconds="${2:-3600}" ;;
  --coverage) coverage=1 ;;
  "") ;;
  *) seconds="$1" ;;
esac
# The gate: inputs per target after the seeds, and the random seed they start from.
gate_runs="${FUZZ_GATE_RUNS:-30000}"
gate_seed=20261213
# Every target, the slowest first (inputs a second, fewest first), so that the last ones to start end soon.
all_targets="xls link text history frames logtranslate tabletool xlsx bmsdata downloadlist maininfo paramtable firmware"
bash scripts/deps.sh

if [ "$coverage" -eq 1 ]; then
  cov=build-fuzz-cov
  echo "== fuzz coverage: build ($cov, clang, llvm-cov instrumentation)"
  CC=clang CXX=clang++ cmake -S . -B "$cov" -DVEYRA_FUZZ=ON -DVEYRA_FUZZ_COVERAGE=ON -DBUILD_TESTING=OFF \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O1" >/dev/null
  cmake --build "$cov" -j"$(nproc)" --target fuzz_targets veyra-bmu-sim veyra-dst
  rm -rf "$cov/seeds" "$cov/profiles"
  mkdir -p "$cov/profiles"
  # The simulator that makes the seeds is instrumented too: its profile is not the targets'.
  LLVM_PROFILE_FILE=/dev/null /usr/bin/python3 tests/fuzz/make_seeds.py "$cov/tools/veyra-bmu-sim" "$cov/seeds" "$cov/tools/dst/veyra-dst"
  export ASAN_OPTIONS="detect_leaks=0" QT_QPA_PLATFORM=offscreen
  objects=()
  for target in ${FUZZ_TARGETS:-$all_targets}; do
    inputs=()
    for folder in "$cov/seeds/$target" "${FUZZ_BUILD:-build-fuzz}/corpus/$target"; do
      [ -d "$folder" ] && inputs+=("$folder")
    done
    echo "fuzz_$target: $(find "${inputs[@]}" -type f | wc -l) inputs"
    tmp="$(mktemp -d)"
    TMPDIR="$tmp" LLVM_PROFILE_FILE="$PWD/$cov/profiles/$target-%p.profraw" "$cov/tests/fuzz/fuzz_$target" \
      -runs=0 -timeout=60 -rss_limit_mb=4096 -max_len=65536 "${inputs[@]}" >"$cov/profiles/$target.log" 2>&1 ||
      { echo "fuzz_$target failed on its corpus: $cov/profiles/$target.log" >&2; exit 1; }
    rm -rf "$tmp"
    objects+=(-object "$cov/tests/fuzz/fuzz_$target")
  done
  objects+=(-object "$cov/libexec/veyra/veyra-xls-reader")
  llvm-profdata merge -sparse "$cov"/profiles/*.profraw -o "$cov/fuzz.profdata"
  sources=(core/protocol core/status core/history core/update core/platform/workbook core/link)
  llvm-cov report -instr-profile="$cov/fuzz.profdata" "${objects[@]:1}" "${sources[@]}" | sed "s|$PWD/||"
  rm -rf "$cov/coverage"
  llvm-cov show -format=html -show-branches=count -instr-profile="$cov/fuzz.profdata" -output-dir="$cov/coverage" \
    "${objects[@]:1}" "${sources[@]}"
  echo "== fuzz coverage: lines no input reaches: $cov/coverage/index.html"
  exit 0
fi

# FUZZ_BUILD: another build folder, for a run beside one that is going on.
build="${FUZZ_BUILD:-build-fuzz}"
echo "== fuzz: build ($build, clang)"
CC=clang CXX=clang++ cmake -S . -B "$build" -DVEYRA_FUZZ=ON -DBUILD_TESTING=OFF \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O1" >/dev/null
cmake --build "$build" -j"$(nproc)" --target fuzz_targets veyra-bmu-sim veyra-dst

targets=(${FUZZ_TARGETS:-$all_targets})

echo "== fuzz: seeds"
rm -rf "$build/seeds"
/usr/bin/python3 tests/fuzz/make_seeds.py "$build/tools/veyra-bmu-sim" "$build/seeds" "$build/tools/dst/veyra-dst"

# Leaks inside Qt's and the C library's own one-time set-up are not ours (tests/fuzz/lsan.supp).
export LSAN_OPTIONS="suppressions=$PWD/tests/fuzz/lsan.supp:print_suppressions=0"
export ASAN_OPTIONS="abort_on_error=0:detect_leaks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export QT_QPA_PLATFORM=offscreen

logs="$build/fuzz-logs"
mkdir -p "$logs"

run_target() {
  local name="$1"
  local corpus="$build/corpus/$name" crashes="$build/crashes/$name"
  rm -rf "$crashes"
  mkdir -p "$crashes" "$build/seeds/$name"
  # A per-target temporary folder: the xls target writes its workbooks there.
  local tmp
  tmp="$(mktemp -d)"
  local how=(-max_total_time="$seconds")
  # Fork mode: the inputs run in a child process, which is started again after a find.
  [ "$campaign" -eq 1 ] && how+=(-fork=1 -ignore_crashes=1 -ignore_ooms=1 -ignore_timeouts=1)
  if [ "$gate" -eq 1 ]; then
    # A fresh corpus, no reloading and a timeout no loaded machine reaches: nothing but the commit
    # decides what runs.
    corpus="$tmp/corpus"
    how=(-runs="$gate_runs" -seed="$gate_seed" -reload=0)
  fi
  # Without address space randomisation: the fuzzer also learns from the values code compares, and
  # pointers among them would otherwise differ from run to run.
  local fixed=()
  [ "$gate" -eq 1 ] && fixed=(setarch "$(uname -m)" -R)
  mkdir -p "$corpus"
  local status=0
  TMPDIR="$tmp" QT_HASH_SEED=0 "${fixed[@]}" "$build/tests/fuzz/fuzz_$name" "${how[@]}" -timeout=60 -rss_limit_mb=2048 \
    -malloc_limit_mb=512 -max_len=65536 -print_final_stats=1 -artifact_prefix="$crashes/" \
    "$corpus" "$build/seeds/$name" >"$logs/$name.log" 2>&1 || status=$?
  rm -rf "$tmp"
  return $status
}

jobs=2
if [ "$campaign" -eq 1 ]; then
  jobs="${FUZZ_JOBS:-$(nproc)}"
  [ "$jobs" -gt ${#targets[@]} ] && jobs=${#targets[@]}
fi
if [ "$gate" -eq 1 ]; then
  echo "== fuzz: ${#targets[@]} targets, the seeds then $gate_runs inputs each from seed $gate_seed, $jobs at a time"
else
  echo "== fuzz: ${#targets[@]} targets, ${seconds} s each, $jobs at a time"
fi
start=$SECONDS
failed=()
# The running targets by process; a slot is taken again as soon as either target ends.
declare -A running=()
wait_one() {
  local pid status=0
  wait -n -p pid "${!running[@]}" || status=$?
  local name="${running[$pid]}"
  unset "running[$pid]"
  if [ "$campaign" -eq 1 ]; then
    campaign_line "$name" "$status"
    return
  fi
  if [ "$status" -eq 0 ]; then
    local runs
    runs=$(grep -Eo 'stat::number_of_executed_units: *[0-9]+' "$logs/$name.log" | grep -Eo '[0-9]+$')
    if [ "$gate" -eq 1 ]; then
      echo "fuzz_$name: ok ($runs runs)"
    else
      echo "fuzz_$name: ok ($runs runs, corpus $(find "$build/corpus/$name" -type f | wc -l) inputs)"
    fi
  else
    failed+=("$name")
    echo "fuzz_$name: FAILED" >&2
  fi
}
# A campaign's row: inputs run (the last status line of the fork mode's log), time and finds.
declare -a rows=()
campaign_line() {
  local name="$1" status="$2" runs finds secs
  runs=$(grep -Eo '^#[0-9]+' "$logs/$name.log" | tail -n 1 | tr -d '#')
  secs=$(grep -Eo 'time: [0-9]+s' "$logs/$name.log" | tail -n 1 | grep -Eo '[0-9]+')
  finds=$(find "$build/crashes/$name" -type f | wc -l)
  rows+=("$(printf '%-16s %12s %8s %6s' "fuzz_$name" "${runs:-?}" "${secs:-?}" "$finds")")
  echo "fuzz_$name: ${runs:-?} inputs in ${secs:-?} s, $finds finds (exit $status)"
  [ "$finds" -gt 0 ] && failed+=("$name")
  return 0
}
for name in "${targets[@]}"; do
  [ ${#running[@]} -ge "$jobs" ] && wait_one
  run_target "$name" &
  running[$!]=$name
done
while [ ${#running[@]} -gt 0 ]; do wait_one; done
echo "== fuzz: runs took $((SECONDS - start)) s"
if [ "$campaign" -eq 1 ]; then
  printf '%-16s %12s %8s %6s\n' target inputs seconds finds
  printf '%s\n' "${rows[@]}"
  if [ ${#failed[@]} -gt 0 ]; then
    for name in "${failed[@]}"; do
      echo "---------------- fuzz_$name: finds kept in $build/crashes/$name/ (log $logs/$name.log):" >&2
      ls -l "$build/crashes/$name/" >&2
    done
    echo "Reproduce with: $build/tests/fuzz/fuzz_<target> <input file>" >&2
    exit 1
  fi
  exit 0
fi

if [ ${#failed[@]} -gt 0 ]; then
  for name in "${failed[@]}"; do
    echo >&2
    echo "================ fuzz_$name failed; the end of its log ($logs/$name.log):" >&2
    tail -n 80 "$logs/$name.log" >&2
    echo "---------------- inputs kept in $build/crashes/$name/:" >&2
    ls -l "$build/crashes/$name/" >&2
  done
  echo >&2
  echo "Reproduce with: $build/tests/fuzz/fuzz_<target> <input file>" >&2
  exit 1
fi
