"""What the kernel lists of the file locks processes hold."""
import os


def holds_lock(pid, path):
    """Whether process pid holds an flock on path (as /proc/locks lists it)."""
    try:
        inode = os.stat(path).st_ino
    except FileNotFoundError:
        return False
    with open("/proc/locks", encoding="utf-8") as f:
        for line in f:
            fields = line.split()
            if "FLOCK" in fields and str(pid) in fields and any(field.endswith(":%d" % inode) for field in fields):
                return True
    return False
