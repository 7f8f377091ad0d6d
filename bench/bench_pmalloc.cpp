// The pool's pmalloc_malloc/pmalloc_free against glibc malloc/free: one block
// allocated, its first and last byte written, and freed again, for block sizes
// from 16 KiB to 4 MiB, on 1 and 8 threads.
//
// Names: "<kernel>/<bytes>/ours" (the pool) and "<kernel>/<bytes>/glibc" (the
// peer), with "/threads:8" for the threaded runs. PMallocAllocTouchFree also
// writes every page of the block. The arena is 64 MiB so that eight threads
// holding a 4 MiB block each all stay inside it. Each thread takes its block
// back from its own cache of released blocks after the first round.

#include <cstdlib>
#include <string>

#include "base/pmalloc.h"
#include "bench_common.h"

namespace {

constexpr size_t kArenaBytes = 64u << 20;
constexpr size_t kBlockSizes[] = {16u << 10, 64u << 10, 256u << 10, 1u << 20, 4u << 20};

template <void* (*Alloc)(size_t), void (*Free)(void*)>
void AllocFree(benchmark::State& state, size_t size) {
  for (auto _ : state) {
    auto* p = static_cast<volatile unsigned char*>(Alloc(size));
    p[0] = 1;
    p[size - 1] = 2;
    benchmark::DoNotOptimize(p);
    Free(const_cast<unsigned char*>(p));
  }
  state.SetItemsProcessed(state.iterations());
}

// The same with every 4 KiB page written, as a filled image buffer would be:
// shows what an allocator that hands pages back to the system costs.
template <void* (*Alloc)(size_t), void (*Free)(void*)>
void AllocTouchFree(benchmark::State& state, size_t size) {
  for (auto _ : state) {
    auto* p = static_cast<volatile unsigned char*>(Alloc(size));
    for (size_t off = 0; off < size; off += 4096) p[off] = 1;
    benchmark::DoNotOptimize(p);
    Free(const_cast<unsigned char*>(p));
  }
  state.SetItemsProcessed(state.iterations());
}

void* GlibcMalloc(size_t size) { return std::malloc(size); }
void GlibcFree(void* p) { std::free(p); }

void Register(const char* kernel, const char* peer, void (*fn)(benchmark::State&, size_t)) {
  for (size_t size : kBlockSizes) {
    const std::string name = std::string(kernel) + "/" + std::to_string(size) + "/" + peer;
    benchmark::RegisterBenchmark(name.c_str(), fn, size)->Threads(1)->Threads(8)->UseRealTime();
  }
}

}  // namespace

int main(int argc, char** argv) {
  // What the server does at construction.
  if (!pmalloc_init_pool(kArenaBytes)) return 1;
  pmalloc_enable();

  Register("PMallocAllocFree", "ours", &AllocFree<pmalloc_malloc, pmalloc_free>);
  Register("PMallocAllocFree", "glibc", &AllocFree<GlibcMalloc, GlibcFree>);
  Register("PMallocAllocTouchFree", "ours", &AllocTouchFree<pmalloc_malloc, pmalloc_free>);
  Register("PMallocAllocTouchFree", "glibc", &AllocTouchFree<GlibcMalloc, GlibcFree>);

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  pmalloc_disable();
  pmalloc_uninit_pool();
  return 0;
}
