#!/usr/bin/env bash
# Builds Release in build-bench, runs every benchmark and prints one table:
# figure | measured | target | met?   Not part of CI; takes a few minutes (one of them idle).
#
#   scripts/bench.sh            the full run
#   scripts/bench.sh --smoke    every benchmark at small sizes (seconds, not minutes) in an existing
#                               Release build (VEYRA_BENCH_BUILD, default build/), without LibreOffice,
#                               no target enforced: it fails only when a benchmark prints no figures or
#                               the table itself fails. The gate runs it, so this script cannot break
#                               unseen.
#   VEYRA_BENCH_IDLE_S   seconds of the idle CPU figure (default 60)
#   VEYRA_BENCH_ROWS     rows of the translated workbooks (default 100000)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
smoke=0
if [ "${1:-}" = "--smoke" ]; then
  smoke=1
fi
if [ "$smoke" = 1 ]; then
  build=${VEYRA_BENCH_BUILD:-$root/build}
  idle_s=2
  rows=500
  firmware_kib=4
  startup_runs=2
  history_blocks=10
  status_runs=2
  engine_s=1
  serve_sites=5
  serve_s=12
  serve_interval_s=5
  serve_changes=2
  fleet_sites=2
  fleet_jobs=2
  fleet_samples=1
else
  build=$root/build-bench
  idle_s=${VEYRA_BENCH_IDLE_S:-60}
  rows=${VEYRA_BENCH_ROWS:-100000}
  firmware_kib=256
  startup_runs=15
  history_blocks=500
  status_runs=9
  engine_s=10
  serve_sites=100
  serve_s=120
  serve_interval_s=10
  serve_changes=8
  fleet_sites=100
  fleet_jobs=8
  fleet_samples=8
  # What the benchmarks need besides the build: LibreOffice (the translation's yardstick).
  bash scripts/deps.sh
  if ! command -v soffice >/dev/null; then
    SUDO=""
    [ "$(id -u)" -ne 0 ] && SUDO="sudo"
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends libreoffice-calc-nogui
  fi
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" -j2 --target bench_window bench_firmware bench_cli bench_monitor veyra-dst veyra-cli veyra-bmu-sim >/dev/null

export QT_QPA_PLATFORM=offscreen
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
results=$work/results
: >"$results"

# Runs one benchmark; its BENCH lines go to the results, everything else to the log. A benchmark
# that ends without figures is reported with what it printed (bench_firmware also exits 1 when its
# own target is missed, figures printed).
failed=0
run() {
  echo "== $*" >&2
  "$@" >"$work/out" 2>>"$work/log" || true
  if ! grep '^BENCH ' "$work/out" >>"$results"; then
    echo "benchmark failed: $*" >&2
    cat "$work/out" >&2
    tail -n 5 "$work/log" >&2
    failed=$((failed + 1))
  fi
}

bench=$build/bench
run "$bench/bench_firmware" "$firmware_kib" 20
run "$bench/bench_firmware" "$firmware_kib" 20 shown
run "$bench/bench_window" startup "$startup_runs"
run "$bench/bench_window" history "$history_blocks"
echo "== writing ${rows}-row BMU and BMS workbooks with openpyxl" >&2
for source in 0 1; do
  "$bench/bench_window" rows "$source" "$rows" >"$work/log$source.tsv"
  /usr/bin/python3 bench/make_history_workbook.py "$work/log$source.tsv" "$work/log$source.xlsx"
done
run "$bench/bench_window" translate "$work/log0.xlsx" bmu 3
run "$bench/bench_window" translate "$work/log1.xlsx" bms 3
# The BMU workbook as a legacy .xls (LibreOffice keeps its first 65,536 rows), where LibreOffice is there.
if command -v soffice >/dev/null; then
  HOME="$work" soffice --headless --convert-to xls --outdir "$work" "$work/log0.xlsx" >/dev/null 2>&1 || true
fi
if [ -f "$work/log0.xls" ]; then
  run "$bench/bench_window" legacy "$work/log0.xls" 5
fi
run "$bench/bench_window" idle "$idle_s"
run "$bench/bench_cli" status "$status_runs"
run "$bench/bench_cli" engine "$engine_s" 50
run "$bench/bench_monitor" trends
run "$bench/bench_monitor" balance
run "$bench/bench_monitor" linklog
run "$bench/bench_monitor" report
run "$build/tools/dst/veyra-dst" --bench
# veyra-cli serve and fleet against one veyra-bmu-sim --sites N and a real mosquitto, on 127.0.0.1.
serve_py=(/usr/bin/python3 bench/bench_serve.py "$build/cli/veyra-cli" "$build/tools/veyra-bmu-sim")
run "${serve_py[@]}" serve "$serve_sites" "$serve_s" "$serve_interval_s" "$serve_changes"
run "${serve_py[@]}" fleet "$fleet_sites" "$fleet_jobs" "$fleet_samples"

awk '
  { v[$2] = $3 }
  END { if (("firmware_shown_wall_s" in v) && ("firmware_wall_s" in v)) v["linklog_transfer_ratio"] = v["firmware_shown_wall_s"] / v["firmware_wall_s"] }
  function row(name, key, target, limit, unit, ratio) {
    if (!(key in v)) { printf "| %-44s | %-30s | %-18s | %-4s |\n", name, "not measured", target, "no"; return }
    met = (target == "-") ? "-" : ((limit < 0) ? (v[key] >= -limit) : (v[key] <= limit)) ? "yes" : "NO"
    printf "| %-44s | %-30s | %-18s | %-4s |\n", name, sprintf(unit, v[key]) ratio, target, met
  }
  function extra(key, fmt) { return (key in v) ? sprintf(fmt, v[key]) : "" }
  END {
    printf "| %-44s | %-30s | %-18s | %-4s |\n", "figure", "measured", "target", "met?"
    printf "|%s|%s|%s|%s|\n", "----------------------------------------------", "--------------------------------", "--------------------", "------"
    row("Firmware 256 KiB at 20 ms: wall / floor", "firmware_ratio", "<= 1.03", 1.03, "%.3f", extra("firmware_wall_s", " (%.2f s)"))
    row("Start-up to window shown: veyra / empty", "startup_ratio", "<= 2x", 2, "%.2fx", extra("startup_veyra_ms", " (%.0f") extra("startup_empty_ms", "/%.0f ms)"))
    row("Start-up peak RSS: veyra - empty", "startup_peak_diff_mb", "<= +30 MB", 30, "+%.1f MB", extra("startup_veyra_peak_mb", " (%.0f") extra("startup_empty_peak_mb", "/%.0f MB)"))
    row("History: CPU per block, decode + append", "history_block_decode_cpu_ms", "<= 1 ms", 1, "%.3f ms", extra("history_block_step_cpu_ms", " (+paint %.2f)"))
    row("History: 10,000 records on screen", "history_blocks_wall_s", "<= 2 s", 2, "%.2f s", "")
    row("Export 10,000 rows: window / raw write", "export_ratio", "<= 2x", 2, "%.2fx", extra("export_ms", " (%.1f") extra("export_raw_ms", "/%.1f ms)"))
    row("  of which reading the 40,000 table cells", "export_table_texts_ms", "-", 1e12, "%.1f ms", "")
    row("Export 10,000 rows from records / raw write", "export_records_ratio", "<= 2x", 2, "%.2fx", extra("export_records_ms", " (%.1f") extra("export_records_raw_ms", "/%.1f ms)"))
    row("Translate BMU workbook: window / LibreOffice", "translate_bmu_ratio", "<= 0.3x", 0.3, "%.2fx", extra("translate_bmu_window_ms", " (%.0f") extra("translate_bmu_office_ms", "/%.0f ms)"))
    row("  same, every row sized at once (before)", "translate_bmu_all_rows_sized_ms", "-", 1e12, "%.0f ms", "")
    row("Translate BMS workbook: window / LibreOffice", "translate_bms_ratio", "<= 0.3x", 0.3, "%.2fx", extra("translate_bms_window_ms", " (%.0f") extra("translate_bms_office_ms", "/%.0f ms)"))
    row("  same, every row sized at once (before)", "translate_bms_all_rows_sized_ms", "-", 1e12, "%.0f ms", "")
    row("Legacy .xls: read / its reader alone", "legacy_ratio", "<= 1.2x", 1.2, "%.2fx", extra("legacy_rows", " (%.0f rows,") extra("legacy_read_ms", " %.0f") extra("legacy_alone_ms", "/%.0f ms)"))
    row("veyra-cli status at 0 ms: wall / floor", "cli_status_ratio", "<= 1.1", 1.1, "%.3f", extra("cli_status_ms", " (%.0f") extra("cli_status_floor_ms", "/%.0f ms)"))
    row("Engine, timers / 50: link signals per second", "engine_events_per_s", "-", 1e12, "%.0f /s", extra("engine_frames_per_s", " (%.0f frames/s)"))
    row("Trends, a day at 1 s: memory of the points", "trend_day_mb", "<= 20 MB", 20, "%.1f MB", extra("trend_day_points", " (%.0f points") extra("trend_day_rss_growth_mb", ", RSS +%.1f MB)"))
    row("Trends, a day: append a point + redraw", "trend_append_redraw_ms", "<= 5 ms", 5, "%.2f ms", "")
    row("Trends: open a day of recording", "trend_open_day_ms", "<= 1 s", 1000, "%.0f ms", extra("trend_open_day_rows", " (%.0f rows)"))
    row("Balance 8 x 32 cells: compute + redraw", "balance_8x32_ms", "<= 20 ms", 20, "%.2f ms", "")
    row("Firmware transfer: link log shown / hidden", "linklog_transfer_ratio", "<= 1.01", 1.01, "%.4f", extra("firmware_shown_wall_s", " (%.2f s shown)"))
    row("Link log: 20,000 entries appended, shown", "linklog_20000_cpu_s", "<= 0.5 s CPU", 0.5, "%.3f s", "")
    row("Service report, 8 BMS: time to write", "report_8_bms_write_s", "<= 2 s", 2, "%.2f s", extra("report_8_bms_kib", " (%.0f KiB)"))
    row("Simulation: link exchanges per CPU second", "dst_exchanges_per_cpu_s", ">= 20,000", -20000, "%.0f /s", "")
    row("Simulation: 256 KiB transfer under faults", "dst_firmware_256k_cpu_ms", "<= 100 ms CPU", 100, "%.1f ms", "")
    row("Serve 100 sites at 10 s: CPU of one core", "serve_cpu_percent", "<= 2 %", 2, "%.2f %%", extra("serve_cpu_per_poll_ms", " (%.2f ms a site-poll)"))
    row("Serve 100 sites: peak RSS of the daemon", "serve_peak_rss_mb", "<= 100 MB", 100, "%.1f MB", extra("serve_sim_peak_rss_mb", " (simulator %.1f MB)"))
    row("Serve: a change to its MQTT message, worst", "serve_change_excess_ms", "<= interval+100 ms", 100, "interval%+.0f ms", extra("serve_change_worst_ms", " (%.0f ms)"))
    row("Fleet inventory 100 sites, 8 jobs / floor", "fleet_inventory_ratio", "<= 1.2", 1.2, "%.2f", extra("fleet_inventory_wall_s", " (%.1f") extra("fleet_inventory_floor_s", "/%.1f s)"))
    row("CPU while connected and idle", "idle_cpu_percent", "<= 1 % of a core", 1, "%.2f %%", extra("idle_cpu_ms", " (%.0f ms") extra("idle_seconds", " in %.0f s)"))
  }' "$results"
[ "$smoke" = 1 ] && echo "smoke run: small sizes, a loaded machine; the figures and the met? column mean nothing here"
# The figures are wall and CPU times: a busy machine stretches them.
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg) ($(nproc) cores)"
if [ "$smoke" = 1 ] && [ "$failed" -gt 0 ]; then
  echo "bench smoke run: $failed benchmark(s) printed no figures" >&2
  exit 1
fi
