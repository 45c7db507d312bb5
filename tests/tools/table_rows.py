"""Helpers of the scripts that read checked-in table rows (tests/tables/read_rows.py of each library): the
failure exit, the cells of a Markdown table row, and the non-empty lines of a rows file."""
import os
import sys


def fail(message):
    sys.stderr.write(message + "\n")
    sys.exit(1)


def cells(line):
    line = line.strip()
    if not (line.startswith("|") and line.endswith("|")):
        fail("not a table row: " + line)
    return [c.strip() for c in line[1:-1].split("|")]


def read_lines(folder, name):
    with open(os.path.join(folder, name), encoding="utf-8") as f:
        return [line for line in f.read().split("\n") if line.strip()]
