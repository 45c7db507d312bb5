#!/usr/bin/python3
"""Compares the binding object's registry as the program wrote it (each name with the mangled type of the
parameter list its binding converts to) with the transcribed signature tables, both ways: every name of the
fixture is registered with the fixture's parameters, and nothing else is registered.

usage: registry_check.py <dump> <fixture>; exit status 0 when both agree."""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from api_table_check import render, split_args  # noqa: E402


def parameters(function_type):
    """'void (bool, Callback<...>)' -> the rendered parameter list."""
    inner = function_type[function_type.index("(") + 1: function_type.rindex(")")]
    return ", ".join(render(p) for p in split_args(inner))


def main(dump_path, fixture_path):
    rows = [line.rstrip("\n").split("\t") for line in open(dump_path, encoding="utf-8") if line.strip()]
    mangled = sorted({r[1] for r in rows})
    demangled = subprocess.run(["c++filt", "-t"], input="\n".join(mangled) + "\n", capture_output=True,
                               text=True, check=True).stdout.split("\n")
    names = dict(zip(mangled, demangled))
    registry = {r[0]: parameters(names[r[1]]) for r in rows}
    fixture = {}
    for line in open(fixture_path, encoding="utf-8"):
        if line.strip() and not line.startswith("#"):
            _, name, _, params = line.rstrip("\n").split("|")
            fixture[name] = params
    ok = True
    for name in sorted(set(registry) - set(fixture)):
        print("registered but not in the tables:", name, registry[name])
        ok = False
    for name in sorted(set(fixture) - set(registry)):
        print("in the tables but not registered:", name, fixture[name])
        ok = False
    for name in sorted(set(registry) & set(fixture)):
        if registry[name] != fixture[name]:
            print("%s: registered (%s), the tables say (%s)" % (name, registry[name], fixture[name]))
            ok = False
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
