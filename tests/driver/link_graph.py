#!/usr/bin/python3
"""The driver's translation units call each other without a circle.

usage: link_graph.py NM OBJECT...   (an OBJECT may be a ;-list of them)

Each object's defined and undefined symbols (NM -C) give its calls into the
other objects; a strongly connected set of two or more objects is a circle,
printed with the symbols that close it. Status 1 when there is one.
"""
import collections
import os
import subprocess
import sys


def unit(path):
    name = os.path.basename(path)
    for suffix in (".obj", ".o"):
        if name.endswith(suffix):
            name = name[: -len(suffix)]
    return name[:-4] if name.endswith(".cpp") else name


def symbols(nm, path):
    defined, undefined = set(), set()
    out = subprocess.run([nm, "-C", path], check=True, capture_output=True, text=True).stdout
    for line in out.splitlines():
        # "ADDRESS TYPE NAME", or "  TYPE NAME" for an undefined symbol
        fields = line.split(None, 2) if line[:1] not in (" ", "") else [""] + line.split(None, 1)
        if len(fields) < 3:
            continue
        kind, name = fields[1], fields[2]
        if kind == "U":
            undefined.add(name)
        elif kind in "TDBRG":
            defined.add(name)
    return defined, undefined


def circles(edges):
    """Tarjan's strongly connected components of two or more nodes."""
    index, low, stack, on_stack, found = {}, {}, [], set(), []

    def visit(v):
        index[v] = low[v] = len(index)
        stack.append(v)
        on_stack.add(v)
        for w in sorted(edges[v]):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on_stack:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            component = []
            while True:
                w = stack.pop()
                on_stack.discard(w)
                component.append(w)
                if w == v:
                    break
            if len(component) > 1:
                found.append(sorted(component))

    for v in sorted(edges):
        if v not in index:
            visit(v)
    return found


def main():
    # CMake hands a list of objects over as one argument, split by ";".
    nm, objects = sys.argv[1], [p for a in sys.argv[2:] for p in a.split(";") if p]
    owner, needs = {}, {}
    for path in objects:
        defined, undefined = symbols(nm, path)
        name = unit(path)
        needs[name] = undefined
        for s in defined:
            owner.setdefault(s, name)
    edges = collections.defaultdict(set)
    why = collections.defaultdict(set)
    for name, undefined in needs.items():
        edges[name]
        for s in undefined:
            target = owner.get(s)
            if target is not None and target != name:
                edges[name].add(target)
                why[name, target].add(s)
    if len(needs) < 10:
        print("only %d objects given" % len(needs))
        return 1
    found = circles(edges)
    for component in found:
        print("circle: " + ", ".join(component))
        for a in component:
            for b in sorted(edges[a] & set(component)):
                print("  %s -> %s: %s" % (a, b, ", ".join(sorted(why[a, b]))))
    if not found:
        print("%d objects, no circle" % len(needs))
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
