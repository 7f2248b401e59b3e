# CheckReplay.cmake - a recording made on Linux (a fixture of
# tests/recordings/) replayed by kt-capture.exe under Wine: the same exit
# status, the same events in the same order and the same images (names and
# sizes, from each PNG's header) as the fixture expects of the Linux tool.
# Run by CTest:
#   cmake -DRUN=<wine-run> -DTOOL=<kt-capture.exe> -DFIXTURE=<folder>
#         -DWORK=<empty folder> -P tests/windows/CheckReplay.cmake
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
file(STRINGS ${FIXTURE}/args args)
file(STRINGS ${FIXTURE}/expected/status status)
# Wine runs the tool with the current folder as Z:\..., so Unix paths from
# the root name the same files.
execute_process(COMMAND ${RUN} ${TOOL} --replay ${FIXTURE}/recording --out ${WORK}/out ${args}
                WORKING_DIRECTORY ${WORK} RESULT_VARIABLE got OUTPUT_VARIABLE out
                ERROR_VARIABLE err TIMEOUT 120)
if(NOT got EQUAL status)
  message(FATAL_ERROR "exit ${got}, expected ${status}\n${out}\n${err}")
endif()

# "kind sensor" of every event line, as the Linux runner reads them.
string(REPLACE "\r" "" out "${out}")
string(REGEX MATCHALL "\n\\[ *[0-9.]+\\] (plug|unplug|down|up|image) +Supr[0-9]+" lines
       "\n${out}")
set(events "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^\n\\[ *[0-9.]+\\] ([a-z]+) +(Supr[0-9]+)$" "\\1 \\2" event "${line}")
  list(APPEND events "${event}")
endforeach()
file(STRINGS ${FIXTURE}/expected/events expected)
if(NOT events STREQUAL expected)
  message(FATAL_ERROR "other events than expected/events:\n${events}\n---\n${expected}\n${out}")
endif()

# The same images, each of the expected width and height.
file(GLOB wanted RELATIVE ${FIXTURE}/expected ${FIXTURE}/expected/Supr*.png)
file(GLOB written RELATIVE ${WORK}/out ${WORK}/out/Supr*.png)
list(SORT wanted)
list(SORT written)
if(NOT written STREQUAL wanted)
  message(FATAL_ERROR "images ${written}, expected ${wanted}")
endif()
foreach(name IN LISTS wanted)
  file(READ ${FIXTURE}/expected/${name} want LIMIT 24 HEX)
  file(READ ${WORK}/out/${name} have LIMIT 24 HEX)
  if(NOT have STREQUAL want)
    message(FATAL_ERROR "${name}: another header (size) than expected/${name}")
  endif()
endforeach()
message(STATUS "${FIXTURE}: as expected")
