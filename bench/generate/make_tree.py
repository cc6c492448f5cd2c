#!/usr/bin/python3
"""Writes a tree of test files and a generator script that packs all of them.

    make_tree.py DIR COUNT SIZE [COUNT SIZE ...]

DIR/tree/fNNNN.bin: COUNT files of SIZE bytes of mixed data (text lines with
blocks of pseudo-random bytes between them; deflates to roughly 40 %), the same
bytes on every run; further COUNT SIZE pairs add more files, numbered on.
DIR/tree.gen: a script with one file line per file.
"""
import os
import sys


def mixed_bytes(n, seed):
    out = bytearray()
    x = (seed * 2654435761 + 1) & 0xFFFFFFFF
    block = seed
    while len(out) < n:
        if block % 3 == 2:
            chunk = bytearray(512)
            for i in range(512):
                x ^= (x << 13) & 0xFFFFFFFF
                x ^= x >> 17
                x ^= (x << 5) & 0xFFFFFFFF
                chunk[i] = x >> 24
            out += chunk
        else:
            out += b"line %d: the quick brown fox jumps over the lazy dog\n" % block
        block += 1
    return bytes(out[:n])


def main():
    root, groups = sys.argv[1], sys.argv[2:]
    tree = os.path.join(root, "tree")
    os.makedirs(tree, exist_ok=True)
    lines = ["def(title, Benchmark tree)", "req(dst)", "dir(<dst>\\files)"]
    number = 0
    for count, size in zip(groups[0::2], groups[1::2]):
        count, size = int(count), int(size)
        # One pattern, shifted per file: cheap to make even for 100 MiB.
        pattern = mixed_bytes(size + 4096, 7)
        for i in range(count):
            name = "f%04d.bin" % number
            number += 1
            shift = (i * 97) % 4096
            with open(os.path.join(tree, name), "wb") as f:
                f.write(pattern[shift:shift + size])
            lines.append("file(tree/%s, <dst>\\files\\%s)" % (name, name))
    with open(os.path.join(root, "tree.gen"), "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
