// Links against libzq_rtdof.so through the installed header alone and reports,
// one line each:
//   "version <text>"   what zq::RTDof::getVersion answered
//   "exported <name>"  a symbol the library exports
//   "hidden <name>"    an internal symbol the library keeps to itself
// Exit status 0 when every check held. (Named .cc so that the test folder's
// *.cpp glob leaves it out of test_rtdof.)
#include <dlfcn.h>

#include <cstdio>
#include <cstring>

#include <zq/rtdof.h>

namespace {

int failures = 0;

void Exported(const char* name) {
  if (dlsym(RTLD_DEFAULT, name) == nullptr) {
    std::printf("FAIL exported %s\n", name);
    ++failures;
    return;
  }
  std::printf("exported %s\n", name);
}

void Hidden(const char* name) {
  if (dlsym(RTLD_DEFAULT, name) != nullptr) {
    std::printf("FAIL hidden %s\n", name);
    ++failures;
    return;
  }
  std::printf("hidden %s\n", name);
}

}  // namespace

int main() {
  {
    zq::RTDof dof;
    std::printf("version %s\n", dof.getVersion());
    if (std::strcmp(dof.getFullVersion(0), "1.f") != 0) {
      std::printf("FAIL full version without the access number\n");
      ++failures;
    }
    YRTDofConfig config{};
    config.modelPath = "/nonexistent";
    // This build has no pivot manager: the model is refused, nothing throws.
    if (dof.init(config)) {
      std::printf("FAIL init without a pipeline\n");
      ++failures;
    }
  }
  Exported("_ZN2zq5RTDofC1Ev");
  Exported("_ZN2zq5RTDofD1Ev");
  Exported("_ZN2zq5RTDof3runEiifRNS_5ImageE");
  Exported("_ZNK2zq5RTDof14getFullVersionEi");
  Hidden("_ZN8DofProxy4makeEv");
  Hidden("_ZN2zq11RTDofServerC1Ev");
  Hidden("_ZN2zq16BuildVersionTextERKNS_11BaseVersionE");
  Hidden("_ZN2fw8to_upperERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE");
  std::fflush(stdout);
  return failures == 0 ? 0 : 1;
}
