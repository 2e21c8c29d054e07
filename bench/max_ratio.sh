#!/usr/bin/env bash
# max before and after a change, on one core: two builds' pelorin_max_bench
# run in turn on each file (old, new, new, old, so that a drift of the
# machine's load falls on both), with the ratio of their serial speeds per
# file, its median over the files, and whether the two builds wrote the same
# frames (the digest of each file's frames).
#
# Usage: bench/max_ratio.sh OLD_BUILD NEW_BUILD [--core N] FILE...
#   OLD_BUILD, NEW_BUILD: build directories with bench/pelorin_max_bench
#   (configured with -DPELORIN_BUILD_BENCHMARKS=ON); --core pins the runs to
#   that core (default 1).
set -euo pipefail
if [ $# -lt 3 ]; then
  echo "usage: $0 OLD_BUILD NEW_BUILD [--core N] FILE..." >&2
  exit 2
fi
old=$1/bench/pelorin_max_bench
new=$2/bench/pelorin_max_bench
shift 2
core=1
if [ "${1:-}" = --core ]; then
  core=$2
  shift 2
fi
for tool in "$old" "$new"; do
  [ -x "$tool" ] || { echo "$0: $tool: not built" >&2; exit 1; }
done

# One serial pass of a build over a file: its speed (M samples/s), SNR and digest.
measure() {
  taskset -c "$core" "$1" --serial-only --digest "$2" | awk -F'|' '/^\| / && NR > 2 { gsub(/ /, ""); print $5, $4, $8 }'
}

echo "| file | old M samples/s | new M samples/s | new / old | old dB | new dB | same frames |"
echo "|---|---:|---:|---:|---:|---:|---|"
ratios=()
for file in "$@"; do
  read -r old1 oldSnr oldDigest < <(measure "$old" "$file")
  read -r new1 newSnr newDigest < <(measure "$new" "$file")
  read -r new2 _ _ < <(measure "$new" "$file")
  read -r old2 _ _ < <(measure "$old" "$file")
  line=$(awk -v a="$old1" -v b="$old2" -v c="$new1" -v d="$new2" \
    'BEGIN { o = (a + b) / 2; n = (c + d) / 2; printf "%.2f %.2f %.3f", o, n, n / o }')
  read -r oldSpeed newSpeed ratio <<<"$line"
  same=yes
  [ "$oldDigest" = "$newDigest" ] || same=NO
  echo "| ${file##*/} | $oldSpeed | $newSpeed | ${ratio}× | $oldSnr | $newSnr | $same |"
  ratios+=("$ratio")
done
printf '%s\n' "${ratios[@]}" | sort -n | awk '{ r[NR] = $1 } END {
  median = NR % 2 ? r[(NR + 1) / 2] : (r[NR / 2] + r[NR / 2 + 1]) / 2
  printf "\nnew / old over %d files: median %.3f×, lowest %.3f×, highest %.3f×\n", NR, median, r[1], r[NR] }'
