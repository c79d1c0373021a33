#!/usr/bin/python3
# The peer of bench_uia_actions: the same state-changing calls made directly with Debian's python3-pyatspi
# (libatspi) on elements found once beforehand. Commands on standard input, one per line; each timed one
# answers "<milliseconds>":
#   find <pid> <title>       remembers the named elements of that window; answers "ok <count>"
#   act <name>               the element's first action named click, press or activate
#   set <name> <text>        EditableText.setTextContents
#   pick <name> <option>     opens the combo box by its press action, waits 250 ms, clicks the menu item
#                            of that name
#   ask <pid> set|act <name> [text]
#                            what the after-action report does around an action that opens a modal dialog:
#                            the action (its failure or time-out ignored), 450 ms for the application to
#                            react, then a walk of that process's dialog, reading what the snapshot reads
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


def walk(node, depth=0):
    """How many elements of the tree under node could be read; failures end that branch."""
    if node is None or depth > 60:
        return 0
    try:
        node.name, node.getRole(), node.getState(), node.get_interfaces()
        count = 1
        for i in range(node.childCount):
            count += walk(node.getChildAtIndex(i), depth + 1)
        return count
    except Exception:
        return 0


def read_dialog(pid):
    for app in pyatspi.Registry.getDesktop(0):
        try:
            if app is None or app.get_process_id() != pid:
                continue
            for window in app:
                if window is not None and window.getRole() in (pyatspi.ROLE_DIALOG, pyatspi.ROLE_ALERT):
                    return walk(window)
        except Exception:
            return 0
    return 0


def ask(rest):
    pid, kind, rest = rest.split(" ", 2)
    name, _, text = rest.partition(" ")
    try:
        if kind == "set":
            ELEMENTS[name].queryEditableText().setTextContents(text)
        else:
            do_named_action(ELEMENTS[name], ("click", "press", "activate"))
    except Exception:
        pass
    time.sleep(0.45)
    read_dialog(int(pid))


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
            elif verb == "ask":
                ask(rest)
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
