# libFuzzer targets: the packed configuration decoder and the calibration
# formats of other makers (ZEFT, RAXO, the customer offset table); the
# calibration texts and the Kovani formats (caltext_fuzzers.cmake); the
# configuration documents, the calibration file and the two exported tables
# over the whole library (library_fuzzers.cmake).
#
# libFuzzer needs clang while the project may be built with another compiler,
# so each target is one clang++ command over the sources it exercises (with
# the logging and Android stand-ins they use), instrumented with
# -fsanitize=fuzzer,address,undefined. Without a clang that can link libFuzzer
# the targets and their tests are left out.
#
# Tests: <Name>FuzzSeeds writes a target's seed corpus with the test
# fixtures; <Name>Fuzz... then runs the target over a bounded number of inputs.

set(ZQ_FUZZ_RUNS 40000 CACHE STRING "Inputs each fuzz test runs")

# Sets ZQ_FUZZ_READY in the caller when clang++ can link libFuzzer.
function(zq_fuzz_probe)
  set(ZQ_FUZZ_READY OFF PARENT_SCOPE)
  if(CMAKE_CROSSCOMPILING)
    return()
  endif()
  find_program(ZQ_FUZZ_CLANGXX NAMES clang++ clang++-14)
  if(NOT ZQ_FUZZ_CLANGXX)
    message(STATUS "clang++ not found: the fuzz targets are left out")
    return()
  endif()
  set(probe_dir ${CMAKE_CURRENT_BINARY_DIR}/fuzz/probe)
  if(NOT DEFINED ZQ_FUZZ_CLANG_WORKS)
    file(MAKE_DIRECTORY ${probe_dir})
    file(WRITE ${probe_dir}/probe.cpp
         "#include <cstdint>\n#include <cstddef>\n"
         "extern \"C\" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }\n")
    execute_process(
      COMMAND ${ZQ_FUZZ_CLANGXX} -fsanitize=fuzzer,address ${probe_dir}/probe.cpp
              -o ${probe_dir}/probe
      RESULT_VARIABLE probe_result OUTPUT_QUIET ERROR_QUIET)
    if(probe_result EQUAL 0)
      set(ZQ_FUZZ_CLANG_WORKS ON CACHE INTERNAL "clang++ links libFuzzer")
    else()
      set(ZQ_FUZZ_CLANG_WORKS OFF CACHE INTERNAL "clang++ links libFuzzer")
    endif()
  endif()
  if(NOT ZQ_FUZZ_CLANG_WORKS)
    message(STATUS "${ZQ_FUZZ_CLANGXX} cannot link libFuzzer: the fuzz targets are left out")
    return()
  endif()
  set(ZQ_FUZZ_READY ON PARENT_SCOPE)
endfunction()

# The clang++ command that builds one fuzz target `target` into `out` from
# the sources after SOURCES; rebuilt when one of HEADERS changes. LINK holds
# extra link arguments.
function(zq_add_fuzz_binary target out)
  cmake_parse_arguments(F "" "" "SOURCES;HEADERS;LINK" ${ARGN})
  set(opencv_includes)
  foreach(dir IN LISTS OpenCV_INCLUDE_DIRS)
    list(APPEND opencv_includes -isystem ${dir})
  endforeach()
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${ZQ_FUZZ_CLANGXX} -std=c++17 -g -O1 -fno-omit-frame-pointer
            -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
            -I${ZQ_ROOT}/src -I${ZQ_GENERATED_DIR} -I${ZQ_ROOT}/platform/android/include
            ${opencv_includes} ${F_SOURCES} ${F_LINK} -pthread -o ${out}
    DEPENDS ${F_SOURCES} ${F_HEADERS} ${ZQ_GENERATED_DIR}/build_settings.h
    COMMENT "Building the ${target} fuzz target with ${ZQ_FUZZ_CLANGXX}"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${out})
endfunction()

# The two tests of a fuzz target: <prefix>FuzzSeeds writes the seed corpus
# (SEED_COMMAND seeds work), then <prefix>Fuzz<verb> runs the target over it
# (RUN_COMMAND work seeds) with ENVIRONMENT, within TIMEOUT seconds.
function(zq_add_fuzz_tests prefix verb fixture)
  cmake_parse_arguments(F "" "SEEDS;WORK;TIMEOUT" "SEED_COMMAND;RUN_COMMAND;ENVIRONMENT" ${ARGN})
  add_test(NAME ${prefix}FuzzSeeds COMMAND ${F_SEED_COMMAND} ${F_SEEDS} ${F_WORK})
  set_tests_properties(${prefix}FuzzSeeds PROPERTIES FIXTURES_SETUP ${fixture} LABELS fuzz)
  add_test(NAME ${prefix}Fuzz${verb} COMMAND ${F_RUN_COMMAND} ${F_WORK} ${F_SEEDS})
  set_tests_properties(${prefix}Fuzz${verb} PROPERTIES
    FIXTURES_REQUIRED ${fixture}
    LABELS fuzz
    TIMEOUT ${F_TIMEOUT}
    ENVIRONMENT "${F_ENVIRONMENT}")
endfunction()

# What the fuzz runs' sanitizers report and how they end.
set(ZQ_FUZZ_ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0"
    "UBSAN_OPTIONS=print_stacktrace=1")

function(zq_add_mecp_fuzzer)
  zq_fuzz_probe()
  if(NOT ZQ_FUZZ_READY)
    return()
  endif()

  file(GLOB decoder_sources CONFIGURE_DEPENDS ${ZQ_ROOT}/src/config/mecp_*.cpp)
  set(sources
    ${CMAKE_CURRENT_LIST_DIR}/mecp_decode_fuzzer.cpp
    ${decoder_sources}
    ${ZQ_ROOT}/src/base/byte_reader.cpp
    ${ZQ_ROOT}/src/base/logging.cpp
    ${ZQ_ROOT}/src/base/ref_counter.cpp
    ${ZQ_ROOT}/src/base/md5.cpp
    ${ZQ_ROOT}/src/base/base64.cpp
    ${ZQ_ROOT}/src/base/rc4.cpp
    ${ZQ_ROOT}/src/base/aes.cpp
    ${ZQ_ROOT}/platform/android/src/android_log.cpp
    ${ZQ_ROOT}/platform/android/src/system_properties.cpp)
  file(GLOB headers CONFIGURE_DEPENDS ${ZQ_ROOT}/src/config/*.h ${ZQ_ROOT}/src/base/*.h)

  set(fuzzer ${CMAKE_CURRENT_BINARY_DIR}/fuzz/mecp_decode_fuzzer)
  zq_add_fuzz_binary(mecp_decode_fuzzer ${fuzzer} SOURCES ${sources} HEADERS ${headers} LINK -lz)

  add_executable(zq_mecp_fuzz_seeds ${CMAKE_CURRENT_LIST_DIR}/mecp_fuzz_seeds.cpp)
  zq_target_options(zq_mecp_fuzz_seeds)
  target_link_libraries(zq_mecp_fuzz_seeds PRIVATE zq_test_support)

  zq_add_fuzz_tests(Mecp Decode mecp_fuzz_corpus
    SEEDS ${CMAKE_CURRENT_BINARY_DIR}/fuzz/seeds WORK ${CMAKE_CURRENT_BINARY_DIR}/fuzz/work
    SEED_COMMAND zq_mecp_fuzz_seeds
    RUN_COMMAND ${fuzzer} -runs=${ZQ_FUZZ_RUNS} -seed=1 -max_total_time=60 -max_len=4096
                -print_final_stats=1
    TIMEOUT 120 ENVIRONMENT ${ZQ_FUZZ_ENVIRONMENT})
endfunction()

zq_add_mecp_fuzzer()

# The calibration converters and what they call: the maps' camera-model
# transforms, the solver of the distortion fit, the record and the logging.
function(zq_add_calib_fuzzer name format)
  zq_fuzz_probe()
  if(NOT ZQ_FUZZ_READY)
    return()
  endif()
  # The camera-model casts and turns of the maps (the warps stay out).
  file(GLOB mapper_sources ${ZQ_ROOT}/src/mapper/mapper_intrinsic.cpp
       ${ZQ_ROOT}/src/mapper/mapper_rotate.cpp)
  set(sources
    ${CMAKE_CURRENT_LIST_DIR}/${name}_fuzzer.cpp
    ${ZQ_ROOT}/src/calibration/cali_params.cpp
    ${ZQ_ROOT}/src/calibration/mat_convert.cpp
    ${ZQ_ROOT}/src/calibration/transform_distortion_fit.cpp
    ${ZQ_ROOT}/src/calibration/transform_offset_table.cpp
    ${ZQ_ROOT}/src/calibration/transform_raxo.cpp
    ${ZQ_ROOT}/src/calibration/transform_zeft.cpp
    ${mapper_sources}
    ${ZQ_ROOT}/src/solver/optimizer.cpp
    ${ZQ_ROOT}/src/solver/solve_lever.cpp
    ${ZQ_ROOT}/src/base/byte_reader.cpp
    ${ZQ_ROOT}/src/base/logging.cpp
    ${ZQ_ROOT}/src/base/ref_counter.cpp
    ${ZQ_ROOT}/platform/android/src/android_log.cpp
    ${ZQ_ROOT}/platform/android/src/system_properties.cpp)
  file(GLOB headers CONFIGURE_DEPENDS ${ZQ_ROOT}/src/calibration/*.h ${ZQ_ROOT}/src/mapper/*.h
       ${ZQ_ROOT}/src/solver/*.h ${ZQ_ROOT}/src/base/*.h ${CMAKE_CURRENT_LIST_DIR}/*.h)
  set(fuzzer ${CMAKE_CURRENT_BINARY_DIR}/fuzz/${name}_fuzzer)
  zq_add_fuzz_binary(${name}_fuzzer ${fuzzer} SOURCES ${sources} HEADERS ${headers}
                     LINK $<TARGET_FILE:opencv_calib3d> $<TARGET_FILE:opencv_imgproc>
                          $<TARGET_FILE:opencv_core>)

  if(NOT TARGET zq_calib_fuzz_seeds)
    add_executable(zq_calib_fuzz_seeds ${CMAKE_CURRENT_LIST_DIR}/calib_fuzz_seeds.cpp)
    zq_target_options(zq_calib_fuzz_seeds)
    target_link_libraries(zq_calib_fuzz_seeds PRIVATE zq_test_support)
  endif()

  string(MAKE_C_IDENTIFIER ${name} id)
  zq_add_fuzz_tests(${format} Convert ${id}_fuzz_corpus
    SEEDS ${CMAKE_CURRENT_BINARY_DIR}/fuzz/${name}_seeds
    WORK ${CMAKE_CURRENT_BINARY_DIR}/fuzz/${name}_work
    SEED_COMMAND zq_calib_fuzz_seeds ${name}
    RUN_COMMAND ${fuzzer} -runs=${ZQ_FUZZ_RUNS} -seed=1 -max_total_time=60 -max_len=8192
                -print_final_stats=1
    TIMEOUT 120 ENVIRONMENT ${ZQ_FUZZ_ENVIRONMENT})
endfunction()

zq_add_calib_fuzzer(zeft Zeft)
zq_add_calib_fuzzer(raxo Raxo)
zq_add_calib_fuzzer(offset_table OffsetTable)

include(${CMAKE_CURRENT_LIST_DIR}/caltext_fuzzers.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/library_fuzzers.cmake)
