# A probe that loads libzq_rtdof.so in a process of its own: the exported
# OpenCV hooks, the hidden internals, OpenCV's binding to the hooks and the
# unload line. Written in C, so the test glob (*.cpp) leaves it out of test_base.
add_executable(zq_hooks_probe ${CMAKE_CURRENT_LIST_DIR}/probe/hooks_probe.c)
target_include_directories(zq_hooks_probe PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(zq_hooks_probe PRIVATE ${CMAKE_DL_LIBS})
target_compile_options(zq_hooks_probe PRIVATE -Wall -Wextra)

add_dependencies(test_base zq_hooks_probe zq_rtdof)
target_compile_definitions(test_base PRIVATE
  ZQ_HOOKS_PROBE="$<TARGET_FILE:zq_hooks_probe>"
  ZQ_RTDOF_SHARED_LIBRARY="$<TARGET_FILE:zq_rtdof>")

# Two texts embedded the way the library embeds its OpenCL programs and
# shaders; embedded_text_test.cpp reads them back.
include(${ZQ_ROOT}/cmake/BuiltinData.cmake)
zq_embed_text(TARGET test_base INPUT ${ZQ_TEST_DATA_DIR}/embedded/box_blur_fixture.cl
              SYMBOL kTestProgramText NAME box_blur_fixture.cl)
zq_embed_text(TARGET test_base INPUT ${ZQ_TEST_DATA_DIR}/embedded/gain_fixture.glsl
              SYMBOL kTestShaderText NAME gain_fixture.glsl)
