#!/usr/bin/env python3
"""Builds the seed corpora of the fuzz targets (tests/fuzz/fuzz_<target>.cpp) from what the project
already has: the simulator's registers, history records and BMS blocks, the sample image generator,
and the workbook fixtures. Committed seeds (tests/fuzz/seeds/<target>/, crash inputs kept as
regression seeds) are copied in as well.

Usage: make_seeds.py SIMULATOR OUTPUT_FOLDER

Each target's input layout is described in its source; the seeds here follow it.
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
FIXTURES = os.path.join(ROOT, "tests", "fixtures")
COMMITTED = os.path.join(HERE, "seeds")
PROFILES = ["hv-kra", "hv-krb", "hv-krc", "lv-pna", "lv-pnb", "lv-pnc"]
# The parts the xlsx target packs, in the order of its NUL-separated pieces.
XLSX_PARTS = ["[Content_Types].xml", "_rels/.rels", "xl/workbook.xml", "xl/_rels/workbook.xml.rels",
              "xl/worksheets/sheet1.xml", "xl/sharedStrings.xml", "xl/styles.xml"]


def crc16(data):
    crc = 0xFFFF
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return bytes([crc & 0xFF, crc >> 8])


def with_crc(frame):
    return frame + crc16(frame)


def read_reply(data):
    return with_crc(bytes([1, 3, len(data)]) + data)


def sim(simulator, *args):
    env = dict(os.environ, ASAN_OPTIONS="detect_leaks=0", QT_QPA_PLATFORM="offscreen")
    return subprocess.run([simulator, *args], check=True, capture_output=True, env=env, timeout=60).stdout


def registers(simulator, profile):
    values = {int(k): v for k, v in json.loads(sim(simulator, "--profile", profile, "--dump-registers")).items()}
    return lambda first, count: b"".join(values.get(a, 0).to_bytes(2, "big") for a in range(first, first + count))


def history(simulator, profile, source, count):
    lines = sim(simulator, "--profile", profile, "--dump-history", f"{source}:{count}").split()
    return [bytes.fromhex(line.decode()) for line in lines]


def u16(n):
    return bytes([n >> 8 & 0xFF, n & 0xFF])


def chunked(stream, sizes):
    """The frames target's layout: a length byte, then that many bytes, over and over."""
    out = bytearray()
    at = 0
    i = 0
    while at < len(stream):
        n = min(sizes[i % len(sizes)], len(stream) - at, 255)
        out += bytes([n]) + stream[at:at + n]
        at += n
        i += 1
    return bytes(out)


def texts(items):
    """Fuzz::Input::texts: a two-byte count, then NUL-terminated UTF-8 texts."""
    return u16(len(items)) + b"".join(t.encode() + b"\0" for t in items)


def main():
    simulator, out = sys.argv[1], sys.argv[2]
    seeds = {}

    def add(target, name, data):
        seeds.setdefault(target, []).append((name, data))

    config_reply = read_reply(bytes([5, 0x23, 1, 1, 0, 0]))
    add("maininfo", "config", bytes([1, 16]) + config_reply)
    for profile in PROFILES:
        reg = registers(simulator, profile)
        first = read_reply(reg(0x0000, 0x66))
        second = read_reply(reg(0x0500, 0x19))
        info = first[:41] + second[3:43]
        high = profile.startswith("hv")
        add("maininfo", profile, bytes([0, 3]) + info)
        add("maininfo", profile + "-config", bytes([0, 7]) + config_reply + info[11:])

        bmu = history(simulator, profile, 0, 20)
        bms = history(simulator, profile, 1, 20)
        add("history", profile + "-bmu", bytes([1 if high else 0]) + b"".join(bmu))
        add("history", profile + "-bms", bytes([0]) + b"".join(bms))
        for record in bmu[:6] + bms[:6]:
            add("logtranslate", f"{profile}-{record.hex()[:16]}", record[:1] + record[7:])
        rows = "".join(f"20{r[1]:02}-{r[2]:02}-{r[3]:02} {r[4]:02}:{r[5]:02}:{r[6]:02}\t{r[0]:02}\tEvents\t"
                       f"{r[7:].hex(' ')}\n" for r in bms)
        add("logtranslate", profile + "-rows", b"\0" + rows.encode())

        block = bytes.fromhex(sim(simulator, "--profile", profile, "--dump-bms", "1").decode().strip())
        add("bmsdata", profile + "-block", bytes([1]) + block)
        pages = bytearray([0])
        for page in range(4):
            payload = block[page * 128:page * 128 + 128].ljust(128, b"\0")
            pages += bytes([0]) + read_reply(u16(page + 1) + payload)
        add("bmsdata", profile + "-pages", bytes(pages))

        # A stream of replies as the gateway passes them, with a stray byte, an exception, a write echo
        # and a frame with a bad CRC among them.
        echo = with_crc(bytes.fromhex("01 10 00 10 00 03"))
        exception = with_crc(bytes.fromhex("01 83 02"))
        history_reply = read_reply(b"".join(bms[:4]))
        bad = bytearray(second)
        bad[-1] ^= 0x55
        stream = first + b"\x01" + second + echo + bytes(bad) + exception + history_reply + config_reply
        add("frames", profile, chunked(stream, [255, 7, 1, 40, 3]))
        add("frames", profile + "-small", chunked(first + second, [1, 2, 3, 5, 8, 13]))

    with tempfile.TemporaryDirectory() as folder:
        images = ["BMU-P3-3.20-A:300", "BMS-P2-1.20-B:129", "BMU-P2-2.9-B:128"]
        tables = ["KRA-3.13", "PNC-1.3"]
        made = subprocess.run(
            [sys.executable, os.path.join(ROOT, "tools", "make-sample-images.py"), folder, "--seed", "7"]
            + [a for i in images for a in ("--image", i)] + [a for t in tables for a in ("--table", t)],
            check=True, capture_output=True, text=True).stdout.split()
        image_names = [n for n in made if "-TAB-" not in n]
        table_names = [n for n in made if "-TAB-" in n]
        for name in image_names:
            with open(os.path.join(folder, name), "rb") as f:
                data = f.read()
            platform = "KRA" if "-P3-" in name else "PNB"
            add("firmware", name, texts(image_names + ["BMS-P3-1.10-A-0000.bin", "x.bin"]) + b"V3.13-A\0" +
                platform.encode() + b"\0" + data)
        for name in table_names:
            with open(os.path.join(folder, name), "rb") as f:
                content = f.read()
            battery = name.split("-")[0]
            add("paramtable", name, texts(table_names + ["KRA-TAB-2-1.10.bin"]) + b"V1.12\0" + battery.encode() +
                b"\0" + content)
        listing = "\n".join(made + ["", "  spaced   name.bin ", "../up.bin", "veyra.ini", "C:evil.bin"]) + "\n"
        add("downloadlist", "list", b"user\0" + texts(made[:2]) + listing.encode())
        add("downloadlist", "crlf", b"\0" + u16(0) + listing.replace("\n", "\r\n").encode())

    # Workbooks: the fixtures as they are, and the xlsx fixtures cut into their parts.
    for name in sorted(os.listdir(FIXTURES)):
        path = os.path.join(FIXTURES, name)
        if not os.path.isfile(path):  # the folders of other tests' golden files
            continue
        with open(path, "rb") as f:
            data = f.read()
        if name.endswith(".xlsx") and data.startswith(b"PK\x03\x04"):
            if len(data) < 64 * 1024:
                add("xlsx", name, data)
            with zipfile.ZipFile(path) as archive:
                names = archive.namelist()
                add("xlsx", name + ".parts",
                    b"\0".join(archive.read(p) if p in names else b"" for p in XLSX_PARTS))
        elif name.endswith(".xls") and len(data) < 256 * 1024:
            add("xls", name, data)
        elif name.endswith(".xlsx"):
            add("text", name, data)
    rows = [["Date Time", "Code", "Description", "Log Data"],
            ["2024-03-01 07:37:00", "02", "事件记录", "00 11 22 33"],
            ["2024-03-01 08:00:00", "101", "Firmware Start to Update", ""]]
    tsv = "".join("\t".join(r) + "\r\n" for r in rows)
    add("text", "export-gb2312", tsv.encode("gb2312"))
    add("text", "utf8-bom", b"\xef\xbb\xbf" + tsv.encode())
    add("text", "utf16-bom", tsv.encode("utf-16"))
    add("text", "csv", "a,b,\"c,d\"\n1,2.5,3\n\"x\"\"y\",,\n".encode())
    add("text", "semicolon", b"1;2;3\n4;5\n")
    sheet = threshold_rows()
    if sheet:
        add("tabletool", "threshold", "\n".join("\t".join(r) for r in sheet).encode())
        add("text", "threshold", "\n".join("\t".join(r) for r in sheet).encode())

    for target, items in seeds.items():
        folder = os.path.join(out, target)
        os.makedirs(folder, exist_ok=True)
        for name, data in items:
            with open(os.path.join(folder, "seed-" + name.replace("/", "_")), "wb") as f:
                f.write(data)
    if os.path.isdir(COMMITTED):
        for target in os.listdir(COMMITTED):
            folder = os.path.join(out, target)
            os.makedirs(folder, exist_ok=True)
            for name in os.listdir(os.path.join(COMMITTED, target)):
                shutil.copy(os.path.join(COMMITTED, target, name), os.path.join(folder, "kept-" + name))
    for target in sorted(os.listdir(out)):
        print(f"{target}: {len(os.listdir(os.path.join(out, target)))} seeds")


def threshold_rows():
    """The threshold table fixture as the sheet reader gives it, cell texts of the used range."""
    try:
        import openpyxl
    except ImportError:
        return None
    sheet = openpyxl.load_workbook(os.path.join(FIXTURES, "openpyxl_threshold_table.xlsx")).worksheets[0]
    rows = []
    for row in sheet.iter_rows(values_only=True):
        rows.append(["" if v is None else str(v) for v in row])
    return rows


if __name__ == "__main__":
    main()
