#!/usr/bin/python3
"""Byte checks of the test voice server for tests in other languages; see vserver/tool.py."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from vserver import tool  # noqa: E402

if __name__ == "__main__":
    tool.main()
