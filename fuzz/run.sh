#!/usr/bin/env bash
# One bounded run of a fuzz target, as the tests make it: every regression input once, then
# fuzzing for the given seconds from the seeds and regressions. What the run finds new goes to a
# scratch directory, never into the tree; a crashing input is kept as ./<name>-crash-<sha1>.
#   fuzz/run.sh build/.../fuzz/frames_fuzz frames 25
set -euo pipefail
bin=$1 name=$2 seconds=$3
src=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

options=(-timeout=10 -rss_limit_mb=2048 -print_final_stats=1 "-artifact_prefix=$PWD/$name-")
[[ -f $src/dict/$name.dict ]] && options+=("-dict=$src/dict/$name.dict")
corpora=()
for dir in "$src/corpus/$name" "$src/regressions/$name"; do
  [[ -d $dir ]] && corpora+=("$dir")
done

regressions=("$src/regressions/$name"/*)
if [[ -e ${regressions[0]} ]]; then
  "$bin" "${options[@]}" "${regressions[@]}"
fi
"$bin" "${options[@]}" "-max_total_time=$seconds" "$scratch" "${corpora[@]}"
