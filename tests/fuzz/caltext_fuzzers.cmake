# libFuzzer targets of the calibration text readers (calibration text, its
# blocks, point files) and of the Kovani formats (record, distortion table,
# result record).
#
# Built like the decoder's target (tests.cmake): one clang++ command over the
# sources they exercise, instrumented with -fsanitize=fuzzer,address,undefined;
# left out when clang++ cannot link libFuzzer (the probe of tests.cmake).
#
# Tests: CalibTextFuzzSeeds and KovaniFuzzSeeds write the seed corpora with
# the library's own writers and the test records; CalibTextFuzzParse and
# KovaniFuzzConvert then run the targets over a bounded number of inputs.

function(zq_add_caltext_fuzzer name test source_list)
  if(CMAKE_CROSSCOMPILING OR NOT ZQ_FUZZ_CLANGXX OR NOT ZQ_FUZZ_CLANG_WORKS)
    return()
  endif()
  set(sources ${CMAKE_CURRENT_LIST_DIR}/${name}_fuzzer.cpp)
  foreach(s IN LISTS ${source_list})
    list(APPEND sources ${ZQ_ROOT}/${s})
  endforeach()
  list(APPEND sources
    ${ZQ_ROOT}/src/calibration/cali_params.cpp
    ${ZQ_ROOT}/src/base/byte_reader.cpp
    ${ZQ_ROOT}/src/base/logging.cpp
    ${ZQ_ROOT}/src/base/ref_counter.cpp
    ${ZQ_ROOT}/platform/android/src/android_log.cpp
    ${ZQ_ROOT}/platform/android/src/system_properties.cpp)
  file(GLOB headers CONFIGURE_DEPENDS ${ZQ_ROOT}/src/calibration/*.h ${ZQ_ROOT}/src/mapper/*.h
       ${ZQ_ROOT}/src/base/*.h ${CMAKE_CURRENT_LIST_DIR}/*.h)
  set(fuzzer ${CMAKE_CURRENT_BINARY_DIR}/fuzz/${name}_fuzzer)
  zq_add_fuzz_binary(${name}_fuzzer ${fuzzer} SOURCES ${sources} HEADERS ${headers}
                     LINK $<TARGET_FILE:opencv_calib3d> $<TARGET_FILE:opencv_imgproc>
                          $<TARGET_FILE:opencv_core> -lz)

  if(NOT TARGET zq_caltext_fuzz_seeds)
    add_executable(zq_caltext_fuzz_seeds ${CMAKE_CURRENT_LIST_DIR}/caltext_fuzz_seeds.cpp)
    zq_target_options(zq_caltext_fuzz_seeds)
    target_link_libraries(zq_caltext_fuzz_seeds PRIVATE zq_test_support)
  endif()

  # The text target writes every input to a file: in memory where there is
  # a memory file system.
  set(environment ${ZQ_FUZZ_ENVIRONMENT})
  if(EXISTS /dev/shm)
    list(APPEND environment "TMPDIR=/dev/shm")
  endif()

  zq_add_fuzz_tests(${test} ${ARGN} ${name}_fuzz_corpus
    SEEDS ${CMAKE_CURRENT_BINARY_DIR}/fuzz/${name}_seeds
    WORK ${CMAKE_CURRENT_BINARY_DIR}/fuzz/${name}_work
    SEED_COMMAND zq_caltext_fuzz_seeds ${name}
    RUN_COMMAND ${fuzzer} -runs=${ZQ_FUZZ_RUNS} -seed=1 -max_total_time=60 -max_len=8192
                -print_final_stats=1
    TIMEOUT 120 ENVIRONMENT ${environment})
endfunction()

set(ZQ_CALTEXT_FUZZ_SOURCES
  src/calibration/calib_io_helpers.cpp
  src/calibration/calib_io_text_reader.cpp
  src/calibration/calib_io_points.cpp
  src/base/atomic_file_writer.cpp)
zq_add_caltext_fuzzer(calib_text CalibText ZQ_CALTEXT_FUZZ_SOURCES Parse)

set(ZQ_KOVANI_FUZZ_SOURCES
  src/calibration/transform_kovani.cpp
  src/mapper/mapper_intrinsic.cpp
  src/mapper/mapper_rotate.cpp)
zq_add_caltext_fuzzer(kovani Kovani ZQ_KOVANI_FUZZ_SOURCES Convert)
