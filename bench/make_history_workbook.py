#!/usr/bin/python3
"""Writes a history log as a workbook with openpyxl, the way a spreadsheet saves an exported log.

    make_history_workbook.py ROWS.tsv OUT.xlsx

ROWS.tsv holds Date&Time, Code, Description and Log Data per line (bench_window rows ...).
"""
import datetime
import sys

import openpyxl

rows_path, out_path = sys.argv[1], sys.argv[2]
wb = openpyxl.Workbook(write_only=True)
ws = wb.create_sheet("History")
ws.append(["Date&Time", "Code", "Description", "Log Data"])
with open(rows_path, encoding="utf-8") as rows:
    for line in rows:
        when, code, text, data = line.rstrip("\n").split("\t")
        try:
            when = datetime.datetime.strptime(when, "%Y-%m-%d %H:%M:%S")
        except ValueError:
            pass
        ws.append([when, int(code) if code.isdigit() and not code.startswith("0") else code, text, data])
wb.save(out_path)
