#!/usr/bin/env bash
# The stage table of two builds side by side in one run, alternating them
# so that both see the same machine load, and after each the time per frame
# beside AprilTag 3 (bench/peer_timing) of the builds that have it:
#   bench/stage_costs_compare.sh OLD_BUILD_DIR NEW_BUILD_DIR [repetitions] [rounds]
# Build the older tree's stage_costs and peer_timing from this tree's
# bench/stage_costs.cpp and bench/peer_timing.cpp (they only use what older
# trees have too). Pin the run to four cores (taskset -c 8-11 ...) so that
# the one-thread rows stay on one core and the four-thread rows have four.
set -euo pipefail
old=$1 new=$2 reps=${3:-15} rounds=${4:-2}
for ((r = 1; r <= rounds; ++r)); do
  for program in stage_costs peer_timing; do
    for side in old new; do
      dir=$old; [[ $side == new ]] && dir=$new
      [[ -x "$dir/bench/$program" ]] || continue
      echo "### $program, $side ($dir), round $r"
      # peer_timing takes medians: twice the runs.
      n=$reps; [[ $program == peer_timing ]] && n=$((2 * reps + 1))
      "$dir/bench/$program" "$n"
      echo
    done
  done
done
