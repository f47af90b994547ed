#!/usr/bin/env python3
"""Generates the benchmark data.

    make_data.py pdfs FOLDER COUNT MIN_BYTES MAX_BYTES SEED
        COUNT files "Document NNNNN.pdf" with random content, sizes uniform
        in [MIN_BYTES, MAX_BYTES].
    make_data.py manifests SOURCE TARGET ENTRIES SEED
        two XML property lists whose roots are arrays of ENTRIES
        dictionaries of six keys; half of the source's entries are equal to
        entries of the target, the other half are new.
    make_data.py bigfile PATH BYTES SEED
        one file "PATH" of BYTES bytes with random content, written in
        pieces of 64 MiB.
    make_data.py library-manifest FOLDER
        FOLDER/libraryManifest.plist listing the PDFs in FOLDER, one
        dictionary { fileName } per file in byte order of the names, as the
        applications' manifests (and the demo home's) hold them.

The XML is written directly (keys sorted, one tab per level), which is far
quicker than building it through a library for a million entries.
"""
import datetime
import os
import random
import sys

HEADER = ('<?xml version="1.0" encoding="UTF-8"?>\n'
          '<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" '
          '"http://www.apple.com/DTDs/PropertyList-1.0.dtd">\n'
          '<plist version="1.0">\n<array>\n')
FOOTER = '</array>\n</plist>\n'
REFERENCE = datetime.datetime(2001, 1, 1, tzinfo=datetime.timezone.utc)


def make_pdfs(folder, count, low, high, seed):
    rng = random.Random(seed)
    os.makedirs(folder, exist_ok=True)
    for i in range(count):
        size = rng.randint(low, high)
        body = rng.randbytes(size - 16) if size > 16 else b""
        with open(os.path.join(folder, "Document %05d.pdf" % i), "wb") as f:
            f.write(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n"[:16].ljust(16, b"\n"))
            f.write(body)


def make_big_file(path, size, seed):
    rng = random.Random(seed)
    piece = 64 * 1024 * 1024
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    with open(path, "wb") as f:
        header = b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n"[:min(16, size)]
        f.write(header)
        left = size - len(header)
        while left > 0:
            n = min(piece, left)
            f.write(rng.randbytes(n))
            left -= n


def xml_escaped(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def make_library_manifest(folder):
    names = sorted((n for n in os.listdir(folder) if n.endswith(".pdf")),
                   key=lambda n: n.encode("utf-8", "surrogateescape"))
    with open(os.path.join(folder, "libraryManifest.plist"), "w", encoding="utf-8") as f:
        f.write(HEADER)
        for name in names:
            f.write("\t<dict>\n\t\t<key>fileName</key>\n\t\t<string>%s</string>\n\t</dict>\n"
                    % xml_escaped(name))
        f.write(FOOTER)


def entry(i, rng):
    added = REFERENCE + datetime.timedelta(seconds=700000000 + i * 61 + rng.randint(0, 60))
    return ("\t<dict>\n"
            "\t\t<key>addedDate</key>\n\t\t<date>%s</date>\n"
            "\t\t<key>favorite</key>\n\t\t<%s/>\n"
            "\t\t<key>fileName</key>\n\t\t<string>Document %07d.pdf</string>\n"
            "\t\t<key>fileSize</key>\n\t\t<integer>%d</integer>\n"
            "\t\t<key>pageCount</key>\n\t\t<integer>%d</integer>\n"
            "\t\t<key>title</key>\n\t\t<string>Report &amp; notes %d</string>\n"
            "\t</dict>\n") % (added.strftime("%Y-%m-%dT%H:%M:%SZ"),
                              "true" if i % 7 == 0 else "false", i,
                              rng.randint(20480, 1048576), rng.randint(1, 400), i)


def write_manifest(path, indices, seed):
    with open(path, "w", encoding="utf-8") as f:
        f.write(HEADER)
        for i in indices:
            # The same index gives the same entry in both files.
            f.write(entry(i, random.Random(seed * 10000019 + i)))
        f.write(FOOTER)


def make_manifests(source, target, n, seed):
    # Target: entries 0..n-1. Source: every other target entry (n/2 equal
    # ones, spread through the file) and n/2 new ones, interleaved.
    write_manifest(target, range(n), seed)
    half = n // 2
    source_indices = []
    for k in range(n):
        source_indices.append(2 * (k // 2) if k % 2 == 0 else n + k // 2)
    assert sum(1 for i in source_indices if i < n) == half
    write_manifest(source, source_indices, seed)


def main(argv):
    if len(argv) == 7 and argv[1] == "pdfs":
        make_pdfs(argv[2], int(argv[3]), int(argv[4]), int(argv[5]), int(argv[6]))
        return 0
    if len(argv) == 6 and argv[1] == "manifests":
        make_manifests(argv[2], argv[3], int(argv[4]), int(argv[5]))
        return 0
    if len(argv) == 5 and argv[1] == "bigfile":
        make_big_file(argv[2], int(argv[3]), int(argv[4]))
        return 0
    if len(argv) == 3 and argv[1] == "library-manifest":
        make_library_manifest(argv[2])
        return 0
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
