# The soak (make soak): every real engine on the aloe pair for 10,000 frames in
# parallel stage mode, and 8 caller threads on their own objects and table
# handles. Long-running, so not a ctest test: `make soak` builds it with
# AddressSanitizer (LeakSanitizer included) and runs it.
add_executable(zq_soak ${CMAKE_CURRENT_LIST_DIR}/soak_test.cpp)
zq_target_options(zq_soak)
target_link_libraries(zq_soak PRIVATE zq_test_support zq_test_main)
# As in the product, OpenCV's allocations go through the library's hooks
# (cv::fastMalloc and cv::fastFree, pulled from the static library and
# exported by the executable, so OpenCV binds to them), and so through the
# pool while a server lives: the soak checks that the pool holds nothing once
# the last server is gone.
target_link_options(zq_soak PRIVATE
  "LINKER:--undefined=_ZN2cv10fastMallocEm"
  "LINKER:--undefined=_ZN2cv8fastFreeEPv")
