# CheckZip.cmake - the Windows ZIP holds what a host developer needs, no
# program or DLL in it imports anything but Windows' own DLLs (a stock
# Windows has nothing else; every Wine prefix has zlib1.dll, say, which would
# hide a missing one), and its kt-capture.exe works from the unpacked folder
# alone. With DEBUG=pdb, each program and DLL has NAME.pdb beside it, and its
# debug directory names that file and the GUID and age written in it, which
# is how Visual Studio and WinDbg find and accept it; with DEBUG=dwarf (g++),
# NAME.debug. Run by CTest:
#   cmake -DBUILD=<build-windows> -DRUN=<wine-run> -DWORK=<folder> -DOBJDUMP=<objdump>
#         -DSUFFIX=<win64|win32> -DDEBUG=<pdb|dwarf> [-DREADOBJ=<llvm-readobj>
#         -DPDBUTIL=<llvm-pdbutil>] -P tests/windows/CheckZip.cmake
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
set(items README.txt LICENSE.txt bin/KtCaptureSuprema.dll bin/kt-capture.exe bin/UFScannerC.dll
    bin/recorder/UFScannerC.dll include/ktcapture/KtCaptureBase.h)
if(DEBUG STREQUAL "dwarf")
  list(APPEND items bin/KtCaptureSuprema.dll.debug bin/kt-capture.exe.debug
       bin/UFScannerC.dll.debug bin/recorder/UFScannerC.dll.debug)
elseif(NOT DEBUG STREQUAL "pdb")
  message(FATAL_ERROR "DEBUG=${DEBUG}: pdb or dwarf")
endif()
foreach(item IN LISTS items)
  if(NOT EXISTS ${top}/${item})
    message(FATAL_ERROR "${zip} lacks ${item}")
  endif()
endforeach()

# check_pdb(BINARY): BINARY's CodeView record (its debug directory) names
# NAME.pdb alone, which lies beside it and holds the same GUID and age. The
# record gives the GUID's bytes as stored; the PDB's summary gives it in the
# usual text form, whose first three fields are little-endian numbers.
function(check_pdb binary)
  file(RELATIVE_PATH where ${top} ${binary})
  execute_process(COMMAND ${READOBJ} --coff-debug-directory ${binary} OUTPUT_VARIABLE record
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0 OR NOT record MATCHES "PDBGUID: \\(([0-9A-F ]+)\\)")
    message(FATAL_ERROR "${where} in ${zip} has no CodeView record:\n${record}")
  endif()
  string(REPLACE " " "" bytes "${CMAKE_MATCH_1}")
  set(guid "")
  foreach(field 6:2 4:2 2:2 0:2 10:2 8:2 14:2 12:2 16:16)
    string(REPLACE ":" ";" field "${field}")
    list(GET field 0 begin)
    list(GET field 1 length)
    string(SUBSTRING "${bytes}" ${begin} ${length} part)
    string(APPEND guid "${part}")
  endforeach()
  if(NOT record MATCHES "PDBAge: ([0-9]+)")
    message(FATAL_ERROR "${where} in ${zip}: no age in its CodeView record")
  endif()
  set(age ${CMAKE_MATCH_1})
  if(NOT record MATCHES "PDBFileName: ([^\n]*)")
    message(FATAL_ERROR "${where} in ${zip}: no file name in its CodeView record")
  endif()
  get_filename_component(base ${binary} NAME_WE)
  if(NOT CMAKE_MATCH_1 STREQUAL "${base}.pdb")
    message(FATAL_ERROR "${where} in ${zip} names '${CMAKE_MATCH_1}', not ${base}.pdb")
  endif()
  get_filename_component(dir ${binary} DIRECTORY)
  if(NOT EXISTS ${dir}/${base}.pdb)
    message(FATAL_ERROR "${zip} has no ${base}.pdb beside ${where}")
  endif()
  execute_process(COMMAND ${PDBUTIL} dump --summary ${dir}/${base}.pdb OUTPUT_VARIABLE summary
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0 OR NOT summary MATCHES "GUID: {([0-9A-F-]+)}")
    message(FATAL_ERROR "${base}.pdb beside ${where} is not read as a PDB:\n${summary}")
  endif()
  string(REPLACE "-" "" pdbGuid "${CMAKE_MATCH_1}")
  if(NOT summary MATCHES "Age: ([0-9]+)")
    message(FATAL_ERROR "${base}.pdb beside ${where}: no age")
  endif()
  if(NOT pdbGuid STREQUAL guid OR NOT CMAKE_MATCH_1 EQUAL age)
    message(FATAL_ERROR "${where} asks for GUID ${guid} age ${age}; ${base}.pdb beside it "
                        "is ${pdbGuid} age ${CMAKE_MATCH_1}")
  endif()
endfunction()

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
  if(DEBUG STREQUAL "pdb")
    check_pdb(${binary})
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
