// The kernels' parallel loop: cvhpc::parallelFor splits a range of rows into
// chunks and runs them on the calling thread and a small team of worker
// threads owned by this file.
//
// Team size: at most cvhpc::kernelThreads() threads per call, the caller
// included. The bound comes from the environment variable "ZQ_KERNEL_THREADS"
// (1 to 64), read once, on the first call; without it (or with a value outside
// that range) it is 4, or the number of processors when there are fewer.
// cvhpc::setKernelThreads replaces it for the rest of the process.
//
// Behaviour on a busy machine: chunks are claimed one at a time, so a worker
// that starts late finds the work done by the others instead of holding up a
// share of its own; the caller takes chunks too and waits only for chunks a
// worker has begun, never for a worker that has not started. Idle workers
// spin for a few microseconds (a kernel following another finds them awake),
// then sleep until the next call.
//
// Which thread runs which chunk varies from call to call; a body must give
// every row the same result on any thread, so that the output never depends on
// the split. A call on one of the team's own threads (a body calling a kernel)
// runs serially.
//
// Thread-safety: any thread may call parallelFor, also several at once (each
// call is a job of its own; the workers serve all of them). The team is
// created on first use and stopped and joined at exit or unload.
#pragma once

#include <cstdint>
#include <type_traits>

namespace cvhpc {

// The bound on the threads of one call (the caller included), at least 1.
int kernelThreads();

// Replaces the bound for the rest of the process; 0 or less goes back to the
// value of "ZQ_KERNEL_THREADS" or the default. Values above 64 are taken as 64.
void setKernelThreads(int threads);

namespace internal {

// The bound given by the text of "ZQ_KERNEL_THREADS" (null when unset) on a
// machine of `processors` processors.
int kernelThreadsSetting(const char* value, int processors);

using ChunkFn = void (*)(void* ctx, int begin, int end);

// Runs fn(ctx, begin, end) over [0, n) in chunks of at least `grain` items.
void parallelForImpl(int n, int grain, ChunkFn fn, void* ctx);

}  // namespace internal

// A chunk of fewer samples (bytes or values of a row) costs more to hand to
// another thread than to process.
inline constexpr int64_t kChunkSamples = 32 * 1024;

// The grain for items (rows, row pairs) of `samplesPerItem` samples each.
inline int grainFor(int64_t samplesPerItem) {
  if (samplesPerItem >= kChunkSamples) return 1;
  return static_cast<int>(kChunkSamples / (samplesPerItem > 0 ? samplesPerItem : 1));
}

// Calls body(begin, end) for consecutive sub-ranges that cover [0, n) once,
// each at least `grain` items long (except the last), on up to
// kernelThreads() threads. Returns when every sub-range is done. n <= 0 does
// nothing.
template <class Body>
void parallelFor(int n, int grain, Body&& body) {
  using B = std::remove_reference_t<Body>;
  internal::parallelForImpl(
      n, grain, [](void* ctx, int begin, int end) { (*static_cast<B*>(ctx))(begin, end); },
      const_cast<void*>(static_cast<const void*>(&body)));
}

}  // namespace cvhpc
