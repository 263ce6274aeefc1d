#!/usr/bin/env bash
# Installs the Debian packages of build-debs.sh into a fresh Debian 12 root
# (debootstrap, minimal variant, from the machine's own Debian mirror) with
# apt-get, uses them there - the tool on the bundled example, the Python
# module, a consumer built with CMake and with pkg-config - and removes them
# again, checking that nothing of theirs is left. Then, in the same root,
# it runs docs/getting-started.md as a reader would, with its blocks that
# install the build tree into /usr/local, build the consumer from there with
# CMake and with pkg-config, and take it out again; /usr/local must then hold
# the files it held before. Needs root; changes nothing outside the root.
#   PKG_BUILD_DIR   where the packages are (default build-deb/)
#   BUILD_DIR       the build tree installed into /usr/local (default build/)
#   CHROOT_DIR      the root to make (default: a scratch folder, removed after)
set -euo pipefail
if [[ $(id -u) -ne 0 ]]; then echo "chroot-test.sh needs root (debootstrap, chroot, mount); skipped"; exit 77; fi
root=$(cd "$(dirname "$0")/.." && pwd)
debs=${PKG_BUILD_DIR:-$root/build-deb}
mirror=${DEBIAN_MIRROR:-http://deb.debian.org/debian}
build_tree=$(cd "${BUILD_DIR:-$root/build}" && pwd)
target=${CHROOT_DIR:-$(mktemp -d /tmp/velmo-chroot.XXXXXX)}
target=$(cd "$target" && pwd)
# The checkout and the build tree are seen at their own paths inside the root.
binds=("$root")
[[ "$build_tree" == "$root"/* ]] || binds+=("$build_tree")
mounted_below() { awk -v t="$target/" 'index($2 "/", t) == 1' /proc/mounts; }
cleanup() {
  for b in "${binds[@]}"; do umount "$target$b" 2>/dev/null || true; done
  for m in proc dev/pts dev sys; do umount "$target/$m" 2>/dev/null || true; done
  if [[ -n "$(mounted_below)" ]]; then
    echo "$target is left in place: still mounted there:"; mounted_below; return
  fi
  [[ -n "${CHROOT_DIR:-}" ]] || rm -rf "$target" "$target.log"
}
trap cleanup EXIT

[[ -f "$target/etc/debian_version" ]] || debootstrap --variant=minbase bookworm "$target" "$mirror" > "$target.log" 2>&1 \
  || { tail -20 "$target.log"; exit 1; }
mount -t proc proc "$target/proc"
mkdir -p "$target/pkgs" "$target/work"
cp "$debs"/*.deb "$target/pkgs/"
cp "$root/examples/markers.png" "$target/work/"
in_root() {
  chroot "$target" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
    DEBIAN_FRONTEND=noninteractive "$@"
}

in_root apt-get update -qq
# A root kept from an earlier run (CHROOT_DIR) may hold these packages still.
in_root apt-get purge -y -qq libvelmo1 libvelmo-dev velmo-tools python3-velmo > /dev/null 2>&1 || true
in_root sh -c 'apt-get install -y -qq /pkgs/*.deb g++ cmake pkg-config libopencv-imgcodecs-dev > /work/install.log 2>&1' \
  || { tail -30 "$target/work/install.log"; exit 1; }
in_root velmo detect --format csv /work/markers.png
in_root python3 -c "import velmo; print('python3-velmo', velmo.__version__, len(velmo.Detector().detect(velmo.imread('/work/markers.png'))), 'markers')"
cat > "$target/work/app.cpp" <<'CPP'
#include <iostream>
#include <opencv2/imgcodecs.hpp>
#include <velmo/detector.h>
int main(int argc, char** argv) {
    const cv::Mat image = cv::imread(argv[1], cv::IMREAD_GRAYSCALE);
    std::cout << velmo::Detector().detect(image).size() << " markers\n";
}
CPP
cat > "$target/work/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.16)
project(app CXX)
set(CMAKE_CXX_STANDARD 17)
find_package(velmo 1.0 REQUIRED)
add_executable(app app.cpp)
target_link_libraries(app PRIVATE velmo::velmo VelmoOpenCV::imgcodecs)
CMAKE
in_root sh -c 'cd /work && cmake -S . -B b > /dev/null && cmake --build b > /dev/null && b/app markers.png'
in_root sh -c 'cd /work && g++ -std=c++17 app.cpp -o app-pc $(pkg-config --cflags --libs velmo) -lopencv_imgcodecs && ./app-pc markers.png'
man_pages=$(in_root sh -c 'ls /usr/share/man/man1/velmo*' | wc -l)
echo "manual pages installed: $man_pages"
in_root apt-get purge -y -qq libvelmo1 libvelmo-dev velmo-tools python3-velmo > /dev/null
left=$(in_root sh -c 'ls /usr/bin/velmo* /usr/include/velmo /usr/lib/*/libvelmo* /usr/lib/python3/dist-packages/velmo 2>/dev/null' || true)
if [[ -n "$left" ]]; then echo "left after removal: $left"; exit 1; fi
echo "installed, used and removed cleanly in a fresh Debian 12 root"

# From the build tree into /usr/local, word for word as the docs say.
for b in "${binds[@]}"; do mkdir -p "$target$b" && mount --bind "$b" "$target$b"; done
# Files, links and folders of velmo's own; other folders the install made stay.
listing() { in_root find /usr/local '(' ! -type d -o -name '*velmo*' ')' -print | sort; }
listing > "$target/work/usr-local.before"
in_root /usr/bin/python3 "$root/tests/docs/run_blocks.py" --system --root "$root" --build "$build_tree" \
  "$root/docs/getting-started.md"
listing > "$target/work/usr-local.after"
if ! diff "$target/work/usr-local.before" "$target/work/usr-local.after"; then
  echo "/usr/local after the removal the docs give differs from before (> left behind, < removed)"; exit 1
fi
echo "installed into /usr/local, used from there and removed cleanly, as docs/getting-started.md says"
