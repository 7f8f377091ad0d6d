# zq_test_kernel_support: the helpers of the kernel tests (random inputs,
# sentinels, exact and tolerant comparisons, the thread limiter), header only.
# They use OpenCV, OpenMP and GoogleTest and nothing of the library, so the
# kernel tests can be built alone; random_mat.h needs no GoogleTest, and the
# benchmarks take their random inputs from it. Included by tests/ and bench/.
include_guard(GLOBAL)

add_library(zq_test_kernel_support INTERFACE)
target_include_directories(zq_test_kernel_support INTERFACE ${ZQ_ROOT}/tests)
target_include_directories(zq_test_kernel_support SYSTEM INTERFACE ${OpenCV_INCLUDE_DIRS})
target_link_libraries(zq_test_kernel_support INTERFACE ${OpenCV_LIBS} OpenMP::OpenMP_CXX)
