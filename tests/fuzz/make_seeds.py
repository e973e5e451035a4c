#!/usr/bin/env python3
"""Builds the seed corpora of the fuzz targets (tests/fuzz/fuzz_<target>.cpp) from what the project
already has: the simulator's registers, history records and BMS blocks, the sample image generator,
and the workbook fixtures. Committed seeds (tests/fuzz/seeds/<target>/, crash inputs kept as
regression seeds) are copied in as well.

Usage: make_seeds.py SIMULATOR OUTPUT_FOLDER [DST]

With DST (tools/dst/veyra-dst), the link's target gets the tapes of seeded simulation sessions: each
replays, under the fuzzer, the session of one seed, from which it goes on to others.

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


# Seeds of the simulation whose sessions become the link target's seeds: as many as give it a start at
# every decision the seeded sessions reach, with the target's own number of steps.
LINK_SESSIONS = range(1, 65)
LINK_STEPS = 12


def main():
    simulator, out = sys.argv[1], sys.argv[2]
    dst = sys.argv[3] if len(sys.argv) > 3 else None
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
    branch_seeds(add)
    if dst:
        with tempfile.TemporaryDirectory() as tmp:
            for seed in LINK_SESSIONS:
                tape = os.path.join(tmp, "tape")
                sim(dst, "--seed", str(seed), "--steps", str(LINK_STEPS), "--tape", tape)
                with open(tape, "rb") as f:
                    add("link", f"session-{seed}", f.read())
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


def xlsx_parts(sheet_data, styles=b"", shared=b"", date1904=False):
    """The NUL-separated parts of a one-sheet workbook, as the xlsx target packs them."""
    ns = b'xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"'
    rel = b'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"'
    pr = b'<workbookPr date1904="1"/>' if date1904 else b""
    parts = {
        "[Content_Types].xml": b'<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/'
                               b'content-types"><Default Extension="xml" ContentType="application/xml"/></Types>',
        "_rels/.rels": b'<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/'
                       b'relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/'
                       b'officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/></Relationships>',
        "xl/workbook.xml": b'<?xml version="1.0"?><workbook ' + ns + b' ' + rel + b'>' + pr +
                           b'<sheets><sheet name="S" sheetId="1" r:id="rId1"/></sheets></workbook>',
        "xl/_rels/workbook.xml.rels": b'<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/'
                                      b'package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.'
                                      b'openxmlformats.org/officeDocument/2006/relationships/worksheet" '
                                      b'Target="worksheets/sheet1.xml"/><Relationship Id="rId2" Type="http://schemas.openxmlformats.org/'
                                      b'officeDocument/2006/relationships/styles" Target="styles.xml"/>'
                                      b'<Relationship Id="rId3" Type="http://schemas.openxmlformats.org/'
                                      b'officeDocument/2006/relationships/sharedStrings" '
                                      b'Target="sharedStrings.xml"/></Relationships>',
        "xl/worksheets/sheet1.xml": b'<?xml version="1.0"?><worksheet ' + ns + b'><sheetData>' + sheet_data +
                                    b'</sheetData></worksheet>',
        "xl/sharedStrings.xml": shared,
        "xl/styles.xml": styles,
    }
    return b"\0".join(parts[p] for p in XLSX_PARTS)


def branch_seeds(add):
    """Inputs for decoder branches the campaign's corpora did not reach (scripts/fuzz.sh --coverage)."""
    ns = b'xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"'
    # Number formats: a custom date, elapsed time, a quote and a bracket left open, escaped letters.
    codes = [b"yyyy-mm-dd", b"[h]:mm", b"&quot;open", b"[Red", b"\\d0", b"General", b"0.00_);[mm]"]
    styles = (b'<?xml version="1.0"?><styleSheet ' + ns + b'><numFmts count="7">' +
              b"".join(b'<numFmt numFmtId="%d" formatCode="%s"/>' % (164 + i, c) for i, c in enumerate(codes)) +
              b'</numFmts><cellXfs count="9"><xf numFmtId="0"/><xf numFmtId="14"/>' +
              b"".join(b'<xf numFmtId="%d"/>' % (164 + i) for i in range(len(codes))) + b'</cellXfs></styleSheet>')
    # Serial dates: day zero, the 29 February 1900 that never was, days before it, a time alone, a
    # year past 9999 (in the 1904 calendar), a negative day; each under every style.
    serials = [b"0.5", b"60", b"59.75", b"1", b"3000000", b"-1", b"45000.999999", b"2958465"]
    cells = b"".join(b'<row r="%d">' % (r + 1) + b"".join(
        b'<c r="%s%d" s="%d"><v>%s</v></c>' % (bytes([65 + s]), r + 1, s, v) for s in range(9)) + b"</row>"
        for r, v in enumerate(serials))
    add("xlsx", "branch-dates", xlsx_parts(cells, styles))
    add("xlsx", "branch-dates-1904", xlsx_parts(cells, styles, date1904=True))
    # ISO dates (cells of type "d"): a time alone, a zone, an offset, a date that is none, a year 0.
    iso = [b"10:20:30", b"2026-12-13T10:20:30Z", b"2026-12-13T10:20:30+02:00", b"2026-13-45", b"0000-01-01T00:00",
           b"T", b"24:00:00"]
    add("xlsx", "branch-iso-dates",
        xlsx_parts(b'<row r="1">' + b"".join(b'<c r="%s1" t="d"><v>%s</v></c>' % (bytes([65 + i]), v)
                                            for i, v in enumerate(iso)) + b"</row>"))
    # The limits: a cell of one character more than a cell may have, a row past a sheet's last, a
    # column past its last.
    add("xlsx", "branch-long-cell",
        xlsx_parts(b'<row r="1"><c r="A1" t="inlineStr"><is><t>' + b"x" * 32768 + b"</t></is></c></row>"))
    add("xlsx", "branch-last-row", xlsx_parts(b'<row r="1048577"><c r="A1048577"><v>1</v></c></row>'))
    add("xlsx", "branch-last-column", xlsx_parts(b'<row r="1"><c r="XFE1"><v>1</v></c></row>'))
    # Rows out of order, and two cells at the far corners of a sheet (a used range too large to hold).
    add("xlsx", "branch-unsorted", xlsx_parts(b'<row r="3"><c r="B3"><v>3</v></c></row><row r="1"><c r="A1"><v>1</v>'
                                              b'</c><c r="C1"><v>2</v></c></row>'))
    add("xlsx", "branch-far-corners", xlsx_parts(b'<row r="1"><c r="A1"><v>1</v></c></row><row r="1048576">'
                                                 b'<c r="XFD1048576"><v>2</v></c></row>'))
    # Markup beside the elements: a comment, CDATA, an instruction and a declaration in the shared strings
    # (where the token guard follows them); a worksheet that is not plain XML, read again the slow way,
    # with a value and an inline text too long for a cell.
    shared = (b'<?xml version="1.0"?><!DOCTYPE sst><sst ' + ns + b'><!-- a comment -- -->'
              b'<?instruction x?><si><t><![CDATA[a]]>b]]&gt;</t></si><si><r><t>c</t></r></si></sst>')
    add("xlsx", "branch-guarded-markup",
        xlsx_parts(b'<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="s"><v>1</v></c></row>', shared=shared))
    add("xlsx", "branch-long-shared-string",
        xlsx_parts(b'<row r="1"><c r="A1" t="s"><v>0</v></c></row>',
                   shared=b'<sst ' + ns + b'><si><t>' + b"x" * 32768 + b"</t></si></sst>"))
    add("xlsx", "branch-slow-long-value",
        xlsx_parts(b'<!-- not plain --><row r="1"><c r="A1"><v>' + b"1" * 32768 + b"</v></c></row>"))
    add("xlsx", "branch-slow-long-inline",
        xlsx_parts(b'<!-- not plain --><row r="1"><c r="A1" t="inlineStr"><is><t>' + b"x" * 32768 +
                   b"</t></is></c></row>"))
    # Text tables at the same limits: a quoted and an unquoted field too long, a row too wide.
    add("text", "branch-long-quoted", b'a\t"' + b"x" * 32768 + b'"\n')
    add("text", "branch-long-field", b"a\t" + b"x" * 32768 + b"\n")
    add("text", "branch-wide-row", b"\t" * 16384 + b"x\n")
    add("text", "branch-quote-in-quoted", b'"a""b"c\t"d\r\n"e"\r')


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
