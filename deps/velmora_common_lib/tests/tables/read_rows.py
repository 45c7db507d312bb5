"""Reads the checked-in table rows of the property groups, the permission names and the key-chain error
numbers, checks that they are well formed, and prints what the library must hold, one fact per line:

  property <group> <index> <name> <type> <flags, decimal> <default as the set's text reader writes it>
  permission <id, decimal> <name>
  keychain <status> <error number, decimal>

Fields are separated by tabs. A default taken from the probed bind addresses is printed as @bind. Exits
with status 1 and a message on standard error when a row is malformed.
Usage: read_rows.py <folder of the .rows files>
"""
import os
import re
import struct
import sys

# The shared row helpers live in tests/tools, four levels above this folder.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..", "tests", "tools"))
from table_rows import cells, fail, read_lines  # noqa: E402


GROUPS = ["server_instance", "virtual_server", "channel", "client", "connection"]
TYPES = {"int", "uint", "uint64", "string", "bool", "double"}
ZERO = {"int": "0", "uint": "0", "uint64": "0", "string": "", "bool": "0", "double": "0.0000"}
MAX = {"uint": str(2**32 - 1), "uint64": str(2**64 - 1)}


def single_precision_text(text):
    value = struct.unpack("f", struct.pack("f", float(text)))[0]
    return "%.4f" % value


def default_text(kind, text):
    if text == "—":
        return ZERO[kind]
    if text == "max":
        if kind not in MAX:
            fail("max for type " + kind)
        return MAX[kind]
    if text == "`defaultBindAddresses`":
        return "@bind"
    if kind == "string":
        m = re.fullmatch(r'"([^"]*)"', text)
        if not m:
            fail("string default not quoted: " + text)
        return m.group(1)
    if kind == "bool":
        if text not in ("true", "false"):
            fail("bool default: " + text)
        return "1" if text == "true" else "0"
    if kind == "double":
        return single_precision_text(text)
    value = int(text)
    limits = {"int": (-2**31, 2**31 - 1), "uint": (0, 2**32 - 1), "uint64": (0, 2**64 - 1)}[kind]
    if not limits[0] <= value <= limits[1]:
        fail("default out of range: " + text)
    return str(value)


def properties(folder):
    out = []
    for group in GROUPS:
        names = set()
        for expected_index, line in enumerate(read_lines(folder, group + "_properties.rows")):
            index, name, kind, flags, default = cells(line)
            if int(index) != expected_index:
                fail("%s: index %s where %d was due" % (group, index, expected_index))
            m = re.fullmatch(r"`([a-z0-9_]+)`", name)
            if not m:
                fail("%s: name %s" % (group, name))
            name = m.group(1)
            if name in names:
                fail("%s: name %s twice" % (group, name))
            names.add(name)
            if kind not in TYPES:
                fail("%s: type %s" % (group, kind))
            if not re.fullmatch(r"0x[0-9a-fA-F]+", flags):
                fail("%s: flags %s" % (group, flags))
            out.append("\t".join(["property", group, index, name, kind, str(int(flags, 16)),
                                  default_text(kind, default)]))
    return out


def permissions(folder):
    base = []
    for line in read_lines(folder, "permission_names.rows"):
        m = re.fullmatch(r"- (\d+)-(\d+): (.*)", line.strip())
        if not m:
            fail("permission line: " + line)
        first, last = int(m.group(1)), int(m.group(2))
        names = re.findall(r"`([a-z0-9_]+)`", m.group(3))
        if first != len(base) + 1 or last - first + 1 != len(names):
            fail("permission ids %d-%d do not match %d names after %d" % (first, last, len(names), len(base)))
        base.extend(names)
    if len(base) != 253 or len(set(base)) != 253:
        fail("expected 253 distinct base names, got %d" % len(base))
    out = []
    for i, name in enumerate(base, start=1):
        if not (name.startswith("b_") or name.startswith("i_")):
            fail("base name prefix: " + name)
        out.append("permission\t%d\t%s" % (i, name))
    # Each companion: id with bit 15 set, "i_needed_modify_power_" plus the base name without its prefix.
    for i, name in enumerate(base, start=1):
        out.append("permission\t%d\ti_needed_modify_power_%s" % (0x8000 + i, name[2:]))
    return out


def keychain(folder):
    out = []
    for line in read_lines(folder, "keychain_errors.rows"):
        status, number, name = cells(line)
        if not re.fullmatch(r"`ERROR_\w+`", name):
            fail("error name: " + name)
        out.append("keychain\t%d\t%d" % (int(status), int(number, 0)))
    return out


def main():
    if len(sys.argv) != 2:
        fail("usage: read_rows.py <folder>")
    folder = sys.argv[1]
    for line in properties(folder) + permissions(folder) + keychain(folder):
        print(line)


main()
