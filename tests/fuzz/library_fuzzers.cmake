# libFuzzer targets that need the whole library (tests/fuzz/library/): the
# configuration documents through the real-time configuration, the preview
# parameters and the camera-module reader; the calibration file; the image
# table's records; the function table's configuration and frame records.
#
# They live in a project of their own, configured and built here with clang
# (the library instrumented with -fsanitize=fuzzer-no-link,address,undefined),
# which costs one more build of the library. So they are on by default only
# in the AddressSanitizer build (make test-asan); -DZQ_FUZZ_LIBRARY=ON adds
# them to any build. Left out without a clang that can link libFuzzer.
#
# Tests: <Name>FuzzSeeds writes a target's seed corpus with the library's own
# writers and the test fixtures (zq_library_fuzz_seeds, built by this build);
# <Name>Fuzz<Verb> then runs the target for a bounded number of inputs and
# seconds.

if(ZQ_SANITIZE MATCHES "address")
  set(_zq_fuzz_library_default ON)
else()
  set(_zq_fuzz_library_default OFF)
endif()
option(ZQ_FUZZ_LIBRARY "Build and run the fuzz targets over the whole library (a second, clang build)"
       ${_zq_fuzz_library_default})
set(ZQ_FUZZ_BUILD_JOBS 4 CACHE STRING "Parallel jobs of the clang build of the library fuzz targets")
# Every library fuzz test stops after its inputs or this many seconds,
# whichever comes first.
set(ZQ_FUZZ_LIBRARY_SECONDS 20 CACHE STRING "Seconds a library fuzz test runs at most")

function(zq_add_library_fuzzers)
  zq_fuzz_probe()
  if(NOT ZQ_FUZZ_READY OR NOT ZQ_FUZZ_LIBRARY)
    return()
  endif()
  find_program(ZQ_FUZZ_CLANG NAMES clang clang-14)
  if(NOT ZQ_FUZZ_CLANG)
    message(STATUS "clang not found: the library fuzz targets are left out")
    return()
  endif()
  include(ExternalProject)

  set(dir ${CMAKE_CURRENT_BINARY_DIR}/fuzz/library)
  set(targets config_doc_fuzzer calib_file_fuzzer image_table_fuzzer rtdof_table_fuzzer)
  set(launcher)
  if(CMAKE_CXX_COMPILER_LAUNCHER)
    list(APPEND launcher -DCMAKE_CXX_COMPILER_LAUNCHER:STRING=${CMAKE_CXX_COMPILER_LAUNCHER}
         -DCMAKE_C_COMPILER_LAUNCHER:STRING=${CMAKE_CXX_COMPILER_LAUNCHER})
  endif()
  set(build_args)
  foreach(t IN LISTS targets)
    list(APPEND build_args --target ${t})
  endforeach()
  ExternalProject_Add(zq_fuzz_library
    SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR}/library
    BINARY_DIR ${dir}
    CMAKE_GENERATOR ${CMAKE_GENERATOR}
    CMAKE_ARGS
      -DCMAKE_BUILD_TYPE:STRING=Debug
      -DCMAKE_CXX_FLAGS:STRING=-O1
      -DCMAKE_C_FLAGS:STRING=-O1
      -DCMAKE_CXX_COMPILER:FILEPATH=${ZQ_FUZZ_CLANGXX}
      -DCMAKE_C_COMPILER:FILEPATH=${ZQ_FUZZ_CLANG}
      ${launcher}
      -DZQ_FUZZ_SOURCE_ROOT:PATH=${ZQ_ROOT}
    # The parent's build settings, so the seed corpora read back; passed in
    # the initial cache file, not on a command line.
    CMAKE_CACHE_ARGS
      -DZQ_MECP_RC4_KEY:STRING=${ZQ_MECP_RC4_KEY}
      -DZQ_MECP_AES_KEY:STRING=${ZQ_MECP_AES_KEY}
      -DZQ_MECP_AES_IV:STRING=${ZQ_MECP_AES_IV}
      -DZQ_DESCRAMBLE_MASK:STRING=${ZQ_DESCRAMBLE_MASK}
      -DZQ_CALI_RC4_KEY:STRING=${ZQ_CALI_RC4_KEY}
      -DZQ_FULL_VERSION_ACCESS_NUMBER:STRING=${ZQ_FULL_VERSION_ACCESS_NUMBER}
    BUILD_COMMAND ${CMAKE_COMMAND} --build ${dir} -j ${ZQ_FUZZ_BUILD_JOBS} ${build_args}
    # The sources are the parent's: let the sub-build decide what changed.
    BUILD_ALWAYS ON
    INSTALL_COMMAND ""
    USES_TERMINAL_BUILD ON)

  add_executable(zq_library_fuzz_seeds ${CMAKE_CURRENT_LIST_DIR}/library_fuzz_seeds.cpp)
  zq_target_options(zq_library_fuzz_seeds)
  target_link_libraries(zq_library_fuzz_seeds PRIVATE zq_test_support)

  set(environment "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0"
      "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"
      "OMP_NUM_THREADS=2" "OMP_WAIT_POLICY=PASSIVE")
  # The file targets write every input to a file: in memory where there is a
  # memory file system.
  if(EXISTS /dev/shm)
    list(APPEND environment "TMPDIR=/dev/shm")
  endif()

  # name, test name, verb, inputs, longest input. The inputs are a few
  # seconds of each target on this kind of machine (a document through three
  # readers ~300/s, a calibration file ~900/s, the image table ~5000/s, a
  # frame of the function table ~1500/s).
  set(specs
    "config_doc|ConfigDoc|Read|2000|12288"
    "calib_file|CalibFile|Read|5000|1024"
    "image_table|ImageTable|Call|20000|1024"
    "rtdof_table|RtdofTable|Run|8000|2048")
  foreach(spec IN LISTS specs)
    string(REPLACE "|" ";" fields "${spec}")
    list(POP_FRONT fields name test verb runs max_len)
    zq_add_fuzz_tests(${test} ${verb} ${name}_fuzz_corpus
      SEEDS ${CMAKE_CURRENT_BINARY_DIR}/fuzz/${name}_seeds
      WORK ${CMAKE_CURRENT_BINARY_DIR}/fuzz/${name}_work
      SEED_COMMAND zq_library_fuzz_seeds ${name}
      RUN_COMMAND ${dir}/${name}_fuzzer -runs=${runs} -max_total_time=${ZQ_FUZZ_LIBRARY_SECONDS}
                  -max_len=${max_len} -seed=1 -timeout=20 -rss_limit_mb=3072 -print_final_stats=1
      TIMEOUT 180 ENVIRONMENT ${environment})
  endforeach()
endfunction()

zq_add_library_fuzzers()
