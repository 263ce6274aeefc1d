#!/usr/bin/env bash
# Sets up and builds the project, then runs the detector program on the
# example image; it prints the id and the four corners of each marker found.
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
"$root/tools/setup.sh" > /dev/null
cd "$root"
"${BUILD_DIR:-$root/build}/app/velmo_detector" -f examples/markers.png
