#!/usr/bin/python3
"""Writes the input of one large case: source files and a generator script.

    make_case.py lines DIR COUNT     a script of COUNT lines (dir, key, val, def,
                                     comment and file lines; one file line per
                                     100 lines, each with a small file; values
                                     refer to the latest definition)
    make_case.py files DIR COUNT     COUNT small files in 100 directories
    make_case.py big DIR SIZE KIND   one file of SIZE bytes; KIND random
                                     (incompressible) or text (compressible)

DIR/case.gen is the script; the sources are below DIR/src. The same bytes on
every run except for random data, which comes from the system's generator.
"""
import os
import sys


def small_file(path, i):
    with open(path, "wb") as f:
        f.write((b"file %d: the quick brown fox jumps over the lazy dog\n" % i) * (1 + i % 40))


def lines_case(root, count):
    src = os.path.join(root, "src")
    os.makedirs(src, exist_ok=True)
    out = ["def(title, Large script)", "req(dst)", "dir(<dst>\\d0)", "key(Software\\Large)"]
    i = 0
    while len(out) < count:
        kind = i % 10
        if kind == 0:
            out.append("dir(<dst>\\d%d)" % (i // 10))
        elif kind == 1:
            out.append("key(Software\\Large\\K%d)" % i)
        elif kind in (2, 3, 4):
            out.append("val(Software\\Large\\K%d\\\\v%d, <dst>\\d%d\\value %d)"
                       % (i - kind + 1, kind, i // 10, i))
        elif kind == 5:
            out.append("def(n%d, value %d)" % (i, i))
        elif kind == 6:
            out.append("%%%% comment %d" % i)
        elif kind == 7 and i % 100 == 7:
            # Installed below out/ as it lies below src/.
            sub = "d%d" % (i // 10)
            os.makedirs(os.path.join(src, sub), exist_ok=True)
            name = "f%d.txt" % i
            small_file(os.path.join(src, sub, name), i)
            out.append("file(src/%s/%s, <dst>\\%s\\%s)" % (sub, name, sub, name))
        else:
            # The latest definition: found last in a table searched from the start.
            out.append("val(Software\\Large\\\\top%d, <title> <n%d>)" % (i % 1000, i - kind + 5))
        i += 1
    write_script(root, out[:count])


def files_case(root, count):
    out = ["def(title, Many files)", "req(dst)"]
    for d in range(100):
        os.makedirs(os.path.join(root, "src", "d%02d" % d), exist_ok=True)
        out.append("dir(<dst>\\d%02d)" % d)
    for i in range(count):
        name = "d%02d/f%05d.txt" % (i % 100, i)
        small_file(os.path.join(root, "src", name), i)
        out.append("file(src/%s, <dst>\\%s)" % (name, name.replace("/", "\\")))
    write_script(root, out)


def big_case(root, size, kind):
    src = os.path.join(root, "src")
    os.makedirs(src, exist_ok=True)
    chunk = 1 << 20
    with open(os.path.join(src, "big.bin"), "wb") as f:
        if kind == "random":
            with open("/dev/urandom", "rb") as rnd:
                left = size
                while left > 0:
                    f.write(rnd.read(min(chunk, left)))
                    left -= min(chunk, left)
        else:
            text = b"".join(b"line %d: the quick brown fox jumps over the lazy dog\n" % i
                            for i in range(20000))
            left = size
            while left > 0:
                f.write(text[:min(len(text), left)])
                left -= min(len(text), left)
    write_script(root, ["def(title, One big file)", "req(dst)",
                        "file(src/big.bin, <dst>\\big.bin)"])


def write_script(root, lines):
    with open(os.path.join(root, "case.gen"), "w") as f:
        f.write("\n".join(lines) + "\n")


def main():
    what, root = sys.argv[1], sys.argv[2]
    if what == "lines":
        lines_case(root, int(sys.argv[3]))
    elif what == "files":
        files_case(root, int(sys.argv[3]))
    elif what == "big":
        big_case(root, int(sys.argv[3]), sys.argv[4])
    else:
        sys.exit("unknown case " + what)


if __name__ == "__main__":
    main()
