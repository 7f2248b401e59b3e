#!/bin/sh
# Closing the console stops kt-capture.exe cleanly: close_console.exe runs
# the program's control routine with CTRL_CLOSE_EVENT once the first image
# is written and ends the program, as Windows does, when the handler
# returns. The run must still end in order: status 143 (SIGTERM), the
# summary printed, the contact sheet written and no temporary file left.
#   close_console_test.sh WINE_RUN CLOSE_CONSOLE_EXE KT_CAPTURE_EXE WORK_DIR
set -u
run=$1 closer=$2 tool=$3 work=$4
rm -rf "$work" && mkdir -p "$work" || exit 1
cd "$work" || exit 1
status=0
"$run" "$closer" out/Supr000001-001.png "$tool" --count 999 --out out >output.txt 2>&1 ||
  status=$?
[ "$status" -eq 143 ] || { echo "exit status $status, not 143"; cat output.txt; exit 1; }
grep -q "SIGTERM: stopping" output.txt && grep -q "^summary" output.txt ||
  { echo "no summary"; cat output.txt; exit 1; }
[ -f out/contact-sheet.png ] || { echo "no contact sheet after the close"; cat output.txt; exit 1; }
if ls -A out | grep -q "^\."; then echo "temporary files left"; exit 1; fi
echo "console closed: status 143, $(ls out | wc -l) files, contact sheet written"
