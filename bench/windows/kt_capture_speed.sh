#!/bin/sh
# kt_capture_speed.sh - kt-capture.exe under Wine against the Linux
# kt-capture on the same machine: 8 zero-delay simulated scanners (300x400,
# 500 dpi), COUNT images each, written as PNG files by each tool's own
# writer. Rounds alternate which tool goes first; each run's images per
# second are over its own summary's "first plug to last image" time. Prints
# every run, the medians and their ratio; the goal is a ratio of at least
# 0.5 (kt-capture.exe / kt-capture).
#   kt_capture_speed.sh LINUX_BUILD WINDOWS_BUILD [ROUNDS] [COUNT]
# e.g. bench/windows/kt_capture_speed.sh build build-windows 5 100
set -eu
linux=$(cd "$1" && pwd)/bin/kt-capture
windows=$(cd "$2" && pwd)/bin/kt-capture.exe
run=$(cd "$2" && pwd)/wine-run
rounds=${3:-5}
count=${4:-100}
scenario="scanners=8;size=300x400;dpi=500;auto=0/0"
work=$(mktemp -d "${TMPDIR:-/tmp}/kt-capture-speed.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Images per second of one run: 8 x COUNT over the summary's seconds.
rate() {
  seconds=$(tr -d '\r' <"$1" | sed -n 's/^  first plug to last image  \([0-9.]*\) s$/\1/p')
  [ -n "$seconds" ] || { echo "no summary in $1:" >&2; cat "$1" >&2; exit 1; }
  awk -v n=$((8 * count)) -v s="$seconds" 'BEGIN { printf "%.1f\n", n / s }'
}

one() {  # one run of $1 (linux or windows) into a fresh folder
  rm -rf "$work/out"
  status=0
  if [ "$1" = linux ]; then
    "$linux" --scenario "$scenario" --count "$count" --out "$work/out" >"$work/log" 2>&1 ||
      status=$?
  else
    (cd "$work" && "$run" "$windows" --scenario "$scenario" --count "$count" --out out \
      >"$work/log" 2>&1) || status=$?
  fi
  [ "$status" -eq 0 ] || { echo "$1: exit status $status:" >&2; cat "$work/log" >&2; exit 1; }
  rate "$work/log"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

one windows >/dev/null  # Wine's server and prefix up before the first timed run
: >"$work/linux.txt"
: >"$work/windows.txt"
i=1
while [ "$i" -le "$rounds" ]; do
  if [ $((i % 2)) -eq 1 ]; then order="linux windows"; else order="windows linux"; fi
  for tool in $order; do
    r=$(one "$tool")
    echo "$r" >>"$work/$tool.txt"
    echo "round $i  $tool  $r images/s"
  done
  i=$((i + 1))
done
l=$(median <"$work/linux.txt")
w=$(median <"$work/windows.txt")
awk -v l="$l" -v w="$w" 'BEGIN {
  printf "kt-capture (Linux)         %8.1f images/s (median)\n", l
  printf "kt-capture.exe (Wine)      %8.1f images/s (median)\n", w
  printf "ratio                      %8.2f (goal >= 0.5): %s\n", w / l, (w / l >= 0.5 ? "met" : "NOT met")
}'
