# Outside libraries. Every one is a Debian package installed by
# scripts/install-deps.sh.

find_package(OpenCV 4 REQUIRED COMPONENTS core imgproc imgcodecs calib3d features2d video)
find_package(Threads REQUIRED)
find_package(ZLIB REQUIRED)
find_package(OpenMP REQUIRED COMPONENTS CXX)
find_package(Eigen3 3.3 REQUIRED NO_MODULE)
find_package(cJSON REQUIRED)

# cJSON's package config exports a plain library name; wrap it in a target.
if(NOT TARGET zq_cjson)
  add_library(zq_cjson INTERFACE)
  find_path(ZQ_CJSON_INCLUDE_DIR cjson/cJSON.h REQUIRED)
  find_library(ZQ_CJSON_LIBRARY cjson REQUIRED)
  target_include_directories(zq_cjson INTERFACE ${ZQ_CJSON_INCLUDE_DIR})
  target_link_libraries(zq_cjson INTERFACE ${ZQ_CJSON_LIBRARY})
endif()

if(NOT TARGET zq_libyuv)
  add_library(zq_libyuv INTERFACE)
  find_path(ZQ_LIBYUV_INCLUDE_DIR libyuv.h REQUIRED)
  find_library(ZQ_LIBYUV_LIBRARY yuv REQUIRED)
  target_include_directories(zq_libyuv INTERFACE ${ZQ_LIBYUV_INCLUDE_DIR})
  target_link_libraries(zq_libyuv INTERFACE ${ZQ_LIBYUV_LIBRARY})
endif()

# NEON intrinsics: native on Arm, SIMDe elsewhere.
if(NOT ZQ_NATIVE_NEON_TARGET)
  find_path(ZQ_SIMDE_INCLUDE_DIR simde/arm/neon.h REQUIRED)
endif()

# OpenCL headers, for types and signatures only: the library links no OpenCL
# library and loads the driver at run time (src/gpu/opencl_loader.h). Cross
# builds point ZQ_OPENCL_INCLUDE_DIR at a copy of the Khronos headers.
find_path(ZQ_OPENCL_INCLUDE_DIR CL/cl.h REQUIRED)

# EGL and OpenGL ES 3 of the depth-of-field filter. Android has libGLESv3;
# the host's GLVND libGLESv2 carries the OpenGL ES 3 entry points (Mesa).
find_path(ZQ_EGL_INCLUDE_DIR EGL/egl.h REQUIRED)
find_path(ZQ_GLES3_INCLUDE_DIR GLES3/gl3.h REQUIRED)
find_library(ZQ_EGL_LIBRARY EGL REQUIRED)
if(ANDROID)
  find_library(ZQ_GLES_LIBRARY GLESv3 REQUIRED)
else()
  find_library(ZQ_GLES_LIBRARY GLESv2 REQUIRED)
endif()
