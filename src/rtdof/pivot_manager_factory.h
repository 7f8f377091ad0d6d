// zq::PivotManagerFactory: makes the pivot manager of a pipeline kind for
// zq::RTDofServerKestrin. The one place where the server's managers are made.
//
// Kinds: 1 the dual-camera pipeline, 0 the single-camera pipeline.
//
// Thread-safety: Create and SetMakerForTesting may be called from any thread.
#pragma once

#include <functional>

#include "rtdof/pipeline/i_pivot_manager.h"

namespace zq {

class PivotManagerFactory {
 public:
  using Maker = std::function<IPivotManager*(int kind)>;

  static constexpr int kDualCamera = 1;
  static constexpr int kSingleCamera = 0;

  // A new manager of the kind, owned by the caller (never strongly held yet),
  // or null when the library has none for it.
  static IPivotManager* Create(int kind);

  // Test seam: makes Create use `maker` instead of the library's own managers;
  // an empty maker restores them. Answers the maker that was installed.
  static Maker SetMakerForTesting(Maker maker);

 private:
  static IPivotManager* CreateLibraryManager(int kind);
};

}  // namespace zq
