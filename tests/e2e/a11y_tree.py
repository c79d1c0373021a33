#!/usr/bin/env python3
"""Prints the accessibility tree of every application on the session's bus as JSON lines:
{"role", "name", "x", "y", "width", "height"} for each node, read through AT-SPI."""
import json
import sys

import pyatspi


def walk(node, depth=0):
    if node is None or depth > 60:
        return
    try:
        role = node.getRoleName()
        name = node.name or ""
    except Exception:
        return
    extents = {"x": 0, "y": 0, "width": 0, "height": 0}
    try:
        box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        extents = {"x": box.x, "y": box.y, "width": box.width, "height": box.height}
    except Exception:
        pass
    print(json.dumps({"role": role, "name": name, **extents}, ensure_ascii=False))
    try:
        count = node.childCount
    except Exception:
        return
    for i in range(count):
        try:
            child = node.getChildAtIndex(i)
        except Exception:
            continue
        walk(child, depth + 1)


desktop = pyatspi.Registry.getDesktop(0)
for app in desktop:
    walk(app)
sys.stdout.flush()
