#!/usr/bin/env bash
# The stage table of two builds side by side in one run, alternating them
# so that both see the same machine load:
#   bench/stage_costs_compare.sh OLD_BUILD_DIR NEW_BUILD_DIR [repetitions] [rounds]
# Build the older tree's stage_costs from this file's bench/stage_costs.cpp
# (it only uses what older trees have too).
set -euo pipefail
old=$1 new=$2 reps=${3:-15} rounds=${4:-2}
for ((r = 1; r <= rounds; ++r)); do
  for side in old new; do
    dir=$old; [[ $side == new ]] && dir=$new
    echo "### $side ($dir), round $r"
    "$dir/bench/stage_costs" "$reps"
    echo
  done
done
