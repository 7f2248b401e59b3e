#!/bin/sh
# Closing the console stops kt-capture.exe cleanly: close_console.exe runs
# the program's control routine with CTRL_CLOSE_EVENT once the first image
# is written and ends the program, as Windows does, when the handler
# returns. The run must still end in order: status 143 (SIGTERM), the
# summary printed, the contact sheet written and no temporary file left.
# With STUCK_SDK (an SDK whose abort does nothing, so the stop never ends)
# the handler ends the tool itself 4 s after the close, before Windows
# would: status 143, its line on stderr, no temporary file left.
#   close_console_test.sh WINE_RUN CLOSE_CONSOLE_EXE KT_CAPTURE_EXE WORK_DIR [STUCK_SDK]
set -u
run=$1 closer=$2 tool=$3 work=$4 stuck=${5:-}
rm -rf "$work" && mkdir -p "$work" || exit 1
cd "$work" || exit 1
status=0
if [ -z "$stuck" ]; then
  "$run" "$closer" out/Supr000001-001.png "$tool" --count 999 --out out >output.txt 2>&1 ||
    status=$?
else
  "$run" "$closer" out/Supr000001-001.png "$tool" --vendor "$stuck" --count 999 --out out \
    >output.txt 2>&1 || status=$?
fi
[ "$status" -eq 143 ] || { echo "exit status $status, not 143"; cat output.txt; exit 1; }
if ls -A out | grep -q "^\."; then echo "temporary files left"; ls -A out; exit 1; fi
if [ -n "$stuck" ]; then
  grep -q "the run did not stop within 4 s: exiting now" output.txt ||
    { echo "no line from the handler"; cat output.txt; exit 1; }
  echo "console closed, stop stuck: the handler ended the tool, status 143"
  exit 0
fi
grep -q "SIGTERM: stopping" output.txt && grep -q "^summary" output.txt ||
  { echo "no summary"; cat output.txt; exit 1; }
[ -f out/contact-sheet.png ] || { echo "no contact sheet after the close"; cat output.txt; exit 1; }
echo "console closed: status 143, $(ls out | wc -l) files, contact sheet written"
