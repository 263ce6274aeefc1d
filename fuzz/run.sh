#!/usr/bin/env bash
# Runs every fuzz target for a bounded time from its committed seed corpus.
#   fuzz/run.sh BUILD_DIR [SECONDS_PER_TARGET] [TARGET...]
# Builds nothing: configure BUILD_DIR with CXX=clang++ -DVELMO_FUZZ=ON and
# build the target fuzz_all first (.ci/run does both). New inputs go to a
# scratch corpus, not to fuzz/corpus. A crash, sanitizer report, leak, hang of
# more than 10 s or use of more than 2 GB stops the run with the reproducing
# input in $FUZZ_ARTIFACTS (default: fuzz-artifacts/) and a non-zero exit.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
seconds=${2:-60}
shift $(($# >= 2 ? 2 : $#))
targets=("$@")
((${#targets[@]})) || targets=(detect_classic detect_detector read_text_camera read_stored_camera read_camera_file read_board_layout
                                identify_view read_camera read_image_header parse_arguments)
artifacts=${FUZZ_ARTIFACTS:-$root/fuzz-artifacts}
mkdir -p "$artifacts"
# FUZZ_KEEP_CORPUS=dir keeps the grown corpora there (for a longer campaign).
scratch=${FUZZ_KEEP_CORPUS:-$(mktemp -d)}
mkdir -p "$scratch"
[[ -n "${FUZZ_KEEP_CORPUS:-}" ]] || trap 'rm -rf "$scratch"' EXIT
status=0
for t in "${targets[@]}"; do
  mkdir -p "$scratch/$t"
  cp -n "$root/fuzz/corpus/$t/"* "$scratch/$t/"
  dict=()
  [[ -f "$root/fuzz/dicts/$t.dict" ]] && dict=(-dict="$root/fuzz/dicts/$t.dict")
  echo "== fuzz_$t for ${seconds}s"
  if ! ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
      OMP_NUM_THREADS=2 "$build/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -max_len=65536 -print_final_stats=1 "${dict[@]}" -artifact_prefix="$artifacts/$t-" "$scratch/$t" \
      > "$scratch/$t.log" 2>&1; then
    status=1
    tail -40 "$scratch/$t.log"
    echo "fuzz_$t FAILED; reproducer in $artifacts"
  fi
  grep -E "stat::number_of_executed_units|stat::peak_rss_mb" "$scratch/$t.log" | sed "s/^/fuzz_$t /" || true
done
exit $status
