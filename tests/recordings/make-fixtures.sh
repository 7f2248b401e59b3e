#!/usr/bin/env bash
# Records the made edge cases in tests/recordings/ again: each a kt-capture
# session on the simulated SDK, driven through its control socket, recorded
# with --record; then replayed once with --replay to write what the replay
# must give (expected/). Run from the repository's root after a build:
#   tests/recordings/make-fixtures.sh [BUILD_DIR]
# It rewrites tests/recordings/<case>/ for the cases below; other folders
# (real scanners' sessions) are left alone.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
capture=$build/bin/kt-capture
sim=$build/bin/kt-sim
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
[[ -n ${KEEP:-} ]] && trap - EXIT

# Waits until FILE holds TEXT N times (default 1).
wait_for() {
  local file=$1 text=$2 times=${3:-1}
  for _ in $(seq 200); do
    if (($(grep -cF -- "$text" "$file" || true) >= times)); then return 0; fi
    sleep 0.05
  done
  echo "no '$text' (x$times) in $file:" >&2
  cat "$file" >&2
  exit 1
}

# Waits until scanner ID has a capture waiting for its finger.
wait_capture() {
  for _ in $(seq 200); do
    if "$sim" --socket "$sock" captures "$1" | grep -q ' waiting=1'; then return 0; fi
    sleep 0.05
  done
  echo "no capture waits on $1" >&2
  exit 1
}

# start CASE ARGS... : kt-capture recording CASE with its control socket.
start() {
  name=$1
  shift
  dir=tests/recordings/$name
  rm -rf "$dir"
  mkdir -p "$dir"
  sock=$work/$name.sock
  log=$work/$name.log
  printf '%s\n' "$@" >"$dir/args"
  "$capture" --record "$work/$name-recording" --out "$work/$name-recorded" "$@" \
    --scenario "scanners=2;ids=SIM-A-000001,SIM-B-000002;size=32x24;dpi=500;auto=off;fingeron_delay_us=1000;socket=$sock" \
    >"$log" 2>&1 &
  pid=$!
  wait_for "$log" "plug     Supr000002"
}

finger() { "$sim" --socket "$sock" finger "$1" "$2" >/dev/null; }

# finish: waits for the run, then replays it into expected/.
finish() {
  wait "$pid" || true
  mkdir -p "$dir/recording"
  cp -p "$work/$name-recording"/* "$dir/recording/"
  # The simulated SDK as installed, not this build's path.
  sed -i 's|"path": "[^"]*"|"path": "/usr/lib/x86_64-linux-gnu/ktcapture/sim/UFScannerC.dll"|' \
    "$dir/recording/meta.json"
  local out=$work/$name-replayed status=0
  mapfile -t args <"$dir/args"
  "$capture" --replay "$dir/recording" --out "$out" "${args[@]}" >"$work/$name.replay" 2>&1 ||
    status=$?
  if grep -q 'ktsim:' "$work/$name.replay"; then
    cat "$work/$name.replay" >&2
    exit 1
  fi
  mkdir -p "$dir/expected"
  for png in "$out"/Supr*.png; do
    [[ -f $png ]] || continue
    cmp "$png" "$work/$name-recorded/$(basename "$png")" >/dev/null ||
      echo "note: $name: $(basename "$png") differs in bytes from the recorded run's" >&2
    cp "$png" "$dir/expected/"
  done
  echo "$status" >"$dir/expected/status"
  sed -n 's/^\[ *[0-9.]*\] \(plug\|unplug\|down\|up\|image\) *\(Supr[0-9]*\).*/\1 \2/p' \
    "$work/$name.replay" >"$dir/expected/events"
  echo "$name: $(wc -l <"$dir/recording/calls.jsonl") calls, status $status"
}

# Two scanners, two images each, their fingers one after the other.
start two-scanners --count 2 --time-limit 20
finger SIM-A-000001 on; wait_for "$log" "image    Supr000001  1/2"
finger SIM-A-000001 off; wait_for "$log" "up       Supr000001"
finger SIM-B-000002 on; wait_for "$log" "image    Supr000002  1/2"
finger SIM-B-000002 off; wait_for "$log" "up       Supr000002"
finger SIM-A-000001 on; wait_for "$log" "image    Supr000001  2/2"
finger SIM-A-000001 off; wait_for "$log" "up       Supr000001" 2
finger SIM-B-000002 on; wait_for "$log" "image    Supr000002  2/2"
finish

# An SDK error in the middle: A's second capture call returns -7.
start sdk-error --count 2 --time-limit 20
finger SIM-B-000002 on; wait_for "$log" "image    Supr000002  1/2"
finger SIM-B-000002 off; wait_for "$log" "up       Supr000002"
finger SIM-B-000002 on; wait_for "$log" "image    Supr000002  2/2"
finger SIM-B-000002 off; wait_for "$log" "done     Supr000002"
finger SIM-A-000001 on; wait_for "$log" "image    Supr000001  1/2"
"$sim" --socket "$sock" fail UFS_CaptureSingleImage +1 1 -7 >/dev/null
finger SIM-A-000001 off; wait_for "$log" "up       Supr000001"
finger SIM-A-000001 on; wait_for "$log" "image    Supr000001  2/2"
finish

# An exception out of the SDK: A's second capture call throws.
start exception --count 2 --time-limit 20
finger SIM-B-000002 on; wait_for "$log" "image    Supr000002  1/2"
finger SIM-B-000002 off; wait_for "$log" "up       Supr000002"
finger SIM-B-000002 on; wait_for "$log" "image    Supr000002  2/2"
finger SIM-B-000002 off; wait_for "$log" "done     Supr000002"
finger SIM-A-000001 on; wait_for "$log" "image    Supr000001  1/2"
"$sim" --socket "$sock" throw UFS_CaptureSingleImage +1 1 >/dev/null
finger SIM-A-000001 off; wait_for "$log" "up       Supr000001"
finger SIM-A-000001 on; wait_for "$log" "image    Supr000001  2/2"
finish

# An unplug during capture: B goes while its capture waits for a finger; A
# has its image. B never gets its count, so the run ends at its time limit.
start unplug-during-capture --count 1 --time-limit 6
finger SIM-A-000001 on; wait_for "$log" "image    Supr000001  1/1"
finger SIM-A-000001 off
wait_capture SIM-B-000002
"$sim" --socket "$sock" detach SIM-B-000002 >/dev/null
wait_for "$log" "unplug   Supr000002"
finish
