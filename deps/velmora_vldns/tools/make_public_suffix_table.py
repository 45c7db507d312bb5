#!/usr/bin/python3
"""Turns the Public Suffix List into the constant label tree that public_suffix() walks.

Usage: make_public_suffix_table.py <public_suffix_list.dat> <output.cpp>

Only rules of two or more labels go in (both sections; wildcard and exception rules are left out), as a tree
from the top-level label down. Non-ASCII labels are written in their "xn--" Punycode form.

Record layout (the root is the record at offset 0):
  flags   1 byte   bits 0-3 b (child hash table of 2^b buckets, 0 = no children), bits 4-5 hash function,
                   bit 7 last record of its chain
  length  1 byte   label length
  label   length bytes
  table   2^b big-endian 16-bit offsets into the children area (0xFFFF = empty), only when b > 0
The children area of a record begins right behind its table; a bucket's offset names the first record of a
chain of records laid out one after the other.
"""

import sys

EMPTY = 0xFFFF
MASK32 = 0xFFFFFFFF


def hash_label(function, label):
    h = 0
    if function == 0:
        h = 5381
        for c in label:
            h = (h * 33 + c) & MASK32
    elif function == 1:
        h = 2166136261
        for c in label:
            h = ((h ^ c) * 16777619) & MASK32
    elif function == 2:
        for i, c in enumerate(label):
            h = (h * 31 + c + i + 1) & MASK32
    else:
        n = len(label)
        for j in range(n):
            h = (h * 31 + label[n - 1 - j] + j + 1) & MASK32
    return h


def ascii_label(label):
    if all(ord(ch) < 128 for ch in label):
        return label.lower()
    return "xn--" + label.encode("punycode").decode("ascii")


def read_rules(path):
    rules = set()
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if not line or line.startswith("//"):
                continue
            rule = line.split()[0]
            if rule.startswith("!") or "*" in rule:
                continue
            labels = rule.split(".")
            if len(labels) < 2:
                continue
            rules.add(tuple(ascii_label(label) for label in labels))
    return rules


class Node:
    def __init__(self, label):
        self.label = label.encode("ascii")
        self.children = {}
        self.bits = 0
        self.function = 0
        self.table_at = 0  # offset of the record's hash table

    def child(self, label):
        if label not in self.children:
            self.children[label] = Node(label)
        return self.children[label]


def choose_table(node):
    """Bucket count and hash function for the node's children: the shortest longest chain."""
    labels = [c.label for c in node.children.values()]
    if not labels:
        return 0, 0
    least = max(1, (len(labels) - 1).bit_length())
    best = None
    for bits in range(least, min(least + 1, 15) + 1):
        for function in range(4):
            counts = {}
            for label in labels:
                bucket = hash_label(function, label) & ((1 << bits) - 1)
                counts[bucket] = counts.get(bucket, 0) + 1
            key = (max(counts.values()), bits, function)
            if best is None or key < best:
                best = key
    return best[1], best[2]


def build(rules):
    root = Node("")
    for rule in rules:
        node = root
        for label in reversed(rule):
            node = node.child(label)
    out = bytearray()

    def emit(node, last):
        node.bits, node.function = choose_table(node)
        out.append(node.bits | (node.function << 4) | (0x80 if last else 0))
        out.append(len(node.label))
        out.extend(node.label)
        node.table_at = len(out)
        if node.bits:
            out.extend(b"\xff\xff" * (1 << node.bits))

    emit(root, True)
    queue = [root]
    records = 1
    while queue:
        node = queue.pop(0)
        if not node.bits:
            continue
        base = node.table_at + 2 * (1 << node.bits)
        chains = {}
        for child in sorted(node.children.values(), key=lambda c: c.label):
            bucket = hash_label(node.function, child.label) & ((1 << node.bits) - 1)
            chains.setdefault(bucket, []).append(child)
        for bucket in sorted(chains):
            offset = len(out) - base
            if offset >= EMPTY:
                raise SystemExit("public suffix table: offset does not fit 16 bits")
            out[node.table_at + 2 * bucket] = offset >> 8
            out[node.table_at + 2 * bucket + 1] = offset & 0xFF
            chain = chains[bucket]
            for i, child in enumerate(chain):
                emit(child, i == len(chain) - 1)
                records += 1
                queue.append(child)
    return bytes(out), records


def main():
    if len(sys.argv) != 3:
        raise SystemExit(__doc__)
    table, records = build(read_rules(sys.argv[1]))
    lines = []
    for i in range(0, len(table), 20):
        lines.append("    " + ", ".join(str(b) for b in table[i:i + 20]) + ",")
    text = (
        "// Generated at build time from the Public Suffix List; do not edit.\n"
        '#include "velmora_vldns/src/client/impl/public_suffix.h"\n\n'
        "namespace com::velmora::vldns::detail {\n\n"
        f"// {records} records\n"
        f"extern const unsigned char kPublicSuffixTable[{len(table)}] = {{\n" + "\n".join(lines) + "\n};\n"
        f"extern const size_t kPublicSuffixTableSize = {len(table)};\n\n"
        "}  // namespace com::velmora::vldns::detail\n"
    )
    with open(sys.argv[2], "w", encoding="ascii") as f:
        f.write(text)


if __name__ == "__main__":
    main()
