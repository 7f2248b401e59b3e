# VendorSdkLibrary.cmake - kt_vendor_sdk_library(): makes a shared library
# target one that the plug-in opens as the scanner SDK: the vendor's file
# name, UFScannerC.dll, which is also its soname, and hidden symbols but
# those it exports. The simulator, the recording SDK and the tests' stand-in
# SDKs are built so.
#
#   kt_vendor_sdk_library(TARGET DIR [EXPORTS VERSION_SCRIPT])
#
# DIR is the folder the library is built into (one of its own: every such
# library has the same file name). VERSION_SCRIPT, a linker version script,
# names what it exports; the library is linked again when it changes.
function(kt_vendor_sdk_library target dir)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "EXPORTS" "")
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME "UFScannerC"
    PREFIX ""
    SUFFIX ".dll"
    NO_SONAME OFF
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    LIBRARY_OUTPUT_DIRECTORY "${dir}")
  if(arg_EXPORTS)
    target_link_options(${target} PRIVATE "LINKER:--version-script=${arg_EXPORTS}")
    set_target_properties(${target} PROPERTIES LINK_DEPENDS "${arg_EXPORTS}")
  endif()
endfunction()
