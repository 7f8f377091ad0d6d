# The OpenCL program of the rectification's correction warp, scrambled into
# the library at build time.
include(${ZQ_ROOT}/cmake/BuiltinData.cmake)

zq_embed_text(INPUT ${CMAKE_CURRENT_LIST_DIR}/opencl/stereo.cl
              SYMBOL kStereoProgramText NAME stereo.cl
              HEADER rectification/stereo_program.h)
