#!/usr/bin/env python3
"""Makes sample firmware images and parameter tables for the data folder, from our own bytes.

The images are filler (a text header and seeded pseudo-random bytes), never firmware; what matters is
that their names follow the rules the tool checks: TYPE-PLATFORM-MAIN.SUB-SECTION-CRC.bin for images,
TYPE-TAB-SIZECODE-MAIN.SUB.bin for parameter tables (Base64 of the hex text of 534 values and a CRC).

Usage:
  make-sample-images.py FOLDER [--image BMU-P3-3.13-A[:SIZE]]... [--table KRA-3.13]...
                               [--size N] [--seed N] [--demo]

  --image NAME[:SIZE]  one image: type, platform, version and section; SIZE bytes (default --size)
  --table TYPE-M.S     one parameter table of battery type TYPE, version M.S (written into the table)
  --demo               a set for every simulator profile: BMU and BMS images for both sections of
                       both platforms, and a table for each battery type, each newer than what the
                       simulator's profiles run
Prints the file names written, one a line.
"""

import argparse
import base64
import os
import random
import sys

TABLE_VALUES = 534  # 1068 bytes
MAIN_VERSION_VALUE = 528  # low byte is table byte 1057
SUB_VERSION_VALUE = 529  # low byte is table byte 1059
SIZE_CODES = {"PNB": 0, "KRC": 0, "PNC": 1, "KRB": 1, "PNA": 2, "KRA": 2}

DEMO_IMAGES = [
    "BMU-P3-3.20-A", "BMU-P3-3.20-B", "BMS-P3-3.5-A", "BMS-P3-3.5-B",
    "BMU-P2-2.9-A", "BMU-P2-2.9-B", "BMS-P2-1.20-A", "BMS-P2-1.20-B",
]
DEMO_TABLES = ["KRA-3.13", "KRB-2.5", "KRC-2.4", "PNA-1.7", "PNB-2.0", "PNC-1.3"]
DEMO_SIZE = 40001  # odd, so that the last packet carries an odd number of bytes


def crc16_modbus(data):
    crc = 0xFFFF
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc


def crc_text(data):
    """Four upper-case hex digits, low byte first: the order a CRC travels in a frame."""
    crc = crc16_modbus(data)
    return f"{crc & 0xFF:02X}{crc >> 8:02X}"


def filler(label, size, seed):
    rng = random.Random(f"{seed}:{label}")
    header = f"VEYRA SAMPLE IMAGE {label} - not firmware\n".encode("ascii")
    body = bytes(rng.getrandbits(8) for _ in range(max(0, size - len(header))))
    return (header + body)[:size]


def write_image(folder, entry, default_size, seed):
    stem, _, size_text = entry.partition(":")
    fields = stem.split("-")
    if len(fields) != 4 or fields[0] not in ("BMU", "BMS") or fields[3].upper() not in ("A", "B"):
        sys.exit(f"--image wants TYPE-PLATFORM-MAIN.SUB-SECTION such as BMU-P3-3.13-A, not {entry!r}")
    size = int(size_text) if size_text else default_size
    data = filler(stem, size, seed)
    name = f"{stem}-{crc_text(data)}.bin"
    with open(os.path.join(folder, name), "wb") as out:
        out.write(data)
    return name


def table_bytes(battery_type, main, sub, seed):
    rng = random.Random(f"{seed}:{battery_type}-{main}.{sub}")
    values = [rng.randrange(0, 0x10000) for _ in range(TABLE_VALUES)]
    values[MAIN_VERSION_VALUE] = main
    values[SUB_VERSION_VALUE] = sub
    return b"".join(v.to_bytes(2, "big") for v in values)


def write_table(folder, entry, seed):
    battery_type, _, version = entry.partition("-")
    main_text, _, sub_text = version.partition(".")
    if battery_type not in SIZE_CODES or not main_text.isdigit() or not sub_text.isdigit():
        sys.exit(f"--table wants TYPE-MAIN.SUB such as KRA-3.13, not {entry!r}")
    data = table_bytes(battery_type, int(main_text), int(sub_text), seed)
    # As the threshold table tool writes it: each value as four lower-case digits and a blank, then the
    # CRC text; the whole Base64 encoded.
    text = "".join(f"{data[i]:02x}{data[i + 1]:02x} " for i in range(0, len(data), 2)) + crc_text(data)
    name = f"{battery_type}-TAB-{SIZE_CODES[battery_type]}-{version}.bin"
    with open(os.path.join(folder, name), "wb") as out:
        out.write(base64.b64encode(text.encode("latin-1")))
    return name


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("folder")
    parser.add_argument("--image", action="append", default=[])
    parser.add_argument("--table", action="append", default=[])
    parser.add_argument("--size", type=int, default=4096)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--demo", action="store_true")
    args = parser.parse_args()

    os.makedirs(args.folder, exist_ok=True)
    images = list(args.image)
    tables = list(args.table)
    size = args.size
    if args.demo:
        images += [f"{stem}:{DEMO_SIZE}" for stem in DEMO_IMAGES]
        tables += DEMO_TABLES
    for entry in images:
        print(write_image(args.folder, entry, size, args.seed))
    for entry in tables:
        print(write_table(args.folder, entry, args.seed))


if __name__ == "__main__":
    main()
