"""The host's layering: front ends over one core, the core over the driver's
public headers.

    check_layering.py [ROOT]

Reads every C and C++ file of host/core and of the front ends (every other
folder of host/ that is not a stand-in for one of the host's libraries) and
fails, naming file and line, where

- a front end includes another front end's header (include/qorpcx/image.h
  is host/image's);
- the core includes a front end's header;
- the core or a front end includes a header of the driver's insides
  (driver/, document/, codec/, io/) instead of include/qorpcx.

An include is taken as the compiler finds it: beside the including file,
then from the top of the tree, then from include/. A name found in none of
them is a system header, unless it names one of the rooms above."""

import os
import re
import sys

# The host's libraries as the driver imports them: any layer may use them.
STAND_INS = ("qortiffn", "qorlocn", "qorramn", "wininet")
DRIVER_INSIDES = ("driver", "document", "codec", "io")
SOURCES = (".c", ".cc", ".cpp", ".cxx", ".h", ".hh", ".hpp")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]')


def rooms(root):
    """host/core and the front ends, as paths from the root."""
    host = os.path.join(root, "host")
    fronts = []
    if os.path.isdir(host):
        for name in sorted(os.listdir(host)):
            if os.path.isdir(os.path.join(host, name)) and name not in STAND_INS + ("core",):
                fronts.append("host/" + name)
    return "host/core", fronts


def resolve(root, including, quote, name):
    """The include's path from the root, as the compiler would find it."""
    places = []
    if quote == '"':
        places.append(os.path.dirname(including))
    places += ["", "include"]
    for place in places:
        path = os.path.normpath(os.path.join(place, name)).replace(os.sep, "/")
        if not path.startswith("../") and os.path.isfile(os.path.join(root, path)):
            return path
    if name.startswith(("./", "../")):
        name = os.path.join(os.path.dirname(including), name)
    return os.path.normpath(name).replace(os.sep, "/")


def room_of(path, core, fronts):
    """The room a header belongs to: a driver inside, the core, a front end."""
    if path.split("/")[0] in DRIVER_INSIDES:
        return "driver"
    if path == "include/qorpcx/image.h":
        return "host/image"
    for room in [core] + fronts:
        if path.startswith(room + "/"):
            return room
    return None


def problem(room, target, core):
    if target == "driver":
        return "includes a header of the driver's insides; use the public ones (qorpcx/*.h)"
    if target is None or target == room:
        return None
    if room == core:
        return "the core includes a header of the front end " + target
    if target != core:
        return "includes a header of another front end, " + target
    return None


def check(root):
    core, fronts = rooms(root)
    found = []
    for room in [core] + fronts:
        for folder, dirs, files in os.walk(os.path.join(root, room)):
            dirs.sort()
            for file in sorted(files):
                if not file.endswith(SOURCES):
                    continue
                path = os.path.relpath(os.path.join(folder, file), root).replace(os.sep, "/")
                with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
                    for number, line in enumerate(f, 1):
                        m = INCLUDE.match(line)
                        if not m:
                            continue
                        target = resolve(root, path, m.group(1), m.group(2))
                        why = problem(room, room_of(target, core, fronts), core)
                        if why:
                            found.append("%s:%d: %s: %s" % (path, number, m.group(2), why))
    return found


def main(argv):
    root = argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
    root = os.path.abspath(root)
    if not os.path.isdir(os.path.join(root, "host", "core")):
        print("check_layering: %s has no host/core" % root, file=sys.stderr)
        return 2
    found = check(root)
    for line in found:
        print(line)
    if found:
        print("check_layering: %d include(s) cross the host's layers" % len(found), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
