# CheckLayers.cmake - fails when a source file includes a header that its
# folder may not use. Run by CTest (test `include_layers`), or by hand:
#   cmake -DSOURCE_DIR=<repo> -P cmake/CheckLayers.cmake
#
# The plug-in's layers, the folders of plugin/, lowest first: platform <
# thread < scanner < sensor < service. A layer includes its own folder and
# the layers below it, and the host interface include/ktcapture/, which
# stands on its own and includes nothing of ours. No layer includes the
# stand-ins (sdk/), the tools, common/, tests, test support, benchmarks or
# fuzzers.
#
# Each include written with quotes or angle brackets is resolved as the
# compiler would find it: beside the including file, then from the
# repository root, then from each of kSearchDirs. An include that resolves to
# none of them is a system or third-party header and is not checked.

cmake_minimum_required(VERSION 3.25)

if(NOT SOURCE_DIR)
  get_filename_component(SOURCE_DIR "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
endif()

# Folders that targets put on the include path (plugin/ for the layers,
# sdk/ for the stand-ins' own folders), and every tests folder (so that a
# test header is found wherever its name is included from).
set(kSearchDirs include plugin sdk sdk/sim tools tests)
file(GLOB_RECURSE _kt_test_headers RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/*/tests/*.h")
foreach(_header IN LISTS _kt_test_headers)
  if(NOT _header MATCHES "(^|/)(build[^/]*|\\.git|_deps)/")
    get_filename_component(_folder "${_header}" DIRECTORY)
    list(APPEND kSearchDirs "${_folder}")
  endif()
endforeach()
list(REMOVE_DUPLICATES kSearchDirs)

# Rules of the form "FOLDER: MAY INCLUDE...": a file under FOLDER may include
# only headers in the listed folders. include/ktcapture counts as the folder
# `ktcapture`, plugin/LAYER as the folder LAYER. Folders without a rule are
# not limited by this table.
set(kMayInclude
  "platform: platform ktcapture"
  "thread: platform thread ktcapture"
  "scanner: platform thread scanner ktcapture"
  "sensor: platform thread scanner sensor ktcapture"
  "service: platform thread scanner sensor service ktcapture"
  "plugin: platform thread scanner sensor service ktcapture"
  "ktcapture: ktcapture")

# Rules of the form "FOLDER: INCLUDED ONLY BY...": a header in FOLDER may be
# included only by files in the listed folders. Every folder named tests
# (tests/, sdk/sim/tests/, tools/kt-capture/tests/, ...) counts as the
# folder `tests`: test sources are included by tests alone, and the
# test-support library testing/ by tests, benchmarks and fuzzers (which
# reach no tests folder).
set(kIncludedOnlyBy
  "tests: tests"
  "testing: testing tests bench fuzz"
  "common: common tools sdk tests testing bench fuzz")

# The folder a path (relative to SOURCE_DIR) counts as.
function(kt_folder_of path out)
  if(path MATCHES "^include/ktcapture(/|$)")
    set(${out} ktcapture PARENT_SCOPE)
  elseif(path MATCHES "(^|/)tests/")
    set(${out} tests PARENT_SCOPE)
  elseif(path MATCHES "^plugin/([^/]+)/")
    set(${out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
  else()
    string(REGEX REPLACE "/.*" "" top "${path}")
    set(${out} "${top}" PARENT_SCOPE)
  endif()
endfunction()

# The path relative to SOURCE_DIR that `include` names from `file`, or ""
# when it is not one of ours.
function(kt_resolve file include out)
  get_filename_component(dir "${SOURCE_DIR}/${file}" DIRECTORY)
  set(candidates "${dir}/${include}" "${SOURCE_DIR}/${include}")
  foreach(search IN LISTS kSearchDirs)
    list(APPEND candidates "${SOURCE_DIR}/${search}/${include}")
  endforeach()
  foreach(candidate IN LISTS candidates)
    if(EXISTS "${candidate}" AND NOT IS_DIRECTORY "${candidate}")
      get_filename_component(real "${candidate}" ABSOLUTE)
      file(RELATIVE_PATH relative "${SOURCE_DIR}" "${real}")
      if(NOT relative MATCHES "^\\.\\./")
        set(${out} "${relative}" PARENT_SCOPE)
        return()
      endif()
    endif()
  endforeach()
  set(${out} "" PARENT_SCOPE)
endfunction()

# Splits "FOLDER: A B C" into its folder and its list.
macro(kt_split_rule rule folder list)
  string(REGEX REPLACE ":.*" "" ${folder} "${rule}")
  string(REGEX REPLACE "^[^:]*:[ ]*" "" ${list} "${rule}")
  separate_arguments(${list})
endmacro()

file(GLOB_RECURSE sources RELATIVE "${SOURCE_DIR}"
  "${SOURCE_DIR}/*.h" "${SOURCE_DIR}/*.hpp" "${SOURCE_DIR}/*.c" "${SOURCE_DIR}/*.cc"
  "${SOURCE_DIR}/*.cpp")
set(violations 0)
set(checked 0)
foreach(file IN LISTS sources)
  # Build trees and version control are not sources.
  if(file MATCHES "(^|/)(build[^/]*|\\.git|_deps)/")
    continue()
  endif()
  kt_folder_of("${file}" fileFolder)
  math(EXPR checked "${checked} + 1")
  file(STRINGS "${SOURCE_DIR}/${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[<\"]([^>\"]*)[>\"].*" "\\1" include "${line}")
    kt_resolve("${file}" "${include}" target)
    if(target STREQUAL "")
      continue()
    endif()
    kt_folder_of("${target}" targetFolder)
    foreach(rule IN LISTS kMayInclude)
      kt_split_rule("${rule}" folder allowed)
      if(folder STREQUAL fileFolder AND NOT targetFolder IN_LIST allowed)
        message("${file}: includes \"${include}\" (${targetFolder}/), which ${fileFolder}/ may not use")
        math(EXPR violations "${violations} + 1")
      endif()
    endforeach()
    foreach(rule IN LISTS kIncludedOnlyBy)
      kt_split_rule("${rule}" folder allowed)
      if(folder STREQUAL targetFolder AND NOT fileFolder IN_LIST allowed)
        message("${file}: includes \"${include}\" from ${targetFolder}/, which only ${allowed} may include")
        math(EXPR violations "${violations} + 1")
      endif()
    endforeach()
  endforeach()
endforeach()

if(violations GREATER 0)
  message(FATAL_ERROR "${violations} include(s) against the layer order")
endif()
message(STATUS "include layers: ${checked} files, every include in order")
