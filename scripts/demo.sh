#!/usr/bin/env bash
# Installs what is needed, builds, starts the bundled BMU simulator on loopback and opens Veyra
# connected to it. Closing the window stops the simulator too.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
bash scripts/build.sh build

profile="${VEYRA_DEMO_PROFILE:-hv-kra}"
workdir="$PWD/demo"
mkdir -p "$workdir/Data"
# Sample firmware images and parameter tables (filler bytes, correct names and CRCs) for the Update tab.
python3 tools/make-sample-images.py "$workdir/Data" --demo >/dev/null

sim_out="$(mktemp)"
# BMS 1 has an imbalanced module, so that the Diagnosis tab's Balance page has something to show.
./build/tools/veyra-bmu-sim --host 127.0.0.1 --port 0 --profile "$profile" --imbalanced >"$sim_out" &
sim_pid=$!
trap 'kill "$sim_pid" 2>/dev/null || true; rm -f "$sim_out"' EXIT

port=""
for _ in $(seq 1 50); do
  port="$(head -n 1 "$sim_out" 2>/dev/null || true)"
  [ -n "$port" ] && break
  sleep 0.1
done
if [ -z "$port" ]; then
  echo "The simulator did not start." >&2
  exit 1
fi

cat >"$workdir/Data/veyra.ini" <<INI
[gateway]
host=127.0.0.1
port=$port
INI

echo "Simulated battery ($profile) on 127.0.0.1:$port. Press Connect, then Refresh; Diagnosis > Read, then"
echo "the Balance page shows BMS 1's imbalanced module."
cd "$workdir"
"$OLDPWD/build/veyra"
