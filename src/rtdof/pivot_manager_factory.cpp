/*
 * Picks the source of a new pivot manager: the installed test maker if there is one, otherwise the
 * library's class for the kind.
 */
#include "rtdof/pivot_manager_factory.h"

#include <mutex>
#include <utility>

#include "base/logging.h"
#include "rtdof/pipeline/pivot_manager_high.h"
#include "rtdof/pipeline/pivot_manager_low.h"

namespace zq {

namespace {

std::mutex g_makerMutex;
PivotManagerFactory::Maker g_testMaker;  // guarded by g_makerMutex

}  // namespace

IPivotManager* PivotManagerFactory::Create(int kind) {
  Maker maker;
  {
    std::lock_guard<std::mutex> lock(g_makerMutex);
    // Copied so that the maker runs without the lock; a maker that itself called
    // SetMakerForTesting would otherwise lock g_makerMutex twice.
    maker = g_testMaker;
  }
  if (maker) return maker(kind);
  return CreateLibraryManager(kind);
}

PivotManagerFactory::Maker PivotManagerFactory::SetMakerForTesting(Maker maker) {
  std::lock_guard<std::mutex> lock(g_makerMutex);
  Maker previous = std::move(g_testMaker);
  g_testMaker = std::move(maker);
  return previous;
}

IPivotManager* PivotManagerFactory::CreateLibraryManager(int kind) {
  if (kind == kDualCamera) return new PivotManagerHigh();
  if (kind == kSingleCamera) return new PivotManagerLow();
  ZQ_LOGE("RTIMPL_KESTRIN", "no pivot manager available for pipeline kind %d.", kind);
  return nullptr;
}

}  // namespace zq
