# CheckDocHost.cmake - docs/windows.md's Microsoft-ABI host, built with the
# page's own command, as it stands, and run beside the plug-in and the
# simulator: it must exit with 0. Run by CTest:
#   cmake -DDOC=<docs/windows.md> -DSOURCE=<top folder> -DWORK=<folder> -DRUN=<wine-run>
#         -DPLUGIN=<dll> -DSIM=<dll> -P CheckDocHost.cmake
cmake_minimum_required(VERSION 3.25)

file(READ ${DOC} page)
string(FIND "${page}" "### A Microsoft-ABI host built on Debian" at)
if(at LESS 0)
  message(FATAL_ERROR "${DOC} has no section 'A Microsoft-ABI host built on Debian'")
endif()
string(SUBSTRING "${page}" ${at} -1 section)
# The first cpp block of the section, then the first sh block after it.
string(FIND "${section}" "```cpp\n" from)
string(FIND "${section}" "```sh\n" commandAt)
if(from LESS 0 OR commandAt LESS from)
  message(FATAL_ERROR "the section lacks its cpp block or the sh block after it")
endif()
math(EXPR from "${from} + 7")
math(EXPR length "${commandAt} - ${from}")
string(SUBSTRING "${section}" ${from} ${length} program)
string(FIND "${program}" "```" cut)
string(SUBSTRING "${program}" 0 ${cut} program)
math(EXPR commandAt "${commandAt} + 6")
string(SUBSTRING "${section}" ${commandAt} -1 command)
string(FIND "${command}" "\n" cut)
string(SUBSTRING "${command}" 0 ${cut} command)

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
file(WRITE ${WORK}/host.cpp "${program}\n")
# The command runs from the top folder, as the page says; host.cpp beside it.
file(COPY ${SOURCE}/include DESTINATION ${WORK})
execute_process(COMMAND sh -c "${command}" WORKING_DIRECTORY ${WORK} RESULT_VARIABLE rc
                OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the page's command failed (${rc}):\n${command}\n${out}")
endif()
file(COPY ${PLUGIN} ${SIM} DESTINATION ${WORK})
execute_process(COMMAND ${RUN} ${WORK}/host.exe WORKING_DIRECTORY ${WORK} RESULT_VARIABLE rc
                OUTPUT_VARIABLE out ERROR_VARIABLE out TIMEOUT 120)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the page's host.exe exited with ${rc}\n${out}")
endif()
message(STATUS "docs/windows.md's host built and ran: ${command}")
