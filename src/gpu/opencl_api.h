// The OpenCL declarations of the library: types, constants and the function
// signatures that the entry-point table (gpu/opencl_loader.h) is typed with.
// The library never links an OpenCL library and never calls these functions
// by name; every call goes through the table that the loader fills.
//
// Include this header, not <CL/cl.h>: it fixes the API level (OpenCL 2.0 with
// the 1.1 and 1.2 calls that drivers still carry) before the headers are read.
#pragma once

#ifndef CL_TARGET_OPENCL_VERSION
#define CL_TARGET_OPENCL_VERSION 200
#endif
#ifndef CL_USE_DEPRECATED_OPENCL_1_1_APIS
#define CL_USE_DEPRECATED_OPENCL_1_1_APIS
#endif
#ifndef CL_USE_DEPRECATED_OPENCL_1_2_APIS
#define CL_USE_DEPRECATED_OPENCL_1_2_APIS
#endif

#include <CL/cl.h>

// Qualcomm context hints (driver extension; not in the Khronos headers).
// Context property of the priority hint and its low value.
constexpr cl_context_properties kClContextPriorityHintQcom = 0x40C9;
constexpr cl_context_properties kClPriorityHintLowQcom = 0x40CC;
// Argument of clSetPerfHintQCOM for the normal performance level.
constexpr cl_uint kClPerfHintNormalQcom = 0x40C4;

// Signature of the Qualcomm performance-hint entry point.
using clSetPerfHintQCOM_fn = cl_int(CL_API_CALL*)(cl_context context, cl_uint perf_hint);
