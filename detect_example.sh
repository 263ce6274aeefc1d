#!/usr/bin/env bash
# Sets up and builds the project, then shows the marker code of id 341.
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
"$root/tools/setup.sh" > /dev/null
"${BUILD_DIR:-$root/build}/tools/velmo_print_code" 341
