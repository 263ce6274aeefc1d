#!/usr/bin/env bash
# Builds the Debian packages (libvelmo1, libvelmo-dev, velmo-tools,
# python3-velmo) in $PKG_BUILD_DIR (default build-deb/), checks them with
# lintian (any error or warning fails) and tries them out unpacked into a
# scratch root: the tool detects the bundled example, the Python module
# imports, and a consumer compiles and runs against the packaged headers and
# library with pkg-config.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${PKG_BUILD_DIR:-$root/build-deb}
jobs=${JOBS:-$(nproc)}

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DVELMO_BUILD_TESTS=OFF -DVELMO_BUILD_BENCHMARKS=OFF > "$build.configure.log" 2>&1 \
  || { cat "$build.configure.log"; exit 1; }
cmake --build "$build" -j "$jobs"
(cd "$build" && rm -f ./*.deb && cpack -G DEB > cpack.log 2>&1) || { cat "$build/cpack.log"; exit 1; }
debs=("$build"/*.deb)
echo "packages: ${debs[*]##*/}"

# lintian refuses to be quiet about running as root; that line is not a finding.
findings=$(lintian --tag-display-limit 0 "${debs[@]}" 2>&1 | grep -v 'running with root privileges' || true)
if [[ -n "$findings" ]]; then
  echo "lintian:"; echo "$findings"; exit 1
fi
echo "lintian: no errors, no warnings"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
for deb in "${debs[@]}"; do dpkg-deb -x "$deb" "$scratch"; done
libdir=$(dirname "$(find "$scratch/usr/lib" -name 'libvelmo.so.1' | head -1)")
export LD_LIBRARY_PATH="$libdir"
"$scratch/usr/bin/velmo" --version
"$scratch/usr/bin/velmo" detect "$root/examples/markers.png" -q | head -c 200; echo
PYTHONPATH="$scratch/usr/lib/python3/dist-packages" /usr/bin/python3 -c "import velmo; print('python module', velmo.__version__)"
cat > "$scratch/consumer.cpp" <<'CPP'
#include <velmo/detector.h>
#include <cstdio>
int main() {
    cv::Mat blank(480, 640, CV_8UC1, cv::Scalar(200));
    std::printf("markers on a blank image: %zu\n", velmo::Detector().detect(blank).size());
}
CPP
pc_dir=$(dirname "$(find "$scratch/usr/lib" -name velmo.pc | head -1)")
flags=$(PKG_CONFIG_PATH="$pc_dir" pkg-config --cflags --libs velmo)
g++ -std=c++17 "$scratch/consumer.cpp" -o "$scratch/consumer" $flags
"$scratch/consumer"
