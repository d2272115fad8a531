"""Where script tests find the programs under test, and whether they are the
sanitizer build's (ctest sets MQ_BINARY_DIR and MQ_SANITIZE)."""
import os

BINARY_DIR = os.path.abspath(os.environ.get("MQ_BINARY_DIR", "build"))
PROGRAM = os.path.join(BINARY_DIR, "marrowquist")
HARNESS = os.path.join(BINARY_DIR, "mq_harness")
SANITIZED = os.environ.get("MQ_SANITIZE", "0").upper() in ("1", "ON", "TRUE", "YES")
