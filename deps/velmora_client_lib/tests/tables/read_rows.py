"""Reads the checked-in rows of the error-code tables (identifiers by area; codes with name and text), checks
that they are well formed and that both agree on every identifier, and prints what the library must hold,
one fact per line, fields separated by tabs:

  code <code, decimal> <identifier or empty> <text, or empty when the code has none>

Exits with status 1 and a message on standard error when a row is malformed or the tables disagree.
Usage: read_rows.py <folder of the .rows files>
"""
import os
import re
import sys

# The shared row helpers live in tests/tools, four levels above this folder.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..", "tests", "tools"))
from table_rows import cells, fail, read_lines  # noqa: E402


def identifiers(folder):
    out = {}
    for line in read_lines(folder, "error_identifiers.rows"):
        group, pairs = cells(line)
        m = re.fullmatch(r"(\d+) \(0x([0-9a-f]{4})\)", group)
        if not m or int(m.group(1)) != int(m.group(2), 16) or int(m.group(1)) % 256:
            fail("group: " + group)
        base = int(m.group(1))
        for item in pairs.split("; "):
            p = re.fullmatch(r'(\d+) "(ERROR_\w+)"', item)
            if not p:
                fail("identifier pair: " + item)
            code = int(p.group(1))
            if code // 256 != base // 256 or code in out:
                fail("code %d under group %d" % (code, base))
            out[code] = p.group(2)
    return out


def texts(folder):
    out = {}
    last = -1
    for line in read_lines(folder, "error_texts.rows"):
        hexcode, decimal, name, text = cells(line)
        if not re.fullmatch(r"0x[0-9A-F]{4}", hexcode) or int(hexcode, 16) != int(decimal):
            fail("code: " + line)
        code = int(decimal)
        if code <= last:
            fail("codes out of order at " + decimal)
        last = code
        if name == "none":
            name = ""
        elif re.fullmatch(r"`ERROR_\w+`", name):
            name = name[1:-1]
        else:
            fail("name: " + name)
        if text == "no text":
            text = ""
        elif re.fullmatch(r'"[^"\t]+"', text):
            text = text[1:-1]
        else:
            fail("text: " + text)
        out[code] = (name, text)
    return out


def main():
    if len(sys.argv) != 2:
        fail("usage: read_rows.py <folder>")
    folder = sys.argv[1]
    names = identifiers(folder)
    rows = texts(folder)
    named = {code: row[0] for code, row in rows.items() if row[0]}
    if named != names:
        fail("the tables disagree on: %s" % sorted(set(named.items()) ^ set(names.items())))
    for code in sorted(rows):
        name, text = rows[code]
        print("code\t%d\t%s\t%s" % (code, name, text))


main()
