# CheckKtCapture.cmake - kt-capture.exe end to end under Wine, against the
# simulator beside it: the same program as on Linux, so the same lines, the
# same summary and the same exit statuses. Run by CTest:
#   cmake -DRUN=<wine-run> -DTOOL=<kt-capture.exe> -DWORK=<empty folder>
#         -P tests/windows/CheckKtCapture.cmake
# Each case runs the tool and checks its exit status and what it printed or
# wrote; the first failure ends the script.
cmake_minimum_required(VERSION 3.25)

function(run_tool expectStatus outVar)
  execute_process(COMMAND ${RUN} ${TOOL} ${ARGN} WORKING_DIRECTORY ${WORK}
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 120)
  if(NOT status EQUAL expectStatus)
    message(FATAL_ERROR "kt-capture ${ARGN}: exit ${status}, not ${expectStatus}\n${out}\n${err}")
  endif()
  set(${outVar} "${out}${err}" PARENT_SCOPE)
endfunction()

function(expect text pattern what)
  if(NOT text MATCHES "${pattern}")
    message(FATAL_ERROR "${what}: no match for '${pattern}' in:\n${text}")
  endif()
endfunction()

# The first bytes of a PNG: signature, IHDR with width and height; the pHYs
# chunk when `ppm` (pixels per metre, hex) is given.
function(expect_png file width height ppm)
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "missing ${file}")
  endif()
  file(READ ${file} head LIMIT 64 HEX)
  expect("${head}" "^89504e470d0a1a0a0000000d49484452" "${file} is a PNG")
  string(SUBSTRING "${head}" 32 16 size)
  string(SUBSTRING "${size}" 0 8 wHex)
  string(SUBSTRING "${size}" 8 8 hHex)
  math(EXPR w "0x${wHex}")
  math(EXPR h "0x${hHex}")
  if(NOT w EQUAL width OR NOT h EQUAL height)
    message(FATAL_ERROR "${file} is ${w}x${h}, not ${width}x${height}")
  endif()
  if(ppm)
    expect("${head}" "70485973${ppm}${ppm}01" "${file} holds its resolution")
  endif()
endfunction()

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

run_tool(0 out --version)
expect("${out}" "^kt-capture [0-9]+\\.[0-9]+\\.[0-9]+" "--version")

# The default run: two simulated scanners, --count images each, at 500 dpi
# (19685 pixels per metre, 0x4ce5), and the contact sheet; the header, the
# timed event lines and the summary, as on Linux.
run_tool(0 out --count 2)
foreach(sensor Supr000001 Supr000002)
  foreach(n 001 002)
    expect_png(${WORK}/captures/${sensor}-${n}.png 300 400 00004ce5)
  endforeach()
  if(EXISTS ${WORK}/captures/${sensor}-003.png)
    message(FATAL_ERROR "more images than --count")
  endif()
endforeach()
file(READ ${WORK}/captures/contact-sheet.png sheet LIMIT 8 HEX)
expect("${sheet}" "^89504e470d0a1a0a" "the contact sheet")
file(GLOB leftovers ${WORK}/captures/.*)
if(leftovers)
  message(FATAL_ERROR "temporary files left: ${leftovers}")
endif()
expect("${out}" "^kt-capture [0-9.]+: 2 images per sensor into captures, time limit 30 s\n"
       "the header line")
expect("${out}" "\n  plug-in   [^\n]*KtCaptureSuprema.dll\n" "the plug-in line")
expect("${out}" "\n\[ *[0-9]+\.[0-9][0-9][0-9]\] plug     Supr000001  scanner SIM-A-000001\n"
       "a timed plug line")
expect("${out}" "\] image    Supr000002  2/2  300x400 at 500 dpi  captures/Supr000002-002.png\n"
       "an image line")
expect("${out}" "\nsummary\n  sensors seen   2\n" "the summary")
expect("${out}" "\n  Supr000001     2 of 2 images, 300x400 pixels at 500 dpi, scanner SIM-A-000001\n"
       "a sensor's summary line")

# --list: each sensor with its scanner ID.
run_tool(0 out --list)
expect("${out}" "Supr000001  SIM-A-000001\nSupr000002  SIM-B-000002" "--list")

# No sensor within the time limit: 1, with Linux's message.
run_tool(1 out --scenario scanners=0 --time-limit 1 --out none-seen)
expect("${out}" "no sensor arrived within 1 s" "nothing seen")

# A missing scanner SDK or drive: 1, with the system's own reason; a bad
# scenario or command line: 2.
run_tool(1 out --vendor missing\\UFScannerC.dll)
expect("${out}" "cannot load the vendor library: [A-Z]" "missing SDK")
run_tool(1 out --out Q:\\captures)
expect("${out}" "cannot create folder 'Q:': (Path not found|The system cannot find the path)"
       "a missing drive")
if(out MATCHES "too long")
  message(FATAL_ERROR "a missing drive is not a long name:\n${out}")
endif()
run_tool(2 out --scenario scanners=many)
expect("${out}" "the simulated SDK rejects the scenario" "bad scenario")
run_tool(2 out --count 0)

# A name beyond ASCII, on disk and in the lines as it is.
run_tool(0 out --count 1 --out "captures-é-指")
expect_png(${WORK}/captures-é-指/Supr000001-001.png 300 400 00004ce5)
expect("${out}" "into captures-é-指, " "a non-ASCII folder name in the header")

# A failed write ends the run at once, with the system's reason and no file
# left, not at the time limit: a file size limit, past which every write
# fails (SIGXFSZ ignored).
execute_process(
  COMMAND sh -c "trap '' XFSZ; ulimit -f 40; exec \"$0\" \"$@\"" ${RUN} ${TOOL} --count 50
          --quiet --time-limit 5 --out full --scenario "scanners=2;size=300x400;dpi=500;auto=0/0"
  WORKING_DIRECTORY ${WORK} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err
  TIMEOUT 120)
if(NOT status EQUAL 1 OR err MATCHES "time limit")
  message(FATAL_ERROR "a failed write: exit ${status}, not 1 at once\n${out}\n${err}")
endif()
# The temporary file is in the hidden folder of temporary files.
expect("${err}"
       "kt-capture: cannot write 'full/\\.kt-temporary-files/\\.Supr00000[12]-001\\.png\\.[a-z0-9]+': "
       "the failed write")
file(GLOB leftovers ${WORK}/full/*.png ${WORK}/full/.*)
if(leftovers)
  message(FATAL_ERROR "files left after a failed write: ${leftovers}")
endif()

# --interactive: keys from a pipe; "q" ends the run.
execute_process(COMMAND sh -c "sleep 1; echo q" COMMAND ${RUN} ${TOOL} --interactive --count 1
                WORKING_DIRECTORY ${WORK} RESULT_VARIABLE status OUTPUT_VARIABLE out
                ERROR_VARIABLE err TIMEOUT 120)
expect("${out}${err}" "\] quit\n" "--interactive's q")
expect("${out}" "\nsummary\n" "--interactive's summary")

# What the Windows build leaves out says so, plainly.
run_tool(2 out --serve 0)
expect("${out}" "--serve: this build has no live view" "--serve")
# Recording through bin/recorder/: the header says so, the folder is made
# and complete (its replay on Linux: RecordReplayOnLinux.cmake).
run_tool(0 out --record rec --count 1)
expect("${out}" "\n  recording rec \\(owner-only" "--record's header")
if(NOT EXISTS ${WORK}/rec/meta.json OR NOT EXISTS ${WORK}/rec/end.json)
  message(FATAL_ERROR "--record: no complete recording in ${WORK}/rec")
endif()
# An empty folder is no recording: the reader's reason, with the system's
# text (replay itself: CheckReplay.cmake).
file(MAKE_DIRECTORY ${WORK}/recording)
run_tool(2 out --replay recording)
expect("${out}" "cannot replay recording: meta.json: [A-Z]" "--replay of an empty folder")

# --check names the folders searched and finds the simulator beside the tool.
run_tool(0 out --check)
expect("${out}" "never the current folder and never PATH" "--check's search order")
expect("${out}" "1\\. the plug-in's own folder \\(" "--check names the plug-in's folder first")
expect("${out}" "found: .*UFScannerC.dll \\(the simulated SDK\\)" "--check finds the SDK")
