# RecordReplayOnLinux.cmake - a recording made on Windows replays on Linux:
# kt-capture.exe --record under Wine, with the simulator beside it as the
# vendor's SDK behind the recording SDK (bin/recorder/UFScannerC.dll), then
# the Linux build's kt-capture --replay of that folder. Each sensor's event
# lines (without their times and folders) and summary line are the same,
# and so are its pixels: the captures are written as ISO/IEC 19794-4:2005
# records with the image uncompressed (no date in them), which must be
# byte for byte the same. Run by CTest:
#   cmake -DRUN=<wine-run> -DTOOL=<kt-capture.exe> -DLINUX_TOOL=<kt-capture>
#         -DWORK=<folder> -P tests/windows/RecordReplayOnLinux.cmake
# Prints a line beginning "skipped:" and ends (CTest counts the test as
# skipped) when the Linux build's kt-capture is not there.
cmake_minimum_required(VERSION 3.25)

if(NOT EXISTS "${LINUX_TOOL}")
  # cmake_language(EXIT) needs CMake 3.29; the skip is told by this line.
  message("skipped: the Linux build's kt-capture is not built (${LINUX_TOOL}; "
          "KT_LINUX_KT_CAPTURE names it)")
  return()
endif()

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
set(common --count 3 --format iso2005 --compression none)
execute_process(COMMAND ${RUN} ${TOOL} --record recording --out windows ${common}
                WORKING_DIRECTORY ${WORK} RESULT_VARIABLE status OUTPUT_VARIABLE windows
                ERROR_VARIABLE err TIMEOUT 120)
if(NOT status EQUAL 0 OR NOT EXISTS ${WORK}/recording/end.json)
  message(FATAL_ERROR "kt-capture.exe --record: exit ${status}, end.json "
          "missing or not:\n${windows}\n${err}")
endif()
execute_process(COMMAND ${LINUX_TOOL} --replay recording --out linux ${common}
                WORKING_DIRECTORY ${WORK} RESULT_VARIABLE status OUTPUT_VARIABLE linux
                ERROR_VARIABLE err TIMEOUT 120)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "kt-capture --replay: exit ${status}\n${linux}\n${err}")
endif()

# One sensor's lines in order: events without their times, files without
# their folders, and its summary line.
function(lines_of output sensor outVar)
  string(REGEX REPLACE "\r" "" output "${output}")
  string(REGEX REPLACE "\n" ";" output "${output}")
  set(picked "")
  foreach(line IN LISTS output)
    if(line MATCHES "^\\[ *[0-9.]+\\] +([a-z]+ +${sensor}( .*)?)$")
      string(REGEX REPLACE "[^ ]*[/\\\\]([^/\\\\]+)$" "\\1" event "${CMAKE_MATCH_1}")
      list(APPEND picked "${event}")
    elseif(line MATCHES "^  ${sensor} ")
      list(APPEND picked "${line}")
    endif()
  endforeach()
  set(${outVar} "${picked}" PARENT_SCOPE)
endfunction()

foreach(sensor Supr000001 Supr000002)
  lines_of("${windows}" ${sensor} recorded)
  lines_of("${linux}" ${sensor} replayed)
  list(LENGTH recorded count)
  if(count LESS 8)
    message(FATAL_ERROR "${sensor}: too few lines recorded:\n${windows}")
  endif()
  if(NOT recorded STREQUAL replayed)
    string(REPLACE ";" "\n" recorded "${recorded}")
    string(REPLACE ";" "\n" replayed "${replayed}")
    message(FATAL_ERROR "${sensor}: the replay on Linux says\n${replayed}\n"
            "where the recording on Windows said\n${recorded}")
  endif()
  foreach(n 001 002 003)
    set(name ${sensor}-${n}.fir)
    execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK}/windows/${name}
                            ${WORK}/linux/${name} RESULT_VARIABLE differ)
    if(NOT differ EQUAL 0)
      message(FATAL_ERROR "${name}: the replay's pixels differ from the recorded ones")
    endif()
  endforeach()
endforeach()
message("same events and pixels for both sensors")
