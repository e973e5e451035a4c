#!/usr/bin/env bash
# Runs the link's seeded simulation (veyra-dst) on new seeds for a while, on every core, and keeps each
# failing seed with its repro line.
#
#   bash scripts/dst.sh --minutes 60          (new seeds for an hour)
#   bash scripts/dst.sh --gate                (the gate's fixed range: the same seeds for every commit)
#
# New seeds start from a random 40-bit base, a batch of 500 at a time per core; every violation is
# appended to build-dst/failing-seeds.txt (seed, step, what broke, the repro). A failing seed is then
# fixed and kept as a row of the link's tests, or as part of the gate's range.
set -euo pipefail
cd "$(dirname "$0")/.."
minutes=""
gate=0
case "${1:-}" in
  --minutes) minutes="${2:?--minutes wants a number}" ;;
  --gate) gate=1 ;;
  *) echo "usage: bash scripts/dst.sh --minutes M | --gate" >&2; exit 2 ;;
esac

build="${VEYRA_DST_BUILD:-build-dst}"
if [ ! -x "$build/tools/dst/veyra-dst" ] || [ -z "${VEYRA_DST_BUILD:-}" ]; then
  bash scripts/deps.sh
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DVEYRA_BENCHMARKS=OFF -DBUILD_TESTING=OFF >/dev/null
  cmake --build "$build" -j"$(nproc)" --target veyra-dst >/dev/null
fi
dst="$build/tools/dst/veyra-dst"

if [ "$gate" -eq 1 ]; then
  # Seeds 1..GATE_RUNS, split over the cores.
  runs="${VEYRA_DST_GATE_RUNS:-4000}"
  cores=$(nproc)
  per=$(( (runs + cores - 1) / cores ))
  pids=()
  for ((c = 0; c < cores; c++)); do
    "$dst" --seed $((1 + c * per)) --runs "$per" >"$build/gate-$c.log" 2>&1 &
    pids+=($!)
  done
  status=0
  for pid in "${pids[@]}"; do wait "$pid" || status=1; done
  cat "$build"/gate-*.log | grep -v '^runs ' || true
  awk '/^runs /{r+=$2; e+=$4; v+=$6; s+=$8} END {printf "veyra-dst gate: runs %d, exchanges %d, violations %d, %d E/s per core\n", r, e, v, s/NR}' "$build"/gate-*.log
  exit "$status"
fi

failing="$build/failing-seeds.txt"
touch "$failing"
end=$((SECONDS + minutes * 60))
worker() {
  local log="$build/worker-$1.log" runs=0 exchanges=0
  : >"$log"
  while [ "$SECONDS" -lt "$end" ]; do
    local base=$(( (RANDOM << 25) ^ (RANDOM << 10) ^ RANDOM ))
    local out
    out=$("$dst" --seed "$base" --runs 500 || true)
    grep -E '^(seed |  )' <<<"$out" >>"$failing" || true
    grep -E '^runs ' <<<"$out" >>"$log"
  done
}
echo "== dst: new seeds for $minutes minutes on $(nproc) cores; failures go to $failing"
for ((c = 0; c < $(nproc); c++)); do worker "$c" & done
wait
awk '/^runs /{r+=$2; e+=$4; v+=$6} END {printf "== dst: runs %d, exchanges %d, violations %d\n", r, e, v}' "$build"/worker-*.log
[ ! -s "$failing" ] || { echo "failing seeds:"; grep -c '^seed ' "$failing"; }
