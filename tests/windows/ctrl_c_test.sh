#!/bin/sh
# Ctrl-C stops kt-capture.exe cleanly under Wine: Wine turns a SIGINT to the
# program into CTRL_C_EVENT for its console control handler. The run must
# end with status 130, the contact sheet written and no temporary file left.
#   ctrl_c_test.sh WINE_RUN KT_CAPTURE_EXE WORK_DIR
set -u
run=$1 tool=$2 work=$3
rm -rf "$work" && mkdir -p "$work" || exit 1
out=$work/captures-ctrl-c
"$run" "$tool" --count 999 --quiet --out "$out" >"$work/output.txt" 2>&1 &
shell=$!
# Until the first image is written (60 s at most).
tries=0
while [ ! -f "$out/Supr000001-001.png" ]; do
  tries=$((tries + 1))
  if [ $tries -gt 600 ]; then
    echo "no image within 60 s"; kill -9 "$shell" 2>/dev/null; cat "$work/output.txt"; exit 1
  fi
  sleep 0.1
done
# wine-run execs Wine, which becomes the program's process: the same pid.
pid=$shell
kill -INT "$pid"
# The run ends by itself (60 s at most).
tries=0
while kill -0 "$shell" 2>/dev/null; do
  tries=$((tries + 1))
  if [ $tries -gt 600 ]; then echo "no exit within 60 s of Ctrl-C"; kill -9 "$pid"; exit 1; fi
  sleep 0.1
done
wait "$shell"
status=$?
[ "$status" -eq 130 ] || { echo "exit status $status, not 130"; cat "$work/output.txt"; exit 1; }
[ -f "$out/contact-sheet.png" ] || { echo "no contact sheet after Ctrl-C"; exit 1; }
if ls -A "$out" | grep -q "^\."; then echo "temporary files left"; exit 1; fi
echo "Ctrl-C: status 130, $(ls "$out" | wc -l) files, contact sheet written"
