# The benchmarks' python3-pyatspi peers find the test app's window the same way.
import pyatspi


def find_window(pid, title):
    """The top-level accessible of that process with that name, or None."""
    for app in pyatspi.Registry.getDesktop(0):
        if app is None:
            continue
        try:
            if app.get_process_id() != pid:
                continue
        except Exception:
            continue
        for window in app:
            if window is not None and window.name == title:
                return window
    return None
