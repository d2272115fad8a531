#!/usr/bin/env bash
# Set-up, build and run on a Debian 12 machine.
#   tools/dev.sh run [ARGS...]   install what is missing, build, run the program
#   tools/dev.sh test            install what is missing, build both configurations, run every test
#   tools/dev.sh ci              test, then build the Release and MinSizeRel configurations too
# The project's own builds treat warnings as errors (MQ_WERROR).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc)

install_packages() {
  local missing=()
  while read -r pkg; do
    [ -n "$pkg" ] || continue
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
  done < tools/packages.txt
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

configure_build() {
  local dir=$1; shift
  cmake -S "$root" -B "$dir" -G Ninja -DMQ_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

cmd=${1:-}
[ $# -gt 0 ] && shift
case "$cmd" in
  run)
    install_packages
    configure_build build -DCMAKE_BUILD_TYPE=RelWithDebInfo
    if [ $# -eq 0 ] && [ -x tools/make_image.py ] && [ ! -e baserom.us.v11.z64 ]; then
      # The synthetic world played into a level: scripted presses, a new
      # game (its own save, started afresh) named by typing, level 1 (the driver
      # falls onto a building, rams it down and wins at the switch building).
      /usr/bin/python3 tools/make_image.py build/synthetic.z64
      mkdir -p build/run
      rm -f build/run/save.eep build/run/save.eep.bak build/run/shot*.bmp
      export PORT_ROM_ANY=1 PORT_AUTOSTART=2 PORT_LEVEL="${PORT_LEVEL:-1}" PORT_TYPE="${PORT_TYPE:-ab<c1}"
      if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
        echo "playing the synthetic world in a window; close it to end"
        exec ./build/marrowquist --save build/run/save.eep build/synthetic.z64
      fi
      PORT_SHOT_EVERY=200 ./build/marrowquist --headless --deterministic --frames 3000 \
        --save build/run/save.eep --screenshot build/run/shot build/synthetic.z64 >/dev/null
      echo "no display: played 3000 retraces headless; pictures of the title, the world map and the level:"
      ls build/run/shot*.bmp
      exit 0
    fi
    exec ./build/marrowquist "$@"
    ;;
  test)
    install_packages
    configure_build build -DCMAKE_BUILD_TYPE=RelWithDebInfo
    configure_build build-asan -DCMAKE_BUILD_TYPE=Debug -DMQ_SANITIZE=ON
    status=0
    (cd build && ctest -j "$jobs" --output-on-failure --timeout 600) || status=1
    (cd build-asan && ctest -j "$jobs" --output-on-failure --timeout 900) || status=1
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
