#!/usr/bin/env bash
# Installs the MCAP reader and the live stream client (reader.mjs, live.mjs
# and their npm packages, pinned by
# package-lock.json) into DIR with npm ci; again only when the lock changed.
# Without npm it says so and exits 0: the reader tests then skip, saying why.
#   tests/mcap/install.sh DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
dir=${1:?usage: install.sh DIR}
if ! command -v npm > /dev/null || ! command -v node > /dev/null; then
  echo "npm or node not found: the MCAP reader tests are skipped (install Node.js with npm to run them)"
  exit 0
fi
mkdir -p "$dir"
cp "$here/reader.mjs" "$here/live.mjs" "$dir/"
if [[ -d "$dir/node_modules" ]] && cmp -s "$here/package-lock.json" "$dir/package-lock.json"; then
  exit 0
fi
cp "$here/package.json" "$here/package-lock.json" "$dir/"
rm -rf "$dir/node_modules"
(cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
