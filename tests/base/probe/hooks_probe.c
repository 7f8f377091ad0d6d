/* Loads libzq_rtdof.so into a process of its own and reports, one line each:
 *   "exported <name>"  a hook the library exports (found in the library itself)
 *   "hidden <name>"    an internal symbol the library does not export
 *   "bound <object> <symbol> <matching>/<slots>"  OpenCV's references bound to the library
 *   "closing" / "closed" around dlclose
 * The library's destructor writes its own line when it is unloaded (or at
 * exit, when the loader keeps it). Exit status 0 when every check held. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "got_binding.h"

static int failures = 0;

static void Fail(const char* what, const char* name) {
  printf("FAIL %s %s\n", what, name);
  ++failures;
}

static void* Exported(void* lib, const char* libPath, const char* name) {
  void* sym = dlsym(lib, name);
  Dl_info info;
  char a[PATH_MAX], b[PATH_MAX];
  if (sym == NULL || dladdr(sym, &info) == 0 || info.dli_fname == NULL ||
      realpath(info.dli_fname, a) == NULL || realpath(libPath, b) == NULL || strcmp(a, b) != 0) {
    Fail("exported", name);
    return NULL;
  }
  printf("exported %s\n", name);
  return sym;
}

static void Hidden(void* lib, const char* name) {
  if (dlsym(lib, name) != NULL) {
    Fail("hidden", name);
    return;
  }
  printf("hidden %s\n", name);
}

static void Bound(const char* object, const char* symbol, const void* expected) {
  struct ZqGotQuery q = {object, symbol, expected, 0, 0, 0};
  ZqQueryGot(&q);
  if (!q.objectFound || q.slots == 0 || q.matching != q.slots) Fail("bound", symbol);
  printf("bound %s %s %d/%d\n", object, symbol, q.matching, q.slots);
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s <libzq_rtdof.so>\n", argv[0]);
    return 2;
  }
  void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (lib == NULL) {
    printf("FAIL dlopen %s\n", dlerror());
    return 1;
  }
  void* fastMalloc = Exported(lib, argv[1], "_ZN2cv10fastMallocEm");
  void* fastFree = Exported(lib, argv[1], "_ZN2cv8fastFreeEPv");
  Hidden(lib, "_Z14pmalloc_mallocm");
  Hidden(lib, "_Z12pmalloc_freePv");
  Hidden(lib, "_ZN2zq7PMalloc8InstanceEv");
  Hidden(lib, "_ZN2zq20DestroyOpenCvGlobalsEv");
  Hidden(lib, "_ZN2zq11SplitStringERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEES7_");
  /* libopencv_core came in with the library, after it in the lookup order. */
  if (fastMalloc != NULL) Bound("libopencv_core.so", "_ZN2cv10fastMallocEm", fastMalloc);
  if (fastFree != NULL) Bound("libopencv_core.so", "_ZN2cv8fastFreeEPv", fastFree);
  printf("closing\n");
  fflush(stdout);
  dlclose(lib);
  printf("closed\n");
  fflush(stdout);
  return failures == 0 ? 0 : 1;
}
