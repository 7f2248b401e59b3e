# JsonForMingw.cmake - kt_json_include_for_mingw(VAR): nlohmann's JSON
# header, header only, for the MinGW builds, taken from the build machine's
# copy (nlohmann-json3-dev, scripts/install-deps windows): a folder holding
# only a link to its nlohmann/ folder, so that nothing else of the build
# machine's /usr/include is seen. VAR is set to that folder.
function(kt_json_include_for_mingw var)
  find_path(KT_NLOHMANN_ROOT nlohmann/json.hpp PATHS /usr/include NO_DEFAULT_PATH
            NO_CMAKE_FIND_ROOT_PATH)
  if(NOT KT_NLOHMANN_ROOT)
    message(FATAL_ERROR "nlohmann/json.hpp not found in /usr/include: "
                        "scripts/install-deps windows installs nlohmann-json3-dev")
  endif()
  set(dir ${CMAKE_BINARY_DIR}/json-include)
  file(MAKE_DIRECTORY ${dir})
  file(CREATE_LINK ${KT_NLOHMANN_ROOT}/nlohmann ${dir}/nlohmann SYMBOLIC)
  set(${var} ${dir} PARENT_SCOPE)
endfunction()
