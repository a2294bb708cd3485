#!/usr/bin/env python3
"""Fails when the source tree leaves its layout: a file that includes a folder on a higher floor
than its own, or a file name that stands in two folders (a platform interface's `<name>.h`, its
`<name>.cpp` and its `<name>_posix.cpp` / `<name>_win32.cpp` count as one name).

Floors, bottom to top: the base and leaf libraries; platform and the database wrapper; the
card-machine protocol and HTTP primitives; the domain folders; the schema; the route handlers;
the console pages; the router and server; the program (cli and the files directly in src/).
A folder not named here is a domain folder. Usage: check_layout.py SRC_DIR
"""
import os
import re
import sys

FLOORS = {
    "base": 1, "crypto": 1, "text": 1, "zip": 1, "xlsx": 1,
    "platform": 2, "db": 2,
    "protocol": 3, "http": 3,
    "schema": 5,
    "api": 6,
    "console": 7,
    "router": 8, "server": 8,
    "cli": 9, ".": 9,
}
DOMAIN = 4
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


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


def main(src):
    faults = []
    homes = {}
    for root, _, names in os.walk(src):
        for name in sorted(names):
            if not name.endswith((".h", ".cpp", ".inc")):
                continue
            path = os.path.join(root, name)
            own = folder_of(os.path.relpath(path, src))
            homes.setdefault(stem(name), set()).add(os.path.relpath(root, src))
            with open(path, encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    if not os.path.exists(os.path.join(src, m.group(1))) and "/" not in m.group(1):
                        continue  # a file the build generates
                    target = folder_of(m.group(1))
                    if target != own and floor(target) > floor(own):
                        faults.append(f"{os.path.relpath(path, src)}:{number}: {own} (floor {floor(own)}) "
                                      f"includes {m.group(1)} (floor {floor(target)})")
    for name, folders in sorted(homes.items()):
        if len(folders) > 1:
            faults.append(f"{name}: the same file name in {', '.join(sorted(folders))}")
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else "src"))
