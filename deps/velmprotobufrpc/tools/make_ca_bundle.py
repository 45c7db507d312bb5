#!/usr/bin/python3
"""Writes the C++ source of the built-in trust anchors from a PEM certificate bundle (the distribution's):
every certificate block, in order, as one text. Build tooling; nothing generated is committed."""

import re
import sys


def main(source, target):
    text = open(source, encoding="ascii").read()
    blocks = re.findall(r"-----BEGIN CERTIFICATE-----\r?\n.*?-----END CERTIFICATE-----", text, re.S)
    if not blocks:
        sys.exit("no certificates in " + source)
    pem = "\n".join(block.replace("\r", "") for block in blocks) + "\n"
    lines = ['// Generated from %s (%d certificates); do not edit.' % (source, len(blocks)),
             '#include <string_view>',
             'namespace com::velmora::http_v2 {',
             'extern const std::string_view kBuiltInCaBundle;',
             'namespace {',
             'constexpr char kText[] =']
    lines += ['    "%s\\n"' % line for line in pem.splitlines()]
    lines += [';', '}  // namespace',
              'const std::string_view kBuiltInCaBundle(kText, sizeof(kText) - 1);',
              '}  // namespace com::velmora::http_v2', '']
    with open(target, "w", encoding="ascii") as out:
        out.write("\n".join(lines))


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
