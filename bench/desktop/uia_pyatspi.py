#!/usr/bin/python3
# The peer of bench_uia_snapshot: the same window walked with Debian's python3-pyatspi (libatspi), reading
# the fields the snapshot reads (role, name, states, interfaces, value), depth first, skipping what is not
# showing, up to the same element limit. Commands on standard input, one per line:
#   walk <pid> <max> <title>   answers "<milliseconds> <elements>"
import sys
import time

import pyatspi

from pyatspi_windows import find_window


def read(node):
    role = node.getRole()
    name = node.name
    states = node.getState()
    interfaces = node.get_interfaces()
    value = None
    if "EditableText" in interfaces and role != pyatspi.ROLE_PASSWORD_TEXT:
        value = node.queryText().getText(0, -1)
    elif "Value" in interfaces:
        value = node.queryValue().currentValue
    return role, name, states, interfaces, value


def walk(window, limit):
    count = 0
    stack = [(window, 0)]
    while stack and count < limit:
        node, depth = stack.pop()
        if node is None:
            continue
        role, name, states, interfaces, value = read(node)
        if depth > 0 and not states.contains(pyatspi.STATE_SHOWING):
            continue
        count += 1
        if depth < 40 and role != pyatspi.ROLE_PASSWORD_TEXT:
            children = [node.getChildAtIndex(i) for i in range(node.childCount)]
            for child in reversed(children):
                stack.append((child, depth + 1))
    return count


def main():
    for line in sys.stdin:
        parts = line.rstrip("\n").split(" ", 3)
        if len(parts) != 4 or parts[0] != "walk":
            print("error bad command", flush=True)
            continue
        pid, limit, title = int(parts[1]), int(parts[2]), parts[3]
        window = find_window(pid, title)
        if window is None:
            print("error no window", flush=True)
            continue
        start = time.monotonic()
        count = walk(window, limit)
        elapsed = (time.monotonic() - start) * 1000
        print(f"{elapsed:.3f} {count}", flush=True)


if __name__ == "__main__":
    main()
