#!/usr/bin/python3
"""Prints, for each run-time type name given one a line on standard input, the declared type it names in
the method fixture's notation (string, uint32, list<T>, Callback<...>, PersistentCallback<...>), as
c++filt -t demangles it."""
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "binding", "tests"))
from api_table_check import render  # noqa: E402

names = [line.rstrip("\n") for line in sys.stdin if line.strip()]
demangled = subprocess.run(["c++filt", "-t"], input="\n".join(names) + "\n", capture_output=True, text=True,
                           check=True).stdout.split("\n")
for name in demangled[: len(names)]:
    print(render(name))
