#!/usr/bin/env bash
# run.sh TARGET SEEDS WORK SECONDS [DICT]: runs one fuzz target for SECONDS on a working copy of
# its seed corpus (kept under WORK, so longer runs build on earlier ones). On a crash, a leak, a
# slow input or a broken property it prints the input (base64 and hex) and fails.
set -uo pipefail
target=$1 seeds=$2 work=$3 seconds=${TALVO_FUZZ_SECONDS:-$4} dict=${5:-}
mkdir -p "$work/corpus" "$work/artifacts"
rm -f "$work/artifacts/"*
args=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
      -artifact_prefix="$work/artifacts/")
[ -n "$dict" ] && args+=(-dict="$dict")
# Beyond the run's own time: a target that stops answering is killed rather than left to hang CI.
timeout --kill-after=10 $((seconds + 60)) "$target" "${args[@]}" "$work/corpus" "$seeds" 2>"$work/log"
status=$?
grep -E '^(#[0-9]+ +DONE|stat::number_of_executed_units|stat::new_units_added|Done [0-9]+ runs)' "$work/log"
if [ "$status" -eq 0 ]; then
  exit 0
fi
echo "fuzz target failed (status $status): $target"
tail -n 60 "$work/log"
for input in "$work/artifacts/"*; do
  [ -e "$input" ] || { echo "(no input was kept)"; break; }
  echo "---- input $input ($(stat -c %s "$input") bytes)"
  echo "base64: $(base64 -w0 "$input")"
  od -A d -t x1z -v "$input" | head -n 64
  echo "again:  $target $input"
done
exit 1
