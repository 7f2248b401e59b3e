# CheckZip.cmake - the Windows ZIP holds what a host developer needs and its
# kt-capture.exe works from the unpacked folder alone. Run by CTest:
#   cmake -DBUILD=<build-windows> -DRUN=<wine-run> -DWORK=<folder>
#         -P tests/windows/CheckZip.cmake
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
execute_process(COMMAND ${CMAKE_CPACK_COMMAND} -G ZIP -B ${WORK}/package
                WORKING_DIRECTORY ${BUILD} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cpack failed:\n${out}")
endif()
file(GLOB zip ${WORK}/package/*.zip)
file(ARCHIVE_EXTRACT INPUT ${zip} DESTINATION ${WORK}/unpacked)
file(GLOB top LIST_DIRECTORIES true ${WORK}/unpacked/*)
foreach(item README.txt bin/KtCaptureSuprema.dll bin/kt-capture.exe bin/UFScannerC.dll
             bin/recorder/UFScannerC.dll
             include/ktcapture/KtCaptureBase.h)
  if(NOT EXISTS ${top}/${item})
    message(FATAL_ERROR "${zip} lacks ${item}")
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
