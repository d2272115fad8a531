"""Busy processes beside a run, for tests of behaviour under load."""
import contextlib
import signal
import subprocess
import sys


@contextlib.contextmanager
def busy_processes(count, limit):
    """count processes spinning on a core each, living limit seconds at most
    whatever happens; stopped (by their ids) on leaving."""
    spin = "import time\nend = time.monotonic() + %d\nwhile time.monotonic() < end:\n    pass\n" % limit
    spinners = [subprocess.Popen([sys.executable, "-c", spin]) for _ in range(count)]
    try:
        yield
    finally:
        for p in spinners:
            p.send_signal(signal.SIGKILL)
        for p in spinners:
            p.wait()
