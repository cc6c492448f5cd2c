#!/usr/bin/env python3
"""Fails when the project's own units include each other in a circle.

A unit is a header and its source of the same name in one library (a public
header under include/LIB/ and its source under src/ count as one unit). Unit
A depends on unit B when a file of A has #include "..." naming a header of B.
Every group of units that reach each other is printed with the includes that
tie it; the exit status is 1 when there is one, 0 otherwise.

Usage: scripts/include-cycles.py [FOLDER...]
Run from the checkout's root; with folders, only the units under them are
checked (includes are still resolved against the whole tree).
"""
import os
import re
import subprocess
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def unit_of(path):
    """platform/vcl/include/vcl/forms.h and platform/vcl/src/forms.cpp -> platform/vcl/forms."""
    parts = path.split("/")
    if "include" in parts:
        i = parts.index("include")
        del parts[i : i + 2]
    if "src" in parts:
        parts.remove("src")
    return os.path.splitext("/".join(parts))[0]


def main():
    root = "."
    folders = [f.rstrip("/") + "/" for f in sys.argv[1:]]
    files = subprocess.run(
        ["git", "-C", root, "ls-files", "*.cpp", "*.h"],
        check=True, capture_output=True, text=True,
    ).stdout.split()
    headers = [f for f in files if f.endswith(".h")]

    def resolve(source, name):
        # As the compiler would: beside the including file first, then any
        # include root (a header whose path ends with the written name).
        near = os.path.normpath(os.path.join(os.path.dirname(source), name))
        if near in headers:
            return near
        found = [h for h in headers if h == name or h.endswith("/" + name)]
        return found[0] if len(found) == 1 else None

    def checked(path):
        return not folders or any(path.startswith(f) for f in folders)

    edges = {}  # unit -> {unit: [(file, header)]}
    for f in filter(checked, files):
        with open(os.path.join(root, f), encoding="utf-8", errors="replace") as fh:
            text = fh.read()
        a = unit_of(f)
        edges.setdefault(a, {})
        for name in INCLUDE.findall(text):
            h = resolve(f, name)
            if h is None:
                continue
            b = unit_of(h)
            if b != a and checked(h):
                edges[a].setdefault(b, []).append((f, name))

    # Tarjan's strongly connected components, iteratively.
    index, low, on_stack, stack, groups = {}, {}, set(), [], []
    counter = 0
    for start in edges:
        if start in index:
            continue
        work = [(start, iter(edges[start]))]
        index[start] = low[start] = counter
        counter += 1
        stack.append(start)
        on_stack.add(start)
        while work:
            node, it = work[-1]
            nxt = next(it, None)
            if nxt is not None:
                if nxt not in index:
                    index[nxt] = low[nxt] = counter
                    counter += 1
                    stack.append(nxt)
                    on_stack.add(nxt)
                    work.append((nxt, iter(edges.get(nxt, {}))))
                elif nxt in on_stack:
                    low[node] = min(low[node], index[nxt])
                continue
            work.pop()
            if work:
                low[work[-1][0]] = min(low[work[-1][0]], low[node])
            if low[node] == index[node]:
                group = []
                while True:
                    u = stack.pop()
                    on_stack.discard(u)
                    group.append(u)
                    if u == node:
                        break
                if len(group) > 1:
                    groups.append(sorted(group))

    for group in groups:
        print("include cycle among: " + ", ".join(group))
        members = set(group)
        for a in group:
            for b, via in sorted(edges[a].items()):
                if b in members:
                    for f, name in via:
                        print(f"  {f} includes \"{name}\"")
    if groups:
        return 1
    count = sum(1 for f in files if checked(f))
    print(f"no include cycle among the units of {count} C++ files")
    return 0


if __name__ == "__main__":
    sys.exit(main())
