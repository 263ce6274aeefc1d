#!/usr/bin/env bash
# usage: consumer_test.sh <build dir> <consumer source> <scratch dir>
set -euo pipefail
build=$1 src=$2 work=$3
rm -rf "$work" && mkdir -p "$work"
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" > "$work/install.log"
test -f "$prefix/include/velmo/marker.h"
test -f "$prefix/lib/cmake/velmo/velmoConfigVersion.cmake"

# the detector program runs from <prefix>/bin, finding the library by itself
set +e
out=$(env -u DISPLAY -u LD_LIBRARY_PATH "$prefix/bin/velmo_detector" -f "$work/no-such-image.png" 2> /dev/null)
status=$?
set -e
echo "installed velmo_detector: $out (exit $status)"
[[ "$out" == "you need to select an image, sorry." && $status -eq 255 ]]
# and so do the tools
for tool in velmo_create_marker velmo_create_board velmo_print_code velmo; do
  test -x "$prefix/bin/$tool"
done
env -u LD_LIBRARY_PATH "$prefix/bin/velmo_create_marker" --size 70 5 "$work/m5.png" > /dev/null
test -s "$work/m5.png"
# and the velmo tool: its version, a printed marker, and that marker found again
env -u LD_LIBRARY_PATH "$prefix/bin/velmo" --version | grep -q "record schema"
env -u LD_LIBRARY_PATH "$prefix/bin/velmo" marker --size 140 7 "$work/m7.png" > /dev/null
out=$(env -u LD_LIBRARY_PATH "$prefix/bin/velmo" detect "$work/m7.png")
echo "installed velmo detect: $out"
[[ "$out" == *'"markers":[{"id":7,'* ]]

# 1. through the CMake package
cmake -S "$src" -B "$work/cmake-build" -DCMAKE_PREFIX_PATH="$prefix" > "$work/cmake.log"
cmake --build "$work/cmake-build" > "$work/cmake-build.log"
out=$(LD_LIBRARY_PATH="$prefix/lib" "$work/cmake-build/consumer")
echo "cmake consumer: $out"
[[ "$out" == "consumer ok 341" ]]

# 2. through pkg-config
export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
[[ $(pkg-config --modversion velmo) == 1.0.0 ]]

# consumers get what the public headers need, OpenCV's core, and nothing of
# what the library uses inside (OpenMP, image processing, windows, video)
flags=$(pkg-config --cflags --libs velmo)
echo "pkg-config flags: $flags"
if grep -Eq 'openmp|gomp|imgproc|calib3d|highgui|videoio|imgcodecs' <<< "$flags"; then
  echo "velmo.pc passes on private dependencies"; exit 1
fi
grep -q 'opencv_core' <<< "$flags"
if grep -Eq 'OpenMP|imgproc|calib3d|highgui|videoio' "$prefix/lib/cmake/velmo/velmoTargets.cmake"; then
  echo "velmo::velmo passes on private dependencies"; exit 1
fi
# shellcheck disable=SC2046
g++ -std=c++17 "$src/main.cpp" -o "$work/consumer-pc" $(pkg-config --cflags --libs velmo)
out=$(LD_LIBRARY_PATH="$prefix/lib" "$work/consumer-pc")
echo "pkg-config consumer: $out"
[[ "$out" == "consumer ok 341" ]]

# a package of another major version is refused
if cmake -S "$src" -B "$work/cmake-v2" -DCMAKE_PREFIX_PATH="$prefix" -DVELMO_WANT_VERSION=2 > "$work/cmake-v2.log" 2>&1; then
  echo "version 2 was accepted"; exit 1
fi
