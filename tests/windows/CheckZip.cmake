# CheckZip.cmake - the Windows ZIP holds what a host developer needs, no
# program or DLL in it imports anything but Windows' own DLLs (a stock
# Windows has nothing else; every Wine prefix has zlib1.dll, say, which would
# hide a missing one), and its kt-capture.exe works from the unpacked folder
# alone. Run by CTest:
#   cmake -DBUILD=<build-windows> -DRUN=<wine-run> -DWORK=<folder> -DOBJDUMP=<objdump>
#         -DSUFFIX=<win64|win32> -P tests/windows/CheckZip.cmake
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
execute_process(COMMAND ${CMAKE_CPACK_COMMAND} -G ZIP -B ${WORK}/package
                WORKING_DIRECTORY ${BUILD} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cpack failed:\n${out}")
endif()
file(GLOB zip ${WORK}/package/*-${SUFFIX}.zip)
if(NOT zip)
  message(FATAL_ERROR "cpack wrote no *-${SUFFIX}.zip")
endif()
file(ARCHIVE_EXTRACT INPUT ${zip} DESTINATION ${WORK}/unpacked)
file(GLOB top LIST_DIRECTORIES true ${WORK}/unpacked/*)
foreach(item README.txt LICENSE.txt bin/KtCaptureSuprema.dll bin/kt-capture.exe bin/UFScannerC.dll
             bin/KtCaptureSuprema.dll.debug bin/kt-capture.exe.debug bin/UFScannerC.dll.debug
             bin/recorder/UFScannerC.dll bin/recorder/UFScannerC.dll.debug
             include/ktcapture/KtCaptureBase.h)
  if(NOT EXISTS ${top}/${item})
    message(FATAL_ERROR "${zip} lacks ${item}")
  endif()
endforeach()

# Windows' own DLLs, as a program or a DLL names them in its import table
# (compared without case). Anything else would have to be in the ZIP.
set(windowsDlls kernel32.dll msvcrt.dll shell32.dll advapi32.dll user32.dll ws2_32.dll
    ole32.dll shlwapi.dll bcrypt.dll ntdll.dll)
file(GLOB_RECURSE binaries ${top}/*.exe ${top}/*.dll)
foreach(binary IN LISTS binaries)
  execute_process(COMMAND ${OBJDUMP} -p -h ${binary} OUTPUT_VARIABLE table RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} failed on ${binary}")
  endif()
  string(REGEX MATCHALL "\tDLL Name: [^\n]+" names "${table}")
  foreach(name IN LISTS names)
    string(REGEX REPLACE "^\tDLL Name: " "" name "${name}")
    string(TOLOWER "${name}" lower)
    if(NOT lower IN_LIST windowsDlls AND NOT lower MATCHES "^api-ms-win-")
      file(RELATIVE_PATH where ${top} ${binary})
      message(FATAL_ERROR "${where} in ${zip} imports ${name}, which Windows does not have")
    endif()
  endforeach()
  # The debug information is beside it, not in it.
  if(table MATCHES "\.debug_info")
    message(FATAL_ERROR "${binary} in ${zip} is not stripped")
  endif()
endforeach()
file(SIZE ${top}/bin/KtCaptureSuprema.dll bytes)
if(bytes GREATER_EQUAL 2097152)
  message(FATAL_ERROR "the DLL in the ZIP is ${bytes} bytes")
endif()
execute_process(COMMAND ${RUN} ${top}/bin/kt-capture.exe --count 1 --quiet --out ${WORK}/captures
                WORKING_DIRECTORY ${WORK} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out
                TIMEOUT 120)
if(NOT rc EQUAL 0 OR NOT EXISTS ${WORK}/captures/Supr000001-001.png
   OR NOT EXISTS ${WORK}/captures/contact-sheet.png)
  message(FATAL_ERROR "kt-capture.exe from the ZIP: exit ${rc}\n${out}")
endif()
# The recording SDK from the ZIP, in front of the simulator.
execute_process(COMMAND ${RUN} ${top}/bin/kt-capture.exe --count 1 --quiet --out ${WORK}/recorded
                        --record ${WORK}/recording
                WORKING_DIRECTORY ${WORK} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out
                TIMEOUT 120)
if(NOT rc EQUAL 0 OR NOT EXISTS ${WORK}/recording/end.json)
  message(FATAL_ERROR "kt-capture.exe --record from the ZIP: exit ${rc}\n${out}")
endif()
execute_process(COMMAND ${RUN} ${top}/bin/kt-capture.exe --version OUTPUT_VARIABLE version)
message(STATUS "${zip}: ${version}")
