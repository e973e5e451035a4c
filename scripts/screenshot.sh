#!/usr/bin/env bash
# Renders the window connected to the simulator into docs/screenshot.png (offscreen, no display needed).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh build >/dev/null
root="$PWD"
work="$(mktemp -d)"
mkdir -p "$work/Data"
sim_out="$work/sim.out"
./build/tools/veyra-bmu-sim --host 127.0.0.1 --port 0 --profile "${1:-hv-kra}" >"$sim_out" &
sim_pid=$!
trap 'kill "$sim_pid" 2>/dev/null || true; rm -rf "$work"' EXIT
for _ in $(seq 1 50); do
  [ -s "$sim_out" ] && break
  sleep 0.1
done
printf '[gateway]\nhost=127.0.0.1\nport=%s\n' "$(head -n 1 "$sim_out")" >"$work/Data/veyra.ini"
mkdir -p docs
(cd "$work" && QT_QPA_PLATFORM=offscreen "$root/build/tools/veyra-window-shot" "$root/docs/screenshot.png")
echo "docs/screenshot.png written"
