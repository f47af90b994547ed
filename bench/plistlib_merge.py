#!/usr/bin/env python3
"""The manifest merge done with Python's plistlib, for comparison.

    plistlib_merge.py SOURCE_INDEX TARGET_INDEX

Reads both XML property lists (root: an array), keeps the target's elements
in order, appends the source's elements that are not there yet (each value
once, at its first position; equality by value, dictionaries whatever their
key order), and replaces the target with the merged list as XML: temporary
file, fsync, rename, as the assistant does.
"""
import datetime
import os
import plistlib
import sys


def frozen(value):
    """A hashable stand-in for a property-list value, equal when the values are."""
    if isinstance(value, dict):
        return ("dict", tuple(sorted((k, frozen(v)) for k, v in value.items())))
    if isinstance(value, list):
        return ("array", tuple(frozen(v) for v in value))
    if isinstance(value, bool):
        return ("bool", value)  # before int: True == 1 in Python
    if isinstance(value, int):
        return ("int", value)
    if isinstance(value, float):
        return ("real", value)
    if isinstance(value, datetime.datetime):
        return ("date", value)
    if isinstance(value, (bytes, bytearray)):
        return ("data", bytes(value))
    return (type(value).__name__, value)


def main(argv):
    if len(argv) != 3:
        sys.stderr.write("usage: plistlib_merge.py SOURCE_INDEX TARGET_INDEX\n")
        return 2
    source_path, target_path = argv[1], argv[2]
    with open(source_path, "rb") as f:
        source = plistlib.load(f)
    with open(target_path, "rb") as f:
        target = plistlib.load(f)
    merged = []
    seen = set()
    for element in target + source:
        key = frozen(element)
        if key not in seen:
            seen.add(key)
            merged.append(element)
    temporary = os.path.join(os.path.dirname(os.path.abspath(target_path)),
                             ".plistlib-merge.partial")
    with open(temporary, "wb") as f:
        plistlib.dump(merged, f, fmt=plistlib.FMT_XML, sort_keys=True)
        f.flush()
        os.fsync(f.fileno())
    os.replace(temporary, target_path)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
