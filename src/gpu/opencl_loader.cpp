#include "gpu/opencl_loader.h"

#include <android/log.h>
#include <dlfcn.h>

#include <atomic>

namespace zq {
namespace opencl {
namespace {

constexpr char kLoaderTag[] = "dlopencl";

// Candidate driver libraries. The PoCL entry is the library that the PoCL app
// package unpacks into its private data directory. Host builds (not Android)
// add the system's ICD loader, which reaches the installed drivers.
constexpr const char* kLibraryPaths[] = {
    "/system/lib64/libOpenCL.so",
    "/system/lib64/libOpenCL_system.so",
    "/system/lib64/egl/libGLES_mali.so",
    "/system/vendor/lib64/libOpenCL.so",
    "/system/vendor/lib64/egl/libGLES_mali.so",
    "/system/vendor/lib64/libPVROCL.so",
    "/vendor/lib64/libOpenCL.so",
    "/data/data/org.pocl.libs/files/lib64/libpocl.so",
#if !defined(__ANDROID__)
    "libOpenCL.so.1",
#endif
    "",
};

EntryPoints g_api;

// The override of the test seam; null when none is installed.
std::atomic<const EntryPoints*> g_override{nullptr};
std::atomic<bool> g_overrideActive{false};
// Handle answered while an override with a table is installed.
char g_overrideHandle;

template <typename Fn>
void Resolve(void* library, const char* name, Fn* slot) {
  *slot = reinterpret_cast<Fn>(dlsym(library, name));
}

}  // namespace

EntryPoints& Api() { return g_api; }

const char* const* LibraryPaths() { return kLibraryPaths; }

void* LoadFromPaths(const char* const* paths, EntryPoints* table) {
  void* library = nullptr;
  for (const char* const* path = paths; *path != nullptr && (*path)[0] != '\0'; ++path) {
    library = dlopen(*path, RTLD_LAZY | RTLD_NODELETE);
    if (library != nullptr) break;
  }
  if (library == nullptr) {
    __android_log_print(ANDROID_LOG_ERROR, kLoaderTag, "Could not find library OpenCL \n");
    return nullptr;
  }
  Resolve(library, "clSetPerfHintQCOM", &table->clSetPerfHintQCOM);
  if (table->clSetPerfHintQCOM == nullptr) {
    __android_log_print(ANDROID_LOG_ERROR, kLoaderTag, "did not found clSetPerfHintQCOM");
  }
#define ZQ_OPENCL_RESOLVE_ENTRY(name) Resolve(library, #name, &table->name);
  ZQ_OPENCL_ENTRY_POINTS(ZQ_OPENCL_RESOLVE_ENTRY)
#undef ZQ_OPENCL_RESOLVE_ENTRY
  return library;
}

ScopedOverride::ScopedOverride(const EntryPoints* table) : saved_(g_api) {
  g_override.store(table);
  g_overrideActive.store(true);
}

ScopedOverride::~ScopedOverride() {
  g_overrideActive.store(false);
  g_override.store(nullptr);
  g_api = saved_;
}

}  // namespace opencl
}  // namespace zq

void* initFunctions() {
  using namespace zq::opencl;
  if (g_overrideActive.load()) {
    const EntryPoints* table = g_override.load();
    if (table == nullptr) {
      __android_log_print(ANDROID_LOG_ERROR, kLoaderTag, "Could not find library OpenCL \n");
      return nullptr;
    }
    g_api = *table;
    return &g_overrideHandle;
  }
  return LoadFromPaths(LibraryPaths(), &g_api);
}

void releaseFunctions(void* library) {
  if (library == nullptr || library == &zq::opencl::g_overrideHandle) return;
  dlclose(library);
}
