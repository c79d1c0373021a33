#!/usr/bin/env python3
"""Checks that the C++ include graph matches the areas' CMake links.

Every `pm_area(NAME SOURCES ... LINKS ...)` of src/ is an area. A file belongs to the area whose sources
sit in its folder (or the nearest folder above it). A file may include its own area, and the areas its
area's LINKS name; never another area's `detail/`; and the areas' includes form no circle, nor do the
top folders' (src/machine including src/desktop while src/desktop includes src/machine is a circle even when
the areas inside them are not).

Usage: check_includes.py SRC_DIR. Prints each fault and exits 1 when there is one.
"""

import os
import re
import sys

AREA_CALL = re.compile(r"pm_area\(\s*(\w+)(.*?)\)\s*$", re.S | re.M)
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def read_areas(src):
    """name -> {"folders": set of folders relative to src, "links": set of area names}."""
    areas = {}
    for folder, _, files in os.walk(src):
        if "CMakeLists.txt" not in files:
            continue
        text = open(os.path.join(folder, "CMakeLists.txt"), encoding="utf-8").read()
        text = re.sub(r"#.*", "", text)
        for match in AREA_CALL.finditer(text):
            name, body = match.group(1), match.group(2)
            words = body.split()
            sources, links, mode = [], set(), None
            for word in words:
                if word in ("SOURCES", "LINKS"):
                    mode = word
                elif mode == "SOURCES":
                    sources.append(word)
                elif mode == "LINKS" and word.startswith("pm_"):
                    links.add(word[3:])
            base = os.path.relpath(folder, src)
            folders = {os.path.normpath(os.path.join(base, os.path.dirname(s))) for s in sources if not s.startswith("$")}
            if name.replace("_", "/") == base or not folders:
                folders.add(base)
            areas[name] = {"folders": folders, "links": links}
    return areas


def owner_of(path, folder_owner):
    """The area of a path relative to src (its folder or the nearest folder above that an area owns)."""
    folder = os.path.dirname(path)
    while True:
        if folder in folder_owner:
            return folder_owner[folder]
        if folder in ("", "."):
            return None
        folder = os.path.dirname(folder)


def find_circle(graph):
    """One circle among the areas as a list of names, or None."""
    state = {}
    stack = []

    def visit(node):
        state[node] = "open"
        stack.append(node)
        for other in sorted(graph.get(node, ())):
            if state.get(other) == "open":
                return stack[stack.index(other):] + [other]
            if other not in state:
                found = visit(other)
                if found:
                    return found
        stack.pop()
        state[node] = "done"
        return None

    for node in sorted(graph):
        if node not in state:
            found = visit(node)
            if found:
                return found
    return None


def top_folder(path):
    """The first folder of a path relative to src; None for a file at the top."""
    head, sep, _ = path.partition("/")
    return head if sep else None


def check(src):
    areas = read_areas(src)
    folder_owner = {}
    for name, area in areas.items():
        for folder in area["folders"]:
            # A folder whose path names an area (desktop/win -> desktop_win) belongs to that one.
            if folder not in folder_owner or name.replace("_", "/") == folder:
                folder_owner[folder] = name
    faults = []
    graph = {name: set() for name in areas}
    folders = {}
    for folder, _, files in os.walk(src):
        for file in sorted(files):
            if not file.endswith((".h", ".cpp")):
                continue
            path = os.path.relpath(os.path.join(folder, file), src)
            area = owner_of(path, folder_owner)
            if area is None:
                continue
            text = open(os.path.join(src, path), encoding="utf-8", errors="replace").read()
            for included in INCLUDE.findall(text):
                if not os.path.exists(os.path.join(src, included)):
                    continue  # a generated or a test header
                target = owner_of(included, folder_owner)
                if target is None:
                    continue
                here, there = top_folder(path), top_folder(included)
                if here and there and here != there:
                    folders.setdefault(here, set()).add(there)
                if target == area:
                    continue
                graph[area].add(target)
                if "/detail/" in included:
                    faults.append(f"{path}: includes {included}, another area's detail/")
                if target not in areas[area]["links"]:
                    faults.append(f"{path}: includes {included} of area {target}, which {area}'s LINKS do not name")
    circle = find_circle(graph)
    if circle:
        faults.append("the areas' includes go round: " + " -> ".join(circle))
    circle = find_circle(folders)
    if circle:
        faults.append("the folders' includes go round: " + " -> ".join(circle))
    return faults


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    faults = check(sys.argv[1])
    for fault in faults:
        print(fault)
    if faults:
        return 1
    print("include graph matches the areas' links")
    return 0


if __name__ == "__main__":
    sys.exit(main())
