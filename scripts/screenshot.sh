#!/usr/bin/env bash
# Renders the window connected to the simulator into the README's pictures (offscreen, no display
# needed): docs/screenshot.png (System Info), docs/balance.png (Diagnosis, Balance page of a stack with
# an imbalanced module), docs/monitor.png (Monitor tab after a hundred refreshes, trends and link log)
# and docs/report.png (the page of a service report with the balance chart, through pdftoppm).
#   scripts/screenshot.sh [PROFILE]     default hv-kra; VEYRA_BUILD names another build folder
set -euo pipefail
cd "$(dirname "$0")/.."
build="${VEYRA_BUILD:-build}"
bash scripts/build.sh "$build" >/dev/null
root="$PWD"
profile="${1:-hv-kra}"
work="$(mktemp -d)"
sim_pid=""
trap '[ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null; rm -rf "$work"' EXIT
mkdir -p docs

# shot OUT TAB MODE SIM-OPTIONS...: one simulator, one window, one picture.
shot() {
  local out="$1" tab="$2" mode="$3"
  shift 3
  rm -rf "$work/run" && mkdir -p "$work/run/Data"
  ./$build/tools/veyra-bmu-sim --host 127.0.0.1 --port 0 --profile "$profile" "$@" >"$work/sim.out" &
  sim_pid=$!
  for _ in $(seq 1 50); do
    [ -s "$work/sim.out" ] && break
    sleep 0.1
  done
  printf '[gateway]\nhost=127.0.0.1\nport=%s\n' "$(head -n 1 "$work/sim.out")" >"$work/run/Data/veyra.ini"
  (cd "$work/run" && XDG_CONFIG_HOME="$work/run/config" QT_QPA_PLATFORM=offscreen \
    "$root/$build/tools/veyra-window-shot" "$root/$out" "$tab" $mode)
  kill "$sim_pid" 2>/dev/null || true
  wait "$sim_pid" 2>/dev/null || true
  sim_pid=""
  echo "$out written"
}

shot docs/screenshot.png 0 ""
shot docs/balance.png 1 balance --imbalanced
shot docs/monitor.png 5 monitor --imbalanced

# A service report written by veyra-cli; its page with the balance chart rendered.
./$build/tools/veyra-bmu-sim --host 127.0.0.1 --port 0 --profile "$profile" --imbalanced >"$work/sim.out" &
sim_pid=$!
for _ in $(seq 1 50); do
  [ -s "$work/sim.out" ] && break
  sleep 0.1
done
./$build/cli/veyra-cli --host 127.0.0.1 --port "$(head -n 1 "$work/sim.out")" report --out "$work/report.pdf" \
  --events 20 2>/dev/null
kill "$sim_pid" 2>/dev/null || true
wait "$sim_pid" 2>/dev/null || true
sim_pid=""
page=$(pdftotext -layout "$work/report.pdf" - | awk -v RS='\f' '/Module 1: cell/ { print NR }' | head -n 1)
pdftoppm -png -r 70 -f "${page:-1}" -l "${page:-1}" -singlefile "$work/report.pdf" docs/report
echo "docs/report.png written (page ${page:-1})"
