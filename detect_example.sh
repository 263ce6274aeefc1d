#!/usr/bin/env bash
# Sets up and builds the project, then runs the velmo tool on the example
# image: one line per marker found, its id, its four corners (clockwise from
# the marker's top-left corner as printed) and how clearly it was read.
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
"$root/setup/setup.sh" > /dev/null
cd "$root"
"${BUILD_DIR:-$root/build}/cli/velmo" detect --format csv examples/markers.png
