#!/usr/bin/python3
"""Figures of veyra-cli serve and veyra-cli fleet against many sites of one veyra-bmu-sim process and a
real mosquitto broker, all on 127.0.0.1. Prints "BENCH <key> <value>" lines for scripts/bench.sh.

  bench_serve.py CLI SIM serve SITES SECONDS INTERVAL_S CHANGES
      the daemon polls SITES sites every INTERVAL_S for SECONDS after their first publish: its CPU per
      site-poll and as % of one core, its peak RSS; meanwhile CHANGES values are changed on the
      simulator (set on --control-stdin) and the time to each one's MQTT message is taken (the worst
      is reported, as its excess over one interval).
  bench_serve.py CLI SIM fleet SITES JOBS SAMPLES
      fleet inventory of SITES sites with --jobs JOBS, against its floor: the slowest one-time read
      of SAMPLES single sites x SITES / JOBS.
Every wait has a bound; a figure that cannot be measured is not printed.
"""

import json
import os
import random
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request

import paho.mqtt.client as mqtt
from prometheus_client.parser import text_string_to_metric_families

PREFIX = "veyra"


def bench(key, value):
    print(f"BENCH {key} {value:.4f}", flush=True)


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def wait_until(condition, timeout_s, step_s=0.05):
    deadline = time.monotonic() + timeout_s
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(step_s)
    return condition()


def accepts(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=0.2):
            return True
    except OSError:
        return False


class Processes:
    """Children started here, ended (SIGTERM, then SIGKILL) in reverse order."""

    def __init__(self):
        self.children = []

    def start(self, args, **kwargs):
        child = subprocess.Popen(args, **kwargs)
        self.children.append(child)
        return child

    def end(self):
        for child in reversed(self.children):
            if child.poll() is None:
                child.terminate()
                try:
                    child.wait(5)
                except subprocess.TimeoutExpired:
                    child.kill()
                    child.wait(5)


def start_broker(processes, folder):
    port = free_port()
    conf = os.path.join(folder, "mosquitto.conf")
    with open(conf, "w") as f:
        # Run as root, mosquitto would change to its own user.
        import pwd
        f.write(f"user {pwd.getpwuid(os.getuid()).pw_name}\npersistence false\n")
        f.write(f"listener {port} 127.0.0.1\nallow_anonymous true\n")
    processes.start(["mosquitto", "-c", conf], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if not wait_until(lambda: accepts(port), 10):
        sys.exit("mosquitto does not accept connections")
    return port


def start_simulator(processes, sim, sites, options):
    child = processes.start([sim, "--host", "127.0.0.1", "--port", "0", "--sites", str(sites), "--control-stdin"]
                            + options, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1)
    ports = [int(child.stdout.readline()) for _ in range(sites)]
    return child, ports


def control(simulator, line):
    simulator.stdin.write(line + "\n")
    simulator.stdin.flush()
    return simulator.stdout.readline().strip()


def write_sites(folder, broker_port, ports, interval_s, metrics_port=None):
    path = os.path.join(folder, "sites.ini")
    with open(path, "w") as f:
        if broker_port:
            f.write(f"[mqtt]\nhost=127.0.0.1\nport={broker_port}\n")
        if metrics_port:
            f.write(f"[metrics]\nlisten=127.0.0.1:{metrics_port}\n")
        f.write(f"[serve]\ncontrol={os.path.join(folder, 'control.sock')}\n")
        for n, port in enumerate(ports, 1):
            f.write(f"[site/s{n}]\nhost=127.0.0.1\nport={port}\ninterval_s={interval_s}\nbms_every=6\n")
    return path


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def peak_rss_mb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024
    return 0


def polls_total(metrics_port):
    text = urllib.request.urlopen(f"http://127.0.0.1:{metrics_port}/metrics", timeout=10).read().decode()
    total = 0
    for family in text_string_to_metric_families(text):
        if family.name == "veyra_polls":
            total += sum(s.value for s in family.samples if s.name == "veyra_polls_total")
    return total


def serve(cli, sim, sites, seconds, interval_s, changes):
    processes = Processes()
    with tempfile.TemporaryDirectory() as folder:
        try:
            broker_port = start_broker(processes, folder)
            simulator, ports = start_simulator(processes, sim, sites, ["--freeze"])
            bench("serve_sim_peak_rss_mb", peak_rss_mb(simulator.pid))
            metrics_port = free_port()
            sites_file = write_sites(folder, broker_port, ports, interval_s, metrics_port)

            latest = {}  # site -> (arrival wall ms, bmu document)

            def on_message(client, userdata, message):
                site = message.topic.split("/")[1]
                try:
                    latest[site] = (time.time() * 1000, json.loads(message.payload))
                except ValueError:
                    pass

            subscriber = mqtt.Client()
            subscriber.on_message = on_message
            subscriber.connect("127.0.0.1", broker_port)
            subscriber.subscribe(f"{PREFIX}/+/bmu")
            subscriber.loop_start()

            daemon = processes.start([cli, "serve", "--sites", sites_file], stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
            # Warm-up: every site published once.
            if not wait_until(lambda: len(latest) >= sites, 3 * interval_s + 30, 0.2):
                sys.exit(f"only {len(latest)} of {sites} sites published")
            cpu0, polls0, wall0 = cpu_seconds(daemon.pid), polls_total(metrics_port), time.monotonic()

            worst = None
            end = wall0 + seconds
            for i in range(changes):
                if time.monotonic() >= end:
                    break
                # Changes land anywhere in a site's interval.
                time.sleep(random.uniform(0, min(1.0, max(0.0, end - time.monotonic()))))
                site = 1 + (i * 37) % sites
                value = 10 + i % 80
                if latest[f"s{site}"][1].get("soc_percent") == value:
                    value += 1
                answer = control(simulator, f"set {site} 0500 {value:04X}")
                if not answer.startswith("ok "):
                    sys.exit(f"simulator: {answer}")
                changed_ms = int(answer.split()[1])
                arrived = lambda: latest[f"s{site}"][1].get("soc_percent") == value
                if not wait_until(arrived, 2 * interval_s + 5):
                    sys.exit(f"no message for the change on site {site}")
                latency = latest[f"s{site}"][0] - changed_ms
                worst = latency if worst is None else max(worst, latency)
            wait_until(lambda: daemon.poll() is not None, max(0.0, end - time.monotonic()), 0.5)
            if daemon.poll() is not None:
                sys.exit("the daemon ended")

            cpu1, polls1, wall1 = cpu_seconds(daemon.pid), polls_total(metrics_port), time.monotonic()
            polls = polls1 - polls0
            if polls > 0:
                bench("serve_cpu_per_poll_ms", (cpu1 - cpu0) / polls * 1000)
            bench("serve_polls", polls)
            bench("serve_cpu_percent", (cpu1 - cpu0) / (wall1 - wall0) * 100)
            bench("serve_peak_rss_mb", peak_rss_mb(daemon.pid))
            if worst is not None:
                bench("serve_change_worst_ms", worst)
                bench("serve_change_excess_ms", worst - interval_s * 1000)
            subscriber.loop_stop()
        finally:
            processes.end()


def fleet(cli, sim, sites, jobs, samples):
    processes = Processes()
    with tempfile.TemporaryDirectory() as folder:
        try:
            _, ports = start_simulator(processes, sim, sites, ["--freeze"])
            sites_file = write_sites(folder, None, ports, 10)

            def inventory(args):
                start = time.monotonic()
                done = subprocess.run([cli, "--json", "fleet", "inventory", "--sites", sites_file] + args,
                                      stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=1800)
                if done.returncode != 0:
                    sys.exit(f"fleet inventory {' '.join(args)}: exit {done.returncode}: {done.stderr[-400:]}")
                return time.monotonic() - start

            # The slowest one-time read of a single site, spread over the fleet.
            picked = sorted({1 + (i * sites) // samples for i in range(samples)})
            slowest = max(inventory(["--jobs", "1", "--site", f"s{n}"]) for n in picked)
            wall = inventory(["--jobs", str(jobs)])
            floor = slowest * sites / jobs
            bench("fleet_single_read_s", slowest)
            bench("fleet_inventory_wall_s", wall)
            bench("fleet_inventory_floor_s", floor)
            bench("fleet_inventory_ratio", wall / floor)
        finally:
            processes.end()


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    cli, sim, mode, args = sys.argv[1], sys.argv[2], sys.argv[3], [int(a) for a in sys.argv[4:]]
    if mode == "serve" and len(args) == 4:
        serve(cli, sim, *args)
    elif mode == "fleet" and len(args) == 3:
        fleet(cli, sim, *args)
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
