// What the library changes in OpenCV.
//
// 1. cv::fastMalloc and cv::fastFree, OpenCV's central allocation entry
//    points, are defined by this library and draw from the pool (PMalloc):
//    while a server keeps the pool enabled, OpenCV buffers of 16 KiB and more
//    come from its arena. The definitions are exported and take the place of
//    OpenCV's own wherever this library precedes libopencv_core in the
//    dynamic symbol order (OpenCV's internal calls, cv::Mat::create and the
//    C entry points cvAlloc/cvFree_ among them, bind through the PLT).
//    Blocks are 64-byte aligned. With the OpenCV parameter
//    "OPENCV_ENABLE_MEMALIGN" (read once at load, default true) switched
//    off, a block is pmalloc_malloc of size + 72 with the raw pointer kept in
//    the 8 bytes below the aligned one; otherwise it is
//    pmalloc_posix_memalign with alignment 64. The same switch decides the
//    release, so a block always goes back the way it came.
// 2. DestroyOpenCvGlobals, a library destructor.
//
// Thread-safety: the hooks are called from every thread that allocates OpenCV
// memory and rely on the pool's own locking.
#pragma once

namespace zq {

// Library destructor, run once when the library is unloaded or the process
// ends: writes "destroy global resources" to standard output. OpenCV's own
// process-wide state (worker pool, TLS, default allocator, initialisers) is
// left to OpenCV's destructors, which run after this one; freeing it here
// would free it twice.
void DestroyOpenCvGlobals();

}  // namespace zq
