# The shared libraries link in a clang build with AddressSanitizer and
# UndefinedBehaviorSanitizer (the configuration of the fuzz targets): the
# script configures a clang tree of this project beside the build and links
# the base library there. Skipped where no clang is installed.
find_program(ZQ_TEST_CLANG NAMES clang clang-14)
find_program(ZQ_TEST_CLANGXX NAMES clang++ clang++-14)
if(NOT CMAKE_CROSSCOMPILING)
  add_test(NAME ClangSanitizerBuildLinksTheBaseLibrary
    COMMAND ${CMAKE_COMMAND}
      -DZQ_ROOT=${ZQ_ROOT}
      -DBUILD_DIR=${CMAKE_CURRENT_BINARY_DIR}/clang_sanitize
      -DGENERATOR=${CMAKE_GENERATOR}
      -DCLANG=${ZQ_TEST_CLANG}
      -DCLANGXX=${ZQ_TEST_CLANGXX}
      -P ${CMAKE_CURRENT_LIST_DIR}/clang_sanitizer_link.cmake)
  set_tests_properties(ClangSanitizerBuildLinksTheBaseLibrary PROPERTIES
    LABELS platform TIMEOUT 600 SKIP_RETURN_CODE 77)
endif()
