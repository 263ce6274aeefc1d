#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite; non-zero exit on any failure.
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
"$root/setup/setup.sh"
cd "${BUILD_DIR:-$root/build}"
ctest --output-on-failure -j "$(nproc)"
