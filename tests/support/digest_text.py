"""Readers of a run's digest text (PORT_DIGEST)."""


def parse_digest(text):
    """(mode, frame, keys) per read, each key carried from the last read
    that wrote it."""
    out, last = [], {}
    for line in text.splitlines():
        if line.startswith("#"):
            continue
        parts = line.split()
        last.update(p.split("=", 1) for p in parts[4:] if "=" in p)
        out.append((int(parts[1], 16), int(parts[3]), dict(last)))
    return out


def values(keys, name):
    """The whole numbers of key name, in their order."""
    return tuple(int(v) for v in keys[name].split(","))
