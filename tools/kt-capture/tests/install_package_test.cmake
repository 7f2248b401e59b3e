# Installs the build into a fresh prefix, then checks what a host sees there:
# a consumer project finds the CMake package, builds and loads the plug-in;
# the same host built with pkg-config's flags and plug-in path does too; the
# installed kt-capture finds the installed plug-in and simulated SDK by itself.
#
#   cmake -DBUILD_DIR=... -DWORK_DIR=... -DCONSUMER_DIR=... -DGENERATOR=...
#         -DCXX_COMPILER=... [-DCONSUMER_FLAGS=...] -P install_package_test.cmake
#
# With -DPREFIX=DIR instead of -DBUILD_DIR, nothing is installed: the checks
# run on the tree already in DIR (an unpacked Debian package's usr/, say).

foreach(var WORK_DIR CONSUMER_DIR GENERATOR CXX_COMPILER)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()
if(DEFINED PREFIX)
  set(prefix "${PREFIX}")
elseif(DEFINED BUILD_DIR)
  set(prefix "${WORK_DIR}/prefix")
else()
  message(FATAL_ERROR "neither BUILD_DIR nor PREFIX is set")
endif()
# The installed tool is to pick its own default scenario.
unset(ENV{KTSIM_SCENARIO})
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")

function(run_checked what)
  execute_process(COMMAND ${ARGN}
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 120)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${what} failed (${result}):\n${out}\n${err}")
  endif()
  set(last_output "${out}" PARENT_SCOPE)
endfunction()

if(NOT DEFINED PREFIX)
  run_checked("install" "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}")
endif()

# The consumer, built against the prefix alone.
run_checked("consumer configure" "${CMAKE_COMMAND}"
  -S "${CONSUMER_DIR}" -B "${WORK_DIR}/consumer" -G "${GENERATOR}"
  "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}"
  "-DCMAKE_CXX_FLAGS=${CONSUMER_FLAGS}"
  "-DCMAKE_EXE_LINKER_FLAGS=${CONSUMER_FLAGS}"
  "-DCMAKE_PREFIX_PATH=${prefix}"
  -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF)
run_checked("consumer build" "${CMAKE_COMMAND}" --build "${WORK_DIR}/consumer")
run_checked("consumer run" "${WORK_DIR}/consumer/consumer")
if(NOT last_output MATCHES "plug-in prefix Supr")
  message(FATAL_ERROR "consumer printed:\n${last_output}")
endif()

# pkg-config, where there is one.
find_program(PKG_CONFIG NAMES pkg-config pkgconf)
if(PKG_CONFIG)
  set(ENV{PKG_CONFIG_PATH} "")
  file(GLOB_RECURSE pc_files "${prefix}/*/ktcapture-suprema.pc")
  list(LENGTH pc_files pc_count)
  if(NOT pc_count EQUAL 1)
    message(FATAL_ERROR "expected one ktcapture-suprema.pc under ${prefix}, found: ${pc_files}")
  endif()
  get_filename_component(pc_dir "${pc_files}" DIRECTORY)
  set(ENV{PKG_CONFIG_PATH} "${pc_dir}")
  # The file names its prefix, absolute and normalized (no "..", no trailing
  # slash): the one installed to, or /usr for an unpacked package, whose
  # tree is then named with --define-variable as for any moved tree.
  run_checked("pkg-config --variable=prefix" "${PKG_CONFIG}" --variable=prefix ktcapture-suprema)
  string(STRIP "${last_output}" pc_prefix)
  if(DEFINED PREFIX)
    set(expected_prefix "/usr")
    set(pc_define "--define-variable=prefix=${prefix}")
  else()
    cmake_path(SET expected_prefix NORMALIZE "${prefix}")
    set(pc_define "")
  endif()
  if(NOT pc_prefix STREQUAL expected_prefix)
    message(FATAL_ERROR "pkg-config prefix is '${pc_prefix}', not '${expected_prefix}'")
  endif()
  file(READ "${pc_files}" pc_text)
  if(pc_text MATCHES "\\.\\./|pcfiledir")
    message(FATAL_ERROR "${pc_files} has relative paths:\n${pc_text}")
  endif()
  run_checked("pkg-config --cflags" "${PKG_CONFIG}" ${pc_define} --cflags ktcapture-suprema)
  string(STRIP "${last_output}" cflags)
  string(REGEX REPLACE "^-I" "" include_dir "${cflags}")
  if(NOT EXISTS "${include_dir}/ktcapture/KtCaptureBase.h")
    message(FATAL_ERROR "pkg-config --cflags gave '${cflags}': no ktcapture/KtCaptureBase.h there")
  endif()
  foreach(variable plugindir plugin simulator)
    run_checked("pkg-config --variable=${variable}" "${PKG_CONFIG}" ${pc_define}
      --variable=${variable} ktcapture-suprema)
    string(STRIP "${last_output}" ${variable})
    if(NOT EXISTS "${${variable}}")
      message(FATAL_ERROR "pkg-config variable ${variable} names '${${variable}}', which is missing")
    endif()
  endforeach()
  if(NOT plugin MATCHES "^${plugindir}/[^/]+$")
    message(FATAL_ERROR "pkg-config: plugin '${plugin}' is not in plugindir '${plugindir}'")
  endif()
  # The consumer again, built by hand from what pkg-config says.
  separate_arguments(flags UNIX_COMMAND "${cflags} ${CONSUMER_FLAGS}")
  run_checked("pkg-config consumer build" "${CXX_COMPILER}" -std=c++17 ${flags}
    "-DPLUGIN_FILE=\"${plugin}\"" "-DPLUGIN_VARIABLE=\"${plugin}\""
    "${CONSUMER_DIR}/consumer.cpp" -o "${WORK_DIR}/pkg-config-consumer" -ldl)
  run_checked("pkg-config consumer run" "${WORK_DIR}/pkg-config-consumer")
  if(NOT last_output MATCHES "plug-in prefix Supr")
    message(FATAL_ERROR "pkg-config consumer printed:\n${last_output}")
  endif()
endif()

# The installed tool, from a folder of its own.
file(GLOB tool "${prefix}/bin/kt-capture")
if(NOT tool)
  message(FATAL_ERROR "no bin/kt-capture under ${prefix}")
endif()
execute_process(COMMAND "${tool}" --list
  WORKING_DIRECTORY "${WORK_DIR}"
  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 30)
if(NOT result EQUAL 0 OR NOT out MATCHES "Supr[0-9]+ +SIM-")
  message(FATAL_ERROR "installed kt-capture --list: ${result}\n${out}\n${err}")
endif()
message(STATUS "installed package checks passed")
