#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause
"""Checks the include order of src/: every #include "folder/file.h" runs from
a folder to one at the same or a lower layer, and no units include each
other in a circle (a unit being a .cpp and its own .h: a.cpp including b.h
while b.cpp includes a.h is a circle, though no file leads back to itself).
Exits 1 naming each offence."""
import pathlib
import re
import sys

# Top to bottom; a folder includes only its own headers and those below it.
LAYERS = ["run", "input", "decode", "tftp", "output", "report", "base"]
RANK = {name: len(LAYERS) - i for i, name in enumerate(LAYERS)}

src = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).parent.parent / "src")
include = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
graph = {}
bad = []
for path in sorted(src.rglob("*.[ch]*")):
    name = path.relative_to(src).as_posix()
    folder = name.split("/")[0]
    if folder not in RANK:
        bad.append(f"{name}: folder {folder} has no layer")
        continue
    deps = include.findall(path.read_text())
    graph[name] = deps
    for dep in deps:
        to = dep.split("/")[0]
        if to not in RANK:
            bad.append(f"{name}: includes {dep}, outside the layers")
        elif RANK[to] > RANK[folder]:
            bad.append(f"{name}: includes {dep}, a higher layer")

# A circle between units: a unit is a header and the source file of the
# same name (either may stand alone), and it depends on every unit whose
# header one of its files includes. Units that reach each other through
# these dependencies form a circle; each circle is named once, by its
# units in order.
def unit(name):
    return name.rsplit(".", 1)[0]

needs = {}
for name, deps in graph.items():
    needs.setdefault(unit(name), set()).update(unit(d) for d in deps if unit(d) != unit(name))

# Tarjan's strongly connected components, iteratively (no recursion limit).
index, low, on_stack, stack, circles = {}, {}, set(), [], []
for root in sorted(needs):
    if root in index:
        continue
    work = [(root, iter(sorted(needs.get(root, ()))))]
    index[root] = low[root] = len(index)
    stack.append(root)
    on_stack.add(root)
    while work:
        node, children = work[-1]
        child = next(children, None)
        if child is not None:
            if child not in index:
                index[child] = low[child] = len(index)
                stack.append(child)
                on_stack.add(child)
                work.append((child, iter(sorted(needs.get(child, ())))))
            elif child in on_stack:
                low[node] = min(low[node], index[child])
            continue
        work.pop()
        if work:
            low[work[-1][0]] = min(low[work[-1][0]], low[node])
        if low[node] == index[node]:
            members = []
            while True:
                member = stack.pop()
                on_stack.discard(member)
                members.append(member)
                if member == node:
                    break
            if len(members) > 1:
                circles.append(sorted(members))

for members in sorted(circles):
    bad.append("circle between units: " + " <-> ".join(members))

for line in bad:
    print(line)
sys.exit(1 if bad else 0)
