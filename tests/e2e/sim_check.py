#!/usr/bin/python3
"""Checks the BMU simulator from the outside: an independent Modbus client (pymodbus, RTU framer over
TCP) and raw sockets, the way the gateway link sees it.

Usage: /usr/bin/python3 sim_check.py path/to/veyra-bmu-sim

Exit code 0 when every check passes, 1 on the first failure, 77 when pymodbus is not installed.
"""

import json
import os
import select
import socket
import subprocess
import sys
import tempfile
import time

try:
    from pymodbus.client import ModbusTcpClient
    from pymodbus.transaction import ModbusRtuFramer
except ImportError as error:
    print(f"SKIP: pymodbus is not available ({error}); install python3-pymodbus", flush=True)
    sys.exit(77)

HERE = os.path.dirname(os.path.abspath(__file__))
GATEWAY = os.path.join(HERE, os.pardir, "peers", "pymodbus_gateway.py")
HOST = "127.0.0.1"
START_TIMEOUT_S = 2.0
REPLY_TIMEOUT_S = 2.0
SILENCE_S = 0.4  # how long "no reply" is waited for

MAIN_FIRST = (0x0000, 0x66)
MAIN_SECOND = (0x0500, 0x19)

PROFILES = {
    # name: (high voltage, battery type index, default module byte)
    "hv-kra": (True, 2, 0x15),
    "hv-krb": (True, 1, 0x16),
    "hv-krc": (True, 0, 0x24),
    "lv-pna": (False, 2, 2),
    "lv-pnb": (False, 0, 3),
    "lv-pnc": (False, 1, 1),
}


class CheckFailed(Exception):
    pass


def check(condition, message):
    if not condition:
        raise CheckFailed(message)


def crc16(data):
    crc = 0xFFFF
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc


def with_crc(body):
    crc = crc16(body)
    return bytes(body) + bytes([crc & 0xFF, crc >> 8])


def read_request(first, count):
    return with_crc(bytes([1, 3, first >> 8, first & 0xFF, count >> 8, count & 0xFF]))


def read_reply_length(count):
    return 3 + 2 * count + 2


def hexs(data):
    return " ".join(f"{b:02X}" for b in data)


class Process:
    """A child process whose first stdout line is a port; always reaped. A strict process must end
    with status 0 when terminated (the simulator quits cleanly on SIGTERM, so sanitizers get to report)."""

    def __init__(self, argv, strict=False):
        self.strict = strict
        self.ended = None
        self.proc = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        line = b""
        deadline = time.monotonic() + START_TIMEOUT_S
        while not line.endswith(b"\n") and time.monotonic() < deadline:
            ready, _, _ = select.select([self.proc.stdout], [], [], max(0.0, deadline - time.monotonic()))
            if not ready:
                break
            chunk = os.read(self.proc.stdout.fileno(), 1)
            if not chunk:
                break
            line += chunk
        if not line.strip().isdigit():
            _, errors = self.stop()
            raise CheckFailed(f"{argv[0]} printed no port on its first line (got {line!r}): {errors[-2000:]}")
        self.port = int(line)

    def stop(self):
        """Terminates the process; returns its exit status and what it wrote to stderr (the same answer
        when called again)."""
        if self.ended is not None:
            return self.ended
        if self.proc.poll() is None:
            self.proc.terminate()
        try:
            _, errors = self.proc.communicate(timeout=10)  # a sanitizer's exit report may take a while
        except subprocess.TimeoutExpired:
            self.proc.kill()
            _, errors = self.proc.communicate()
        self.ended = (self.proc.returncode, errors.decode(errors="replace"))
        return self.ended

    def __enter__(self):
        return self

    def __exit__(self, exc_type, *rest):
        status, errors = self.stop()
        if exc_type is None and self.strict and status != 0:
            raise CheckFailed(f"the simulator ended with status {status}: {errors[-4000:]}")


def start_sim(sim, *options):
    return Process([sim, "--port", "0", *options], strict=True)


def dump(sim, *options):
    out = subprocess.run([sim, "--dump-registers", *options], capture_output=True, timeout=10, check=True)
    return {int(k): v for k, v in json.loads(out.stdout).items()}


def connect(port):
    sock = socket.create_connection((HOST, port), timeout=REPLY_TIMEOUT_S)
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return sock


def receive(sock, length, timeout=REPLY_TIMEOUT_S):
    """Collects exactly `length` bytes or fails after `timeout`."""
    data = b""
    deadline = time.monotonic() + timeout
    while len(data) < length:
        left = deadline - time.monotonic()
        check(left > 0, f"timed out with {len(data)} of {length} bytes: {hexs(data)}")
        sock.settimeout(left)
        try:
            chunk = sock.recv(length - len(data))
        except socket.timeout:
            continue
        check(chunk, f"connection closed after {len(data)} of {length} bytes")
        data += chunk
    return data


def reply_or_none(sock, length, wait=SILENCE_S):
    """The reply of `length` bytes, or None when nothing arrives for `wait` seconds."""
    sock.settimeout(wait)
    try:
        first = sock.recv(length)
    except socket.timeout:
        return None
    check(first, "connection closed while waiting")
    return first + receive(sock, length - len(first)) if len(first) < length else first


def drop_patterns(log, request_hex):
    """From a --verbose simulator log: per connection, whether each `request_hex` went unanswered."""
    patterns, pending = [], False
    for line in log.splitlines():
        words = line.split()
        if len(words) == 3 and words[0] == "client" and words[2] == "connected":
            patterns.append([])
        elif line == f"rx {request_hex}":
            pending = True
        elif pending and (line.startswith("tx ") or line.startswith("-- no reply")):
            patterns[-1].append(line.startswith("-- no reply"))
            pending = False
    return patterns


def silent(sock, wait=SILENCE_S):
    """True when nothing arrives for `wait` seconds (and the connection stays open)."""
    sock.settimeout(wait)
    try:
        chunk = sock.recv(512)
    except socket.timeout:
        return True
    check(chunk, "connection closed while waiting")
    return False


def closed_by_peer(sock):
    sock.settimeout(REPLY_TIMEOUT_S)
    try:
        return sock.recv(64) == b""
    except ConnectionResetError:
        return True
    except socket.timeout:
        return False


def registers_of(reply):
    check(reply[0] == 1 and reply[1] == 3, f"not a read reply: {hexs(reply)}")
    check(crc16(reply) == 0, f"bad CRC in {hexs(reply)}")
    return [reply[3 + 2 * i] << 8 | reply[4 + 2 * i] for i in range(reply[2] // 2)]


def expected(registers, first, count):
    return [registers[a] for a in range(first, first + count)]


# --- dump: every profile serves every field ---------------------------------------------------


def check_profiles(sim):
    for name, (high_voltage, battery_type, module_byte) in PROFILES.items():
        regs = dump(sim, "--profile", name)
        check(sorted(regs) == list(range(0, 0x66)) + list(range(0x500, 0x519)),
              f"{name}: dump does not cover exactly 0x0000..0x0065 and 0x0500..0x0518")
        serial = b"".join(bytes([regs[a] >> 8, regs[a] & 0xFF]) for a in range(10))
        check(len(serial.rstrip(b"\0")) == 19 and serial[19] == 0 and serial[:19].isascii(),
              f"{name}: serial number {serial!r} is not 19 ASCII characters")
        if high_voltage:
            check(serial.startswith(b"P03"), f"{name}: serial {serial!r} is not high-voltage")
        else:
            check(serial.startswith(b"P02") or serial.startswith(b"P011"),
                  f"{name}: serial {serial!r} is not low-voltage")
        check(regs[0x10] & 0xFF == module_byte, f"{name}: module byte {regs[0x10] & 0xFF:#x}")
        check(regs[0x11] >> 8 == battery_type, f"{name}: battery type index {regs[0x11] >> 8}")
        check(regs[0x12] & 0xFF == 0, f"{name}: reserved settings byte is not 0")
        for address in (0x0C, 0x0D, 0x0E):
            check(regs[address] >> 8 >= 1, f"{name}: firmware version at {address:#06x} is {regs[address]:#06x}")
        check(regs[0x0F] >> 8 in (0, 1) and regs[0x0F] & 0xFF in (0, 1), f"{name}: running sections")
        check(0 < regs[0x500] <= 100, f"{name}: state of charge {regs[0x500]}")
        vmax, vmin = regs[0x501], regs[0x502]
        check(250 <= vmin <= vmax <= 365, f"{name}: cell voltages {vmin}..{vmax} (0.01 V)")
        current = regs[0x504] - 65536 if regs[0x504] > 32767 else regs[0x504]
        check(current < 0, f"{name}: the frozen start is not charging ({current})")
        cells = regs[0x505] / ((vmax + vmin) / 2)
        check(10 <= cells <= 170, f"{name}: battery voltage {regs[0x505]} does not fit the cells")
        check(abs(regs[0x510] - regs[0x505]) < regs[0x505] * 0.02, f"{name}: output voltage {regs[0x510]}")
        tmax, tmin = regs[0x506], regs[0x507]
        check(tmin <= tmax < 60, f"{name}: temperatures {tmin}..{tmax}")
        check(regs[0x50D] == 0, f"{name}: warnings set by default")
        check(regs[0x50E] >> 8 >= 1, f"{name}: parameter-table version {regs[0x50E]:#06x}")

    regs = dump(sim, "--profile", "hv-krb", "--modules", "7", "--bms", "3", "--warnings", "8001")
    check(regs[0x10] & 0xFF == 0x37, "high voltage: --bms 3 --modules 7 is not module byte 0x37")
    check(regs[0x50D] == 0x8001, "--warnings 8001 is not served in 0x050D")
    regs = dump(sim, "--profile", "lv-pnb", "--bms", "12")
    check(regs[0x10] & 0xFF == 12, "low voltage: --bms 12 is not module byte 12")
    check(dump(sim) == dump(sim, "--profile", "hv-kra"), "the default profile is not hv-kra")
    bad = subprocess.run([sim, "--dump-registers", "--profile", "hv-xyz"], capture_output=True, timeout=10)
    check(bad.returncode != 0, "an unknown profile is accepted")


# --- BMS cells set from the command line ----------------------------------------------------------

# (options, --bms-cells, module, {cell counted over the BMS: mV}): --dump-bms of that module shows exactly
# these values, every other cell as without --bms-cells.
BMS_CELLS = [
    # Cell 150 of a five-module KRA BMS is in the block after the mode word; 0 mV is taken as given.
    (["--bms", "2"], "2:150=3000,2:4=3400,2:1=0", 2, {1: 0, 4: 3400, 150: 3000}),
    # What is set on another module stays there.
    (["--profile", "lv-pnb", "--bms", "3"], "3:15=3500,1:2=3100", 3, {15: 3500}),
]

BAD_BMS_CELLS = ["2:17", "2:17=x", "0:1=3000", "3:1=3000", "1:0=3000", "1:161=3000", "1:5=70000", "1:2:3=4", ""]


def bms_cells(sim, options, module):
    """The cells of a BMS as --dump-bms shows them: the first block's 128, then the upper block's."""
    cells = []
    for part in (str(module), f"{module}:upper"):
        out = subprocess.run([sim, *options, "--dump-bms", part], capture_output=True, timeout=10, check=True)
        block = bytes.fromhex(out.stdout.decode().strip())
        check(len(block) == 420, f"--dump-bms {part}: {len(block)} bytes")
        cells += [block[96 + 2 * i] << 8 | block[97 + 2 * i] for i in range(128)]
    return cells


def changed(before, after):
    return {i + 1: mv for i, (was, mv) in enumerate(zip(before, after)) if was != mv}


def check_bms_cells(sim):
    for options, value, module, wanted in BMS_CELLS:
        plain = bms_cells(sim, options, module)
        cells = bms_cells(sim, options + ["--bms-cells", value], module)
        check(changed(plain, cells) == {c: mv for c, mv in wanted.items() if plain[c - 1] != mv},
              f"--bms-cells {value}: BMS {module} changed {changed(plain, cells)}, not {wanted}")

    # The standing over-voltage cell of module 2 gives way as well.
    plain = bms_cells(sim, ["--profile", "hv-krb", "--bms", "2"], 2)
    check(3655 in plain, "module 2 has no standing over-voltage cell")
    over = plain.index(3655) + 1
    cells = bms_cells(sim, ["--profile", "hv-krb", "--bms", "2", "--bms-cells", f"2:{over}=3300"], 2)
    check(changed(plain, cells) == {over: 3300}, f"--bms-cells 2:{over}=3300 left {changed(plain, cells)}")

    # --imbalanced: cell 5 of BMS 1 160 mV below the resting level, cell 11 40 mV above it.
    plain = bms_cells(sim, ["--bms", "2"], 1)
    cells = bms_cells(sim, ["--bms", "2", "--imbalanced"], 1)
    check(set(changed(plain, cells)) <= {5, 11} and cells[10] - cells[4] == 200,
          f"--imbalanced changed {changed(plain, cells)}")
    resting = sorted(cells[:32])[16]
    check(abs(cells[4] + 160 - resting) <= 6, f"--imbalanced: cell 5 {cells[4]} mV, resting level {resting} mV")
    check(bms_cells(sim, ["--bms", "2", "--imbalanced"], 2) == bms_cells(sim, ["--bms", "2"], 2),
          "--imbalanced changed BMS 2")

    for value in BAD_BMS_CELLS:
        bad = subprocess.run([sim, "--bms", "2", "--bms-cells", value, "--dump-bms", "1"], capture_output=True,
                             timeout=10)
        check(bad.returncode == 2 and b"--bms-cells wants MODULE:CELL=MV" in bad.stderr,
              f"--bms-cells {value!r}: status {bad.returncode}, {bad.stderr!r}")


# --- pymodbus client ---------------------------------------------------------------------------


def check_with_pymodbus(port, regs):
    client = ModbusTcpClient(HOST, port=port, framer=ModbusRtuFramer, timeout=REPLY_TIMEOUT_S, retries=0)
    check(client.connect(), "pymodbus cannot connect")
    try:
        for first, count in (MAIN_FIRST, MAIN_SECOND):
            reply = client.read_holding_registers(first, count, slave=1)
            check(not reply.isError(), f"read {first:#06x} x {count:#x} failed: {reply}")
            check(len(reply.registers) == count, f"read {first:#06x}: {len(reply.registers)} registers")
            check(reply.registers == expected(regs, first, count), f"read {first:#06x}: values differ from the dump")

        values = [0x0E03, 0x0001, 0x0100]
        echo = client.write_registers(0x0010, values, slave=1)
        check(not echo.isError(), f"write 0x0010 failed: {echo}")
        check((echo.address, echo.count) == (0x0010, 3), f"write echo {echo.address:#x} x {echo.count}")
        back = client.read_holding_registers(0x0010, 3, slave=1)
        check(not back.isError() and back.registers == values, "settings did not change after the write")
        whole = client.read_holding_registers(*MAIN_FIRST, slave=1)
        check(whole.registers[0x10:0x13] == values, "the main-information read does not show the new settings")

        for first, count in ((0x0200, 1), (0x0060, 0x10), (0x0519, 1), (0x04FF, 2)):
            reply = client.read_holding_registers(first, count, slave=1)
            check(reply.isError() and reply.exception_code == 2,
                  f"read {first:#06x} x {count}: expected exception 2, got {reply}")
        reply = client.write_registers(0x0000, [0x4141], slave=1)
        check(reply.isError() and reply.exception_code == 2, f"write to the serial number: {reply}")
        check(client.read_holding_registers(0x0000, 1, slave=1).registers == [regs[0]],
              "a refused write changed the serial number")
    finally:
        client.close()


# --- raw sockets ------------------------------------------------------------------------------


def check_raw_framing(port, regs):
    request = read_request(0x0500, 0x19)
    good = expected(regs, 0x0500, 0x19)
    with connect(port) as sock:
        bad = bytearray(request)
        bad[-1] ^= 0x01
        sock.sendall(bad)
        check(silent(sock), "a request with a bad CRC was answered")

        for byte in request:  # one byte per segment
            sock.sendall(bytes([byte]))
            time.sleep(0.003)
        check(registers_of(receive(sock, read_reply_length(0x19))) == good, "byte-by-byte request")

        sock.sendall(read_request(0x0500, 0x19) + read_request(0x0010, 3))
        cut = read_reply_length(0x19)
        both = receive(sock, cut + read_reply_length(3))
        check(registers_of(both[:cut]) == good, "first of two glued requests")
        check(registers_of(both[cut:]) == [regs[0x10], regs[0x11], regs[0x12]], "second of two glued requests")

        # Line noise, a damaged frame and a frame start cut short before a good request.
        noise = b"\x00\xff\x05" + bytes(bad) + b"\x01\x03" + request
        sock.sendall(noise)
        check(registers_of(receive(sock, read_reply_length(0x19))) == good, "request behind line noise")
        check(silent(sock, 0.2), "line noise produced an extra reply")

        sock.sendall(with_crc(bytes([1, 3, 0x02, 0x00, 0, 1])))
        check(receive(sock, 5) == with_crc(bytes([1, 0x83, 2])), "exception reply bytes")
        sock.sendall(with_crc(bytes([1, 0x10, 0x05, 0x00, 0, 1, 2, 0, 1])))
        check(receive(sock, 5) == with_crc(bytes([1, 0x90, 2])), "write exception reply bytes")
        sock.sendall(with_crc(bytes([1, 3, 0, 0, 0, 0])))
        check(receive(sock, 5) == with_crc(bytes([1, 0x83, 3])), "a read of 0 registers is not exception 3")


def check_one_client(port):
    with connect(port) as first:
        first.sendall(read_request(0x0010, 3))
        receive(first, read_reply_length(3))
        with connect(port) as second:
            check(closed_by_peer(second), "a second client was not closed")
        first.sendall(read_request(0x0010, 3))
        receive(first, read_reply_length(3))
    deadline = time.monotonic() + REPLY_TIMEOUT_S
    while True:  # the next client is taken once the first one has gone
        with connect(port) as again:
            again.sendall(read_request(0x0010, 3))
            try:
                receive(again, read_reply_length(3), timeout=0.3)
                return
            except CheckFailed:
                check(time.monotonic() < deadline, "no client accepted after the first one left")


def check_frozen(port, regs):
    with connect(port) as sock:
        sock.sendall(read_request(*MAIN_SECOND))
        check(registers_of(receive(sock, read_reply_length(0x19))) == expected(regs, *MAIN_SECOND),
              "--freeze changed the live values")


# --- faults -------------------------------------------------------------------------------------


def check_drift(sim):
    with start_sim(sim, "--profile", "lv-pnc") as proc, connect(proc.port) as sock:
        sock.sendall(read_request(*MAIN_SECOND))
        before = registers_of(receive(sock, read_reply_length(0x19)))
        # The values move once a second; a loaded machine may hold the simulator's tick back a while.
        after = before
        for _ in range(5):
            time.sleep(1.3)
            sock.sendall(read_request(*MAIN_SECOND))
            after = registers_of(receive(sock, read_reply_length(0x19)))
            if after != before:
                break
        check(before != after, "without --freeze the live values do not move")


def check_faults(sim):
    request = read_request(0x0010, 3)
    length = read_reply_length(3)

    with start_sim(sim, "--freeze", "--corrupt", "1") as proc, connect(proc.port) as sock:
        sock.sendall(request)
        reply = receive(sock, length)
        check(crc16(reply) != 0 and crc16(reply[:-2] + with_crc(reply[:-2])[-2:]) == 0, "--corrupt 1")

    with start_sim(sim, "--freeze", "--drop", "1") as proc, connect(proc.port) as sock:
        sock.sendall(request)
        check(silent(sock), "--drop 1 still replied")

    with start_sim(sim, "--freeze", "--split-bytes") as proc, connect(proc.port) as sock:
        sock.sendall(read_request(*MAIN_FIRST))
        check(len(registers_of(receive(sock, read_reply_length(0x66)))) == 0x66, "--split-bytes reply")

    with start_sim(sim, "--freeze", "--split", "--latency", "50") as proc, connect(proc.port) as sock:
        for _ in range(5):
            sock.sendall(read_request(*MAIN_FIRST))
            check(len(registers_of(receive(sock, read_reply_length(0x66)))) == 0x66, "--split reply")

    with start_sim(sim, "--freeze", "--merge") as proc, connect(proc.port) as sock:
        sock.sendall(request)
        check(silent(sock, 0.1), "--merge sent the first reply at once")
        sock.sendall(read_request(0x0500, 1))
        # Glued to the next reply, in request order (a generous timeout: a loaded machine is slow).
        both = receive(sock, length + read_reply_length(1), timeout=2.0)
        registers_of(both[:length])
        registers_of(both[length:])
        sock.sendall(request)  # alone: flushed after the hold time, never lost
        registers_of(receive(sock, length))

    with start_sim(sim, "--freeze", "--disconnect-after", "2") as proc, connect(proc.port) as sock:
        for _ in range(2):
            sock.sendall(request)
            receive(sock, length)
        check(closed_by_peer(sock), "--disconnect-after 2 kept the connection")

    # The same seed gives the same drops on every connection. Which replies were dropped is read from
    # the simulator's log, not guessed from how long a reply took; the wire must agree with the log.
    with start_sim(sim, "--freeze", "--drop", "0.5", "--seed", "7", "--verbose") as proc:
        received = []
        for _ in range(2):
            with connect(proc.port) as sock:
                replies = 0
                for _ in range(8):
                    sock.sendall(request)
                    # Paces the requests; a reply later than this is counted below.
                    replies += reply_or_none(sock, length, 0.05) is not None
                while reply_or_none(sock, length, REPLY_TIMEOUT_S) is not None:
                    replies += 1
                received.append(replies)
        _, log = proc.stop()
    patterns = drop_patterns(log, hexs(request))
    check(len(patterns) == 2 and all(len(p) == 8 for p in patterns), f"--seed 7: the log holds {patterns}")
    check(patterns[0] == patterns[1], f"--seed 7 drops differently: {patterns}")
    check(received == [p.count(False) for p in patterns], f"--seed 7: {received} replies for {patterns}")
    check(any(patterns[0]) and not all(patterns[0]), f"--drop 0.5 dropped {patterns[0]}")


def check_gateway_peer(regs):
    with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as file:
        json.dump({str(a): v for a, v in regs.items()}, file)
    try:
        with Process(["/usr/bin/python3", GATEWAY, file.name]) as peer, connect(peer.port) as sock:
            sock.sendall(read_request(*MAIN_FIRST))
            check(registers_of(receive(sock, read_reply_length(0x66))) == expected(regs, *MAIN_FIRST),
                  "the pymodbus gateway peer serves other values than the dump")
    finally:
        os.unlink(file.name)


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    sim = sys.argv[1]
    try:
        check_profiles(sim)
        check_bms_cells(sim)
        regs = dump(sim, "--freeze")
        with start_sim(sim, "--freeze") as proc:
            check_raw_framing(proc.port, regs)
            check_with_pymodbus(proc.port, regs)
            check_one_client(proc.port)
            time.sleep(1.2)  # past a drift tick, if there were one
            check_frozen(proc.port, regs)
        check_drift(sim)
        check_faults(sim)
        check_gateway_peer(regs)
    except (CheckFailed, OSError, subprocess.SubprocessError) as failure:
        print(f"FAIL: {failure}", flush=True)
        return 1
    print("sim_check: all checks passed", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
