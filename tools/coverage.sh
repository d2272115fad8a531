#!/bin/bash
# Which code of src/ the real program reaches: a gcov build in build-cov, run by
# the script tests and the README run (never the unit tests, the fuzz targets or
# the test-side tools). Only the runs of build-cov/marrowquist are counted: it is
# wrapped so its counts go to build-cov/cov-program, apart from the tools'.
# Usage: bash tools/coverage.sh [OUT_DIR]   (default build-cov/report; needs gcovr, gcov-tool)
# Writes OUT_DIR/functions.txt (every function of src/ with its call count),
# OUT_DIR/unreached.txt (those never called) and OUT_DIR/coverage.json (gcovr's).
# A count file cut short makes libgcov refuse every later merge into it, so
# the count files are checked whole before the report is made: runs under a
# file-size limit count apart and are merged only when whole; a count file
# found cut short fails the script rather than the list.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cov=$root/build-cov
out=${1:-$cov/report}
jobs=${MQ_JOBS:-3}

cmake -S "$root" -B "$cov" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DMQ_BENCH=OFF \
  -DCMAKE_CXX_FLAGS="-O1 --coverage -fprofile-update=atomic" \
  -DCMAKE_C_FLAGS="-O1 --coverage -fprofile-update=atomic" \
  -DCMAKE_EXE_LINKER_FLAGS="--coverage" >/dev/null
# Two runs in one tree would rebuild and clear the counts under each other.
exec 9>"$cov/coverage.lock"
if ! flock -n 9; then
  echo "coverage.sh: another coverage run is using $cov" >&2
  exit 1
fi
# Everything but the unit tests and the fuzz targets (no script test runs them).
targets=$(ninja -C "$cov" -t targets all | sed -n 's/^\(marrowquist\|mq_[a-z0-9_]*\): .*/\1/p' |
  grep -v '^marrowquist_tests$' | sort -u)
ninja -C "$cov" -j "$jobs" $targets

# The program's counts go to their own tree; the tools' stay in the build tree.
program=$cov/marrowquist
if ! head -c 4 "$program" | grep -q ELF; then
  program_real=$cov/marrowquist.real
else
  mv "$program" "$cov/marrowquist.real"
  program_real=$cov/marrowquist.real
fi
cat >"$program" <<EOF
#!/bin/bash
# A run under a file-size limit would cut the shared count files short: its
# counts go to a folder of their own, merged afterwards when whole.
if [ "\$(ulimit -f)" = unlimited ]; then
  export GCOV_PREFIX=$cov/cov-program
else
  export GCOV_PREFIX=\$(mktemp -d $cov/cov-limited/run.XXXXXX)
fi
export GCOV_PREFIX_STRIP=0
exec -a "\$0" "$program_real" "\$@"
EOF
chmod +x "$program"
rm -rf "$cov/cov-program" "$cov/cov-limited" "$cov/cov-reference"
mkdir -p "$cov/cov-limited"
find "$cov" -name '*.gcda' -delete
# The reference: every count file of the program as one whole run writes it.
GCOV_PREFIX=$cov/cov-reference GCOV_PREFIX_STRIP=0 "$program_real" --help >/dev/null 2>&1 || true

status=0
(cd "$cov" && ctest -j "$jobs" --timeout 900 -R '_test\.(py|sh)$' >"$cov/ctest.log" 2>&1) || status=$?
tail -n 3 "$cov/ctest.log"

# The README run: the synthetic world played headless for 3200 retraces.
run=$cov/readme-run
mkdir -p "$run"
rm -f "$run"/*
/usr/bin/python3 "$root/tools/make_image.py" "$cov/synthetic.z64"
PORT_ROM_ANY=1 PORT_AUTOSTART=2 PORT_LEVEL=1,2 PORT_TYPE='ab<c1' PORT_SHOT_EVERY=10 \
  "$program" --headless --deterministic --frames 3200 --save "$run/save.eep" \
  --screenshot "$run/shot" "$cov/synthetic.z64" >"$run/log.txt" 2>&1 || status=$?

counts=(/usr/bin/python3 "$root/tools/coverage_counts.py")
"${counts[@]}" merge "$cov/cov-reference" "$cov/cov-program" "$cov/cov-limited"
if ! "${counts[@]}" check "$cov/cov-reference" "$cov/cov-program"; then
  echo "coverage.sh: count files cut short (a run killed while it wrote them?): the list would be wrong" >&2
  exit 1
fi
if grep -l "libgcov profiling error:$cov/cov-program" "$cov/Testing/Temporary/LastTest.log" "$run/log.txt"; then
  echo "coverage.sh: libgcov could not merge the counts of some runs (files above): the list would be wrong" >&2
  status=1
fi

# gcov needs each .gcno beside its .gcda.
objroot=$cov/cov-program$cov
if [ -d "$objroot" ]; then
  (cd "$cov" && find . -name '*.gcno' -path '*marrowquist_core.dir*' -print0 |
    xargs -0 -I{} cp --parents {} "$objroot/")
  (cd "$cov" && find . -name '*.gcno' -path '*marrowquist.dir*' -print0 |
    xargs -0 -I{} cp --parents {} "$objroot/")
fi
mkdir -p "$out"
# Branch counts past 2^31 print as negative numbers gcovr cannot parse; the
# function counts this report reads are unaffected.
gcovr --gcov-ignore-parse-errors --root "$root" --object-directory "$objroot" --filter "$root/src/" --filter "$root/port/" \
  --json "$out/coverage.json" "$objroot" >/dev/null
/usr/bin/python3 - "$out" "$root" <<'PY'
import json, os, sys
out, root = sys.argv[1], sys.argv[2]
with open(os.path.join(out, "coverage.json")) as f:
    data = json.load(f)
rows = []
for fe in data["files"]:
    for fn in fe.get("functions", []):
        name = fn.get("demangled_name") or fn.get("name")
        rows.append((fe["file"], fn["lineno"], fn["execution_count"], name))
rows.sort()
with open(os.path.join(out, "functions.txt"), "w") as f:
    for r in rows:
        f.write(f"{r[0]}:{r[1]}\t{r[2]}\t{r[3]}\n")
with open(os.path.join(out, "unreached.txt"), "w") as f:
    for r in rows:
        if r[2] == 0:
            f.write(f"{r[0]}:{r[1]}\t{r[3]}\n")
unreached = sum(1 for r in rows if r[2] == 0)
print(f"{len(rows)} functions, {unreached} never called by a run: {out}/unreached.txt")
PY
exit $status
