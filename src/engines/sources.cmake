# OpenCL programs of the engines, scrambled into the library at build time.
include(${ZQ_ROOT}/cmake/BuiltinData.cmake)

zq_embed_text(INPUT ${CMAKE_CURRENT_LIST_DIR}/blur/opencl/rt_blur.cl
              SYMBOL kRtBlurProgramText NAME rt_blur.cl
              HEADER engines/blur/embedded_programs.h)
