# Installs the build into a fresh prefix, then checks what a host sees there:
# a consumer project finds the CMake package, builds and loads the plug-in;
# pkg-config finds the header and the plug-in; the installed kt-capture finds
# the installed plug-in and simulated SDK by itself.
#
#   cmake -DBUILD_DIR=... -DWORK_DIR=... -DCONSUMER_DIR=... -DGENERATOR=...
#         -DCXX_COMPILER=... [-DCONSUMER_FLAGS=...] -P install_package_test.cmake

foreach(var BUILD_DIR WORK_DIR CONSUMER_DIR GENERATOR CXX_COMPILER)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()

set(prefix "${WORK_DIR}/prefix")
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

run_checked("install" "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}")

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
  run_checked("pkg-config --cflags" "${PKG_CONFIG}" --cflags ktcapture-suprema)
  string(STRIP "${last_output}" cflags)
  string(REGEX REPLACE "^-I" "" include_dir "${cflags}")
  if(NOT EXISTS "${include_dir}/ktcapture/KtCaptureBase.h")
    message(FATAL_ERROR "pkg-config --cflags gave '${cflags}': no ktcapture/KtCaptureBase.h there")
  endif()
  foreach(variable plugin simulator)
    run_checked("pkg-config --variable=${variable}" "${PKG_CONFIG}"
      --variable=${variable} ktcapture-suprema)
    string(STRIP "${last_output}" file)
    if(NOT EXISTS "${file}")
      message(FATAL_ERROR "pkg-config variable ${variable} names '${file}', which is missing")
    endif()
  endforeach()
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
