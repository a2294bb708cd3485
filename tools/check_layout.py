#!/usr/bin/env python3
"""Fails when the source tree leaves its layout.

check_layout.py SRC_DIR: a file that includes a folder on a higher floor than its own, a header
that only its own folder may include (<sqlite3.h> outside db/), a domain file that includes
http/ (the form reader and the answer writer are the edge's), a file name that stands in
two folders (a platform interface's `<name>.h`, its `<name>.cpp` and its
`<name>_posix.cpp` / `<name>_win32.cpp` count as one name), or folders outside the domain that
include each other, directly or round a circle (a file directly in SRC_DIR, the program's entry
or its host, stands alone by its name). Every include form counts: a quoted path from SRC_DIR,
a quoted path beside the including file or relative to it ("../http/params.h"), and a path in
angle brackets that names a file of SRC_DIR (<http/params.h>).

Floors, bottom to top: the base and leaf libraries; platform and the database wrapper; the
card-machine protocol, the network streams and the HTTP primitives; the domain folders; the
schema; the route handlers; the console pages; the router and server; the program (cli and the
files directly in src/).
A folder not named here is a domain folder.

check_layout.py --domain SRC_DIR EXCEPTIONS: the order inside the domain floor. Its folders stand
in three groups, records, then processes, then views and outside links; a folder includes only
its own group or a lower one, and no two domain folders (attendance's sub-folders, and the files
directly in attendance/, counted as folders of their own) include each other, directly or round
a circle, counting every include line. No domain folder holds more than MAX_FILES files. A domain
folder not named in GROUPS is a view. EXCEPTIONS lists the include lines that still reach a
higher group, one "FILE HEADER" a line (FILE relative to SRC_DIR, HEADER as included), or
"FOLDER/" for a folder still over MAX_FILES; a listed line still counts for the circles. The
list only shrinks, and a line that no longer breaks the order fails until it is taken off.
"""
import os
import re
import sys

FLOORS = {
    "base": 1, "crypto": 1, "text": 1, "zip": 1, "xlsx": 1,
    "platform": 2, "db": 2,
    "protocol": 3, "http": 3, "net": 3,
    "schema": 5,
    "api": 6,
    "console": 7,
    "router": 8, "server": 8,
    "cli": 9, ".": 9,
}
DOMAIN = 4
GROUPS = {
    "records": (1, ["people", "devices", "timezones", "access", "auth", "lift", "punches", "workers"]),
    "processes": (2, ["event", "jobs", "fingerprints", "attendance", "payroll", "payroll_derive", "payroll_runs",
                      "members"]),
}
VIEWS = ("views", 3)
# Folders whose sub-folders are ordered as domain folders of their own.
SPLIT = {"attendance"}
MAX_FILES = 80
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
SYSTEM_INCLUDE = re.compile(r'^\s*#\s*include\s+<([^>]+)>')
# Headers that only one folder may include: the database library is reached through db/'s wrapper.
OWNED = {"sqlite3.h": ("db",)}
# Folders that the domain may not include though they stand below it: the form reader and the
# answer writer belong to the edge, which reads a form into the domain's typed request and writes
# its record or refusal.
EDGE_ONLY = ("http",)
SOURCES = (".h", ".cpp", ".inc")


def floor(folder):
    return FLOORS.get(folder, DOMAIN)


def folder_of(relative):
    return relative.split("/", 1)[0] if "/" in relative else "."


def stem(name):
    base = name.rsplit(".", 1)[0]
    for suffix in ("_posix", "_win32"):
        if base.endswith(suffix):
            return base[: -len(suffix)]
    return base


def resolve(src, relative, header, angled):
    """The file of src an include line names, relative to src, or None for a header of the
    system or a library. A quoted name is looked up beside the including file first, then from
    src; a name in angle brackets counts when it names a file of one of src's folders."""
    if angled:
        first = header.split("/", 1)[0]
        if "/" in header and os.path.isdir(os.path.join(src, first)) and os.path.isfile(os.path.join(src, header)):
            return os.path.normpath(header)
        return None
    beside = os.path.normpath(os.path.join(os.path.dirname(relative), header))
    if not beside.startswith("..") and os.path.isfile(os.path.join(src, beside)):
        return beside
    if os.path.isfile(os.path.join(src, header)) or "/" in header and not header.startswith("."):
        return os.path.normpath(header)
    return None  # a file the build generates


def includes(src):
    """Every include of a source under src that names a file of src, quoted, relative or in
    angle brackets, as (file relative to src, line number, header as written, the file it names
    relative to src)."""
    found = []
    for root, _, names in os.walk(src):
        for name in sorted(names):
            if not name.endswith(SOURCES):
                continue
            path = os.path.join(root, name)
            relative = os.path.relpath(path, src)
            with open(path, encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    quoted, angled = INCLUDE.match(line), SYSTEM_INCLUDE.match(line)
                    m = quoted or angled
                    if not m:
                        continue
                    target = resolve(src, relative, m.group(1), angled is not None)
                    if target is not None:
                        found.append((relative, number, m.group(1), target))
    return found


def system_includes(src):
    """Every angle-bracket include under src, as (file relative to src, line number, header)."""
    found = []
    for root, _, names in os.walk(src):
        for name in sorted(names):
            if name.endswith(SOURCES):
                path = os.path.join(root, name)
                with open(path, encoding="utf-8", errors="replace") as f:
                    for number, line in enumerate(f, 1):
                        m = SYSTEM_INCLUDE.match(line)
                        if m:
                            found.append((os.path.relpath(path, src), number, m.group(1)))
    return found


def check_floors(src):
    faults = []
    homes = {}
    for root, _, names in os.walk(src):
        for name in names:
            if name.endswith(SOURCES):
                homes.setdefault(stem(name), set()).add(os.path.relpath(root, src))
    edges = {}
    for relative, number, header, named in includes(src):
        own, target = folder_of(relative), folder_of(named)
        if floor(own) != DOMAIN and floor(target) != DOMAIN and outer_unit(relative) != outer_unit(named):
            edges.setdefault((outer_unit(relative), outer_unit(named)), []).append(
                f"{relative}:{number}: includes {header}")
        if target != own and floor(target) > floor(own):
            faults.append(f"{relative}:{number}: {own} (floor {floor(own)}) "
                          f"includes {header} (floor {floor(target)})")
        elif target in EDGE_ONLY and floor(own) == DOMAIN:
            faults.append(f"{relative}:{number}: {own} (a domain folder) includes {header}, "
                          f"which only the floors above the domain (the route handlers and up) may include")
    for relative, number, header in system_includes(src):
        owners = OWNED.get(header)
        if owners and folder_of(relative) not in owners:
            faults.append(f"{relative}:{number}: includes <{header}>, which only {', '.join(owners)}/ may include")
    for name, folders in sorted(homes.items()):
        if len(folders) > 1:
            faults.append(f"{name}: the same file name in {', '.join(sorted(folders))}")
    faults.extend(circles(edges))
    return faults


def group(folder):
    for name, (rank, folders) in GROUPS.items():
        if folder in folders:
            return name, rank
    return VIEWS


def unit_of(relative):
    """The domain folder a path belongs to for the order: attendance's sub-folders stand alone."""
    parts = relative.split("/")
    if len(parts) > 2 and parts[0] in SPLIT:
        return parts[0] + "/" + parts[1]
    return parts[0] if len(parts) > 1 else "."


def outer_unit(relative):
    """The unit of a path outside the domain for the circles: its folder; a file directly in src/
    (the program's entry, its host) stands alone by its name."""
    return stem(relative) if "/" not in relative else relative.split("/", 1)[0]


def cycles(edges):
    """The strongly connected sets of more than one folder (Tarjan's algorithm)."""
    index, low, stack, on_stack, found = {}, {}, [], set(), []
    nodes = sorted({a for a, _ in edges} | {b for _, b in edges})
    follow = {n: sorted({b for a, b in edges if a == n}) for n in nodes}

    def visit(n):
        index[n] = low[n] = len(index)
        stack.append(n)
        on_stack.add(n)
        for m in follow[n]:
            if m not in index:
                visit(m)
                low[n] = min(low[n], low[m])
            elif m in on_stack:
                low[n] = min(low[n], index[m])
        if low[n] == index[n]:
            members = []
            while True:
                m = stack.pop()
                on_stack.discard(m)
                members.append(m)
                if m == n:
                    break
            if len(members) > 1:
                found.append(sorted(members))

    for n in nodes:
        if n not in index:
            visit(n)
    return sorted(found)


def circles(edges):
    """A fault for each set of units that include each other, with every line between them."""
    faults = []
    for members in cycles(edges):
        faults.append(f"{', '.join(members)} include each other:")
        for (a, b), found in sorted(edges.items()):
            if a in members and b in members:
                faults.extend(f"  {line}" for line in found)
    return faults


def read_exceptions(path):
    listed = set()
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if line:
                words = line.split()
                listed.add((words[0], words[1] if len(words) > 1 else None))
    return listed


def check_domain(src, exceptions_path):
    faults = []
    listed = read_exceptions(exceptions_path)
    lines = []  # (file, line number, header, own unit, target unit, the higher group when it is one)
    for relative, number, header, named in includes(src):
        own, target = folder_of(relative), folder_of(named)
        if floor(own) != DOMAIN or floor(target) != DOMAIN:
            continue
        own_unit, target_unit = unit_of(relative), unit_of(named)
        if own_unit == target_unit:
            continue
        (own_group, own_rank), (target_group, target_rank) = group(own), group(target)
        upward = f"{own} ({own_group}) includes {header} ({target_group})" if target_rank > own_rank else None
        lines.append((relative, number, header, own_unit, target_unit, upward))
    # A listed line may only reach a higher group. Circles count every include line, listed or
    # not, so that no list can hide one.
    needed = set()
    edges = {}
    for relative, number, header, own_unit, target_unit, upward in lines:
        if (relative, header) in listed:
            if upward:
                needed.add((relative, header))
        elif upward:
            faults.append(f"{relative}:{number}: {upward}")
        edges.setdefault((own_unit, target_unit), []).append(f"{relative}:{number}: includes {header}")
    faults.extend(circles(edges))
    for root, _, names in os.walk(src):
        relative = os.path.relpath(root, src)
        if relative == "." or floor(folder_of(relative + "/")) != DOMAIN:
            continue
        count = sum(1 for name in names if name.endswith(SOURCES))
        if count > MAX_FILES and (relative + "/", None) in listed:
            needed.add((relative + "/", None))
        elif count > MAX_FILES:
            faults.append(f"{relative}: {count} files, more than {MAX_FILES}: split it by what its includes group")
    for file, header in sorted(listed - needed, key=str):
        entry = file if header is None else f"{file} {header}"
        faults.append(f"{exceptions_path}: {entry} no longer breaks the order: take it off the list")
    return faults


USAGE = """usage: check_layout.py SRC_DIR
       check_layout.py --domain SRC_DIR EXCEPTIONS
       check_layout.py --help"""


def main(args):
    if args[:1] in (["--help"], ["-h"]):
        print(__doc__.strip())
        print()
        print(USAGE)
        return 0
    domain = args[:1] == ["--domain"]
    paths = args[1:] if domain else args
    if len(paths) != (2 if domain else 1) or paths[0].startswith("-"):
        print(USAGE, file=sys.stderr)
        return 2
    # A mistyped folder would otherwise be walked as an empty tree and pass.
    if not os.path.isdir(paths[0]):
        print(f"check_layout.py: {paths[0]}: no such folder", file=sys.stderr)
        return 2
    if domain and not os.path.isfile(paths[1]):
        print(f"check_layout.py: {paths[1]}: no such file", file=sys.stderr)
        return 2
    faults = check_domain(paths[0], paths[1]) if domain else check_floors(paths[0])
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
