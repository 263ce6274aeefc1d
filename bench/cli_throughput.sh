#!/usr/bin/env bash
# Throughput of `velmo detect` on a folder of 1080p scenes, one core and all.
#   bench/cli_throughput.sh [build dir=build] [images=60]
set -euo pipefail
build=${1:-build}
count=${2:-60}
folder=$build/bench/scenes1080p
[[ -d $folder ]] || "$build/bench/make_scenes" "$folder" "$count" > /dev/null
cores=$(nproc)
run() {  # label, options...
  local label=$1; shift
  local start end
  start=$(date +%s.%N)
  "$build/cli/velmo" detect --quiet "$@" "$folder" > /dev/null
  end=$(date +%s.%N)
  awk -v l="$label" -v n="$count" -v s="$start" -v e="$end" \
    'BEGIN { printf "| %-36s | %6.2f s | %6.1f images/s |\n", l, e - s, n / (e - s) }'
}
echo "| $count images of 1920 x 1080 | wall time | throughput |"
echo "|---|---|---|"
run "1 core (--jobs 1 --threads 1)" --jobs 1 --threads 1
run "$cores cores inside each image (--jobs 1)" --jobs 1 --threads "$cores"
run "$cores cores, one image each (--jobs $cores)" --jobs "$cores" --threads 1
"$build/bench/decode_rate" "$folder" "$cores"
