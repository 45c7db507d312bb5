#!/usr/bin/python3
"""Compares the method table as the program wrote it (names, members and the mangled type names of the
parameters) with the transcribed fixture, both ways. The mangled names are demangled by c++filt -t and put
into the fixture's notation.

usage: api_table_check.py <dump> <fixture>; exit status 0 when both agree."""
import subprocess
import sys

SCALARS = {
    "unsigned long": "uint64", "unsigned int": "uint32", "unsigned short": "uint16", "int": "int32",
    "long": "int64", "double": "double", "float": "float", "bool": "bool",
    "com::velmora::client::ui::PropertyMap": "PropertyMap",
    "com::velmora::client::ui::VariantType": "VariantType",
    "std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >": "string",
}


def split_args(text):
    """Top-level comma-separated parts of a template argument list."""
    parts, depth, start = [], 0, 0
    for i, c in enumerate(text):
        if c == "<":
            depth += 1
        elif c == ">":
            depth -= 1
        elif c == "," and depth == 0:
            parts.append(text[start:i].strip())
            start = i + 1
    tail = text[start:].strip()
    if tail:
        parts.append(tail)
    return parts


def render(t):
    t = t.strip()
    if t.endswith(" const&"):
        return "const " + render(t[: -len(" const&")]) + "&"
    if t in SCALARS:
        return SCALARS[t]
    if "<" not in t:
        raise ValueError("unknown type " + t)
    head, args = t[: t.index("<")], split_args(t[t.index("<") + 1: t.rindex(">")])
    if head == "std::vector":
        return "list<%s>" % render(args[0])
    if head == "std::chrono::time_point":
        if args == ["std::chrono::_V2::system_clock", "std::chrono::duration<long, std::ratio<1l, 1000000l> >"]:
            return "timestamp"
        raise ValueError("unknown time point " + t)
    for name in ("Callback", "PersistentCallback"):
        if head == "com::velmora::client::ui::" + name:
            return "%s<%s>" % (name, ", ".join(render(a) for a in args))
    raise ValueError("unknown template " + t)


def main(dump_path, fixture_path):
    rows = [line.rstrip("\n").split("\t") for line in open(dump_path, encoding="utf-8") if line.strip()]
    mangled = sorted({m for row in rows for m in row[3:]})
    demangled = subprocess.run(["c++filt", "-t"], input="\n".join(mangled) + "\n", capture_output=True,
                               text=True, check=True).stdout.split("\n")
    names = dict(zip(mangled, demangled))
    program = ["%s|%s|%s|%s" % (r[0], r[1], r[2], ", ".join(render(names[m]) for m in r[3:])) for r in rows]
    fixture = [l.rstrip("\n") for l in open(fixture_path, encoding="utf-8") if l.strip() and not l.startswith("#")]
    ok = True
    for line in sorted(set(program) - set(fixture)):
        print("only in the program:", line)
        ok = False
    for line in sorted(set(fixture) - set(program)):
        print("only in the fixture:", line)
        ok = False
    if program != fixture and ok:
        print("same rows, another order")
        ok = False
    if len(set(program)) != len(program) or len({l.split("|")[1] for l in program}) != len(program):
        print("a name or row occurs twice")
        ok = False
    persistent = [l for l in program if "PersistentCallback" in l]
    if len(persistent) != 9 or any("PersistentCallback" in p for l in persistent for p in split_args(l.split("|")[3])[:-1]):
        print("persistent continuations: expected 9 rows, each with it last:", persistent)
        ok = False
    signatures = {l.split("|")[3] for l in program}
    if len(signatures) != 171:
        print("distinct parameter lists: %d, expected 171" % len(signatures))
        ok = False
    print("rows: %d, distinct parameter lists: %d" % (len(program), len(signatures)))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
