"""Where script tests find the programs under test, and whether they are the
sanitizer build's (ctest sets MQ_BINARY_DIR and MQ_SANITIZE)."""
import os

BINARY_DIR = os.path.abspath(os.environ.get("MQ_BINARY_DIR", "build"))
PROGRAM = os.path.join(BINARY_DIR, "marrowquist")
HARNESS = os.path.join(BINARY_DIR, "mq_harness")
SANITIZED = os.environ.get("MQ_SANITIZE", "0").upper() in ("1", "ON", "TRUE", "YES")


def without_port_variables(**extra):
    """The caller's environment without its PORT_ variables, then extra."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("PORT_")}
    env.update(extra)
    return env


def release_sha1():
    """The release SHA-1 the build was configured with ("" when none)."""
    with open(os.path.join(BINARY_DIR, "CMakeCache.txt")) as cache:
        for line in cache:
            if line.startswith("MQ_RELEASE_SHA1:"):
                value = line.split("=", 1)[1].strip().lower()
                return "" if value.strip("0") == "" else value
    raise RuntimeError("MQ_RELEASE_SHA1 not in the CMake cache")
