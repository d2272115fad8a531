#!/usr/bin/env bash
# Set-up, build and run on a Debian 12 machine.
#   tools/dev.sh run [ARGS...]   install what playing needs (tools/packages.txt), build the
#                                program alone, run it (ARGS are paths and options as from
#                                the caller's folder)
#   tools/dev.sh test            install the test tools too (tools/packages-test.txt), build
#                                both configurations whole, run every test
#   tools/dev.sh ci              test, then build the Release and MinSizeRel configurations too
# The project's own builds treat warnings as errors (MQ_WERROR).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)

# Installs what is missing of the lists named (files in tools/).
install_packages() {
  local missing=() list
  for list in "$@"; do
    while read -r pkg; do
      [ -n "$pkg" ] || continue
      dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
    done < "$root/tools/$list"
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

configure_build() {
  local dir=$1; shift
  cmake -S "$root" -B "$root/$dir" -G Ninja -DMQ_WERROR=ON "$@" >/dev/null
  cmake --build "$root/$dir" -j "$jobs"
}

cmd=${1:-}
[ $# -gt 0 ] && shift
case "$cmd" in
  run)
    install_packages packages.txt
    # The program alone; a build folder set up before keeps its settings
    # (the tests in it are built by "test").
    if [ -f "$root/build/CMakeCache.txt" ]; then
      cmake -S "$root" -B "$root/build" >/dev/null
    else
      cmake -S "$root" -B "$root/build" -G Ninja -DMQ_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DMQ_TESTS=OFF -DMQ_BENCH=OFF >/dev/null
    fi
    cmake --build "$root/build" -j "$jobs" --target marrowquist
    program=$root/build/marrowquist
    if [ $# -eq 0 ] && [ ! -e baserom.us.v11.z64 ]; then
      # The synthetic world played into a level: scripted presses, a new
      # game (its own save, started afresh) named by typing, level 1 (the driver
      # falls onto a building, rams it down and wins at the switch building).
      run=$root/build/run
      /usr/bin/python3 "$root/tools/make_image.py" "$root/build/synthetic.z64"
      mkdir -p "$run"
      rm -f "$run"/save.eep "$run"/save.eep.bak "$run"/*.bmp "$run"/log.txt
      export PORT_ROM_ANY=1 PORT_AUTOSTART=2 PORT_LEVEL="${PORT_LEVEL:-1,2}" PORT_TYPE="${PORT_TYPE:-ab<c1}"
      if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
        echo "playing the synthetic world in a window; close it to end"
        exec "$program" --save "$run/save.eep" "$root/build/synthetic.z64"
      fi
      status=0
      PORT_SHOT_EVERY=10 PORT_PACE="$run/pace.csv" "$program" --headless --deterministic \
        --frames 3200 --save "$run/save.eep" --screenshot "$run/shot" "$root/build/synthetic.z64" \
        >"$run/log.txt" 2>&1 || status=$?
      # The program's own lines, without the one per picture written.
      grep -v '^saved .*/shot[0-9]*\.bmp$' "$run/log.txt" || true
      [ "$status" -eq 0 ] || exit "$status"
      echo "no display: played 3200 retraces headless (level 1 won, its results, the map, level 2 entered)"
      echo "pictures of each screen:"
      /usr/bin/python3 - "$run" <<'PY'
import csv, os, shutil, sys
run = sys.argv[1]
with open(os.path.join(run, "pace.csv"), newline="") as f:
    rows = [(int(r["retraces"]), int(r["mode"], 16)) for r in csv.DictReader(f)]
spans = []
for retrace, mode in rows:
    if not spans or spans[-1][0] != mode:
        spans.append([mode, retrace, retrace])
    spans[-1][2] = retrace
names = {0x10: "title", 0x40000: "name-entry", 0x4000: "world-map", 0x4: "level",
         0x8000000: "results"}
seen = {}
count = 0
for mode, first, last in spans:
    if mode not in names:
        continue
    seen[mode] = seen.get(mode, 0) + 1
    at = (first + 3 * last) // 4 // 10 * 10
    shot = os.path.join(run, "shot%05d.bmp" % at)
    if not os.path.exists(shot):
        continue
    count += 1
    again = ("-next" if mode == 0x4 else "-again") if seen[mode] > 1 else ""
    name = os.path.join(run, "%02d-%s%s.bmp" % (count, names[mode], again))
    shutil.copy(shot, name)
    print("  " + name)
for f in os.listdir(run):
    if f.startswith("shot"):
        os.remove(os.path.join(run, f))
PY
      echo "the save it left ($run/save.eep):"
      /usr/bin/python3 "$root/tools/save_tool.py" check "$run/save.eep"
      exit 0
    fi
    exec "$program" "$@"
    ;;
  test)
    install_packages packages.txt packages-test.txt
    configure_build build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMQ_TESTS=ON -DMQ_BENCH=ON
    configure_build build-asan -DCMAKE_BUILD_TYPE=Debug -DMQ_SANITIZE=ON -DMQ_TESTS=ON
    status=0
    (cd "$root/build" && ctest -j "$jobs" --output-on-failure --timeout 600) || status=1
    (cd "$root/build-asan" && ctest -j "$jobs" --output-on-failure --timeout 900) || status=1
    exit $status
    ;;
  ci)
    status=0
    bash "$0" test || status=1
    # Every standard build type must build; the tests ran above.
    configure_build build-release -DCMAKE_BUILD_TYPE=Release -DMQ_BENCH=OFF || status=1
    configure_build build-minsize -DCMAKE_BUILD_TYPE=MinSizeRel -DMQ_BENCH=OFF || status=1
    exit $status
    ;;
  *)
    echo "usage: tools/dev.sh run [ARGS...] | test | ci" >&2
    exit 2
    ;;
esac
