# The kernel hash program (hash/kernel_hashes.cc, a .cc file so that the test
# glob leaves it out of test_cvhpc) and the checks built on it; included by the
# full build (tests/CMakeLists.txt) and by the kernel-only build
# (cmake/Kernels.cmake), which links the kernel library alone.
if(ZQ_KERNEL_LIBRARY)
  set(_zq_kernels ${ZQ_KERNEL_LIBRARY})
else()
  set(_zq_kernels zq_rtdof_static)
endif()

add_executable(zq_kernel_hashes ${CMAKE_CURRENT_LIST_DIR}/hash/kernel_hashes.cc)
zq_target_options(zq_kernel_hashes)
target_link_libraries(zq_kernel_hashes PRIVATE ${_zq_kernels} zq_test_kernel_support)
set_target_properties(zq_kernel_hashes PROPERTIES OUTPUT_NAME kernel_hashes)

# The emulator of a cross build runs the programs under test.
set(_zq_compare ${CMAKE_COMMAND} "-DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}"
    -P ${CMAKE_CURRENT_LIST_DIR}/hash/compare_listings.cmake)

# The kernels give the same bytes on one worker as on four.
add_test(NAME KernelHashesWorkerCount
         COMMAND ${_zq_compare} -- $<TARGET_FILE:zq_kernel_hashes> --threads 1
                 -- $<TARGET_FILE:zq_kernel_hashes> --threads 4)
set_tests_properties(KernelHashesWorkerCount PROPERTIES LABELS cvhpc TIMEOUT 600)

# A cross build compares its kernels' outputs with a host build's: the same
# program from a native build (make test-arm64 passes the host kernel-only
# build's).
if(CMAKE_CROSSCOMPILING)
  set(ZQ_HOST_KERNEL_HASHES "" CACHE FILEPATH
      "Host build of kernel_hashes whose listing the cross build's must equal (cross builds only)")
  if(ZQ_HOST_KERNEL_HASHES)
    add_test(NAME KernelHashesMatchHost
             COMMAND ${_zq_compare} -- $<TARGET_FILE:zq_kernel_hashes>
                     -- HOST ${ZQ_HOST_KERNEL_HASHES})
    set_tests_properties(KernelHashesMatchHost PROPERTIES LABELS cvhpc TIMEOUT 600)
  else()
    message(STATUS "ZQ_HOST_KERNEL_HASHES not set: no comparison of the kernel outputs with the host's")
  endif()
endif()

# On Arm the kernels are the native NEON code: the archive holds the instructions
# that only the native branches of cvhpc/neon_portable.h emit and no trace of
# SIMDe (see hash/check_native_neon.cmake).
if(ZQ_NATIVE_NEON_TARGET)
  add_test(NAME KernelsAreNativeNeon
           COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${CMAKE_OBJDUMP} -DARCHIVE=$<TARGET_FILE:${_zq_kernels}>
                   -P ${CMAKE_CURRENT_LIST_DIR}/hash/check_native_neon.cmake)
  set_tests_properties(KernelsAreNativeNeon PROPERTIES LABELS cvhpc TIMEOUT 300)
endif()
