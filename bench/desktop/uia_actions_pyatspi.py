#!/usr/bin/python3
# The peer of bench_uia_actions: the same state-changing calls made directly with Debian's python3-pyatspi
# (libatspi) on elements found once beforehand. Commands on standard input, one per line; each timed one
# answers "<milliseconds>":
#   find <pid> <title>       remembers the named elements of that window; answers "ok <count>"
#   act <name>               the element's first action named click, press or activate
#   set <name> <text>        EditableText.setTextContents
#   pick <name> <option>     opens the combo box by its press action, waits 250 ms, clicks the menu item
#                            of that name
import sys
import time

import pyatspi

from pyatspi_windows import find_window

ELEMENTS = {}


def remember(node, depth=0):
    if node is None or depth > 60:
        return
    if node.name and node.name not in ELEMENTS:
        ELEMENTS[node.name] = node
    for i in range(node.childCount):
        remember(node.getChildAtIndex(i), depth + 1)


def do_named_action(node, names):
    action = node.queryAction()
    for i in range(action.nActions):
        if action.getName(i).lower() in names:
            return action.doAction(i)
    raise RuntimeError("no action")


def pick(combo, option):
    do_named_action(combo, ("press", "click"))
    time.sleep(0.25)
    stack = [combo]
    while stack:
        node = stack.pop()
        for i in range(node.childCount - 1, -1, -1):
            child = node.getChildAtIndex(i)
            if child is None:
                continue
            if child.getRole() == pyatspi.ROLE_MENU_ITEM and child.name.strip().lower() == option.lower():
                do_named_action(child, ("click", "activate", "press"))
                return
            stack.append(child)
    raise RuntimeError("no option")


def main():
    for line in sys.stdin:
        parts = line.rstrip("\n").split(" ", 1)
        verb, rest = parts[0], parts[1] if len(parts) > 1 else ""
        try:
            if verb == "find":
                pid, title = rest.split(" ", 1)
                window = find_window(int(pid), title)
                if window is None:
                    print("error no window", flush=True)
                    continue
                remember(window)
                print(f"ok {len(ELEMENTS)}", flush=True)
                continue
            start = time.monotonic()
            if verb == "act":
                do_named_action(ELEMENTS[rest], ("click", "press", "activate"))
            elif verb == "set":
                name, text = rest.split(" ", 1)
                ELEMENTS[name].queryEditableText().setTextContents(text)
            elif verb == "pick":
                name, option = rest.split(" ", 1)
                pick(ELEMENTS[name], option)
            else:
                print("error bad command", flush=True)
                continue
            print(f"{(time.monotonic() - start) * 1000:.3f}", flush=True)
        except Exception as error:
            print(f"error {error}", flush=True)


if __name__ == "__main__":
    main()
