# Configures ZQ_ROOT with clang and -DZQ_SANITIZE=address,undefined in
# BUILD_DIR and links the shared base library there. Exits 77 (skipped) when
# CLANG or CLANGXX was not found.
if(NOT CLANG OR NOT CLANGXX)
  message("clang not installed: skipped")
  cmake_language(EXIT 77)
endif()
set(launcher "")
find_program(CCACHE ccache)
if(CCACHE)
  set(launcher -DCMAKE_C_COMPILER_LAUNCHER=${CCACHE} -DCMAKE_CXX_COMPILER_LAUNCHER=${CCACHE})
endif()
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${ZQ_ROOT} -B ${BUILD_DIR} -G ${GENERATOR}
    -DCMAKE_C_COMPILER=${CLANG} -DCMAKE_CXX_COMPILER=${CLANGXX} -DCMAKE_BUILD_TYPE=Debug
    -DZQ_SANITIZE=address,undefined -DZQ_BUILD_TESTS=OFF -DZQ_BUILD_BENCH=OFF
    -DZQ_BUILD_TOOLS=OFF ${launcher}
  RESULT_VARIABLE configured
  OUTPUT_VARIABLE output
  ERROR_VARIABLE output)
if(NOT configured EQUAL 0)
  message(FATAL_ERROR "configuring with clang failed:\n${output}")
endif()
execute_process(
  COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target zyr_dc_base
  RESULT_VARIABLE built
  OUTPUT_VARIABLE output
  ERROR_VARIABLE output)
if(NOT built EQUAL 0)
  message(FATAL_ERROR "linking libzyr_dc_base.so with clang and sanitizers failed:\n${output}")
endif()
message("libzyr_dc_base.so links with clang and -fsanitize=address,undefined")
