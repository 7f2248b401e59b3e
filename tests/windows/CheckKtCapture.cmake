# CheckKtCapture.cmake - kt-capture.exe end to end under Wine, against the
# simulator beside it. Run by CTest:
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
# (19685 pixels per metre, 0x4ce5), and the contact sheet.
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
file(GLOB leftovers ${WORK}/captures/*.part)
if(leftovers)
  message(FATAL_ERROR "temporary files left: ${leftovers}")
endif()

run_tool(0 out --list)
expect("${out}" "Supr000001\nSupr000002" "--list")

# No sensor within the time limit: 1, with Linux's message.
run_tool(1 out --scenario scanners=0 --time-limit 1 --out none-seen)
expect("${out}" "no sensor arrived within 1 s" "nothing seen")

# A missing scanner SDK: 1, naming it; a bad scenario or command line: 2.
run_tool(1 out --vendor missing\\UFScannerC.dll)
expect("${out}" "cannot load the scanner SDK" "missing SDK")
run_tool(2 out --scenario scanners=many)
expect("${out}" "bad scenario" "bad scenario")
run_tool(2 out --count 0)

# What the Windows build leaves out says so, plainly.
foreach(option "--serve;0" "--interactive" "--record;rec")
  run_tool(2 out ${option})
  expect("${out}" "is not offered in the Windows build" "${option}")
endforeach()

# --check names the folders searched and finds the simulator beside the tool.
run_tool(0 out --check)
expect("${out}" "never the current folder and never PATH" "--check's search order")
expect("${out}" "found: .*UFScannerC.dll \\(the simulated SDK\\)" "--check finds the SDK")
