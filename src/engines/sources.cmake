# OpenCL and GLSL ES programs of the engines, scrambled into the library at
# build time.
include(${ZQ_ROOT}/cmake/BuiltinData.cmake)

zq_embed_text(INPUT ${CMAKE_CURRENT_LIST_DIR}/blur/opencl/rt_blur.cl
              SYMBOL kRtBlurProgramText NAME rt_blur.cl
              HEADER engines/blur/embedded_programs.h)

# GLSL ES programs of the depth-of-field filter.
zq_embed_text(INPUT ${CMAKE_CURRENT_LIST_DIR}/blur/gles/quad_vertex.glsl
              SYMBOL kQuadVertexShaderText NAME quad_vertex.glsl
              HEADER engines/blur/gles/gles_shaders.h)
zq_embed_text(INPUT ${CMAKE_CURRENT_LIST_DIR}/blur/gles/gauss_fragment.glsl
              SYMBOL kGaussFragmentShaderText NAME gauss_fragment.glsl
              HEADER engines/blur/gles/gles_shaders.h)
zq_embed_text(INPUT ${CMAKE_CURRENT_LIST_DIR}/blur/gles/possion_dof_fragment.glsl
              SYMBOL kPossionDofFragmentShaderText NAME possion_dof_fragment.glsl
              HEADER engines/blur/gles/gles_shaders.h)
