// The process-wide front of the packed configuration buffer: holds the decode
// agent, a cache of the texts it handed out and the result of the last decode.
//
// Readers (real-time configuration, preview parameters, camera-module
// parameters) take their document with CopyDecodedData, fall-back on: the
// entry of the label, else the first entry of its type in buffer order,
// nothing when the buffer holds none of that type, and kNoBuffer (the reader
// takes its built-in document) while no buffer is decoded. A text answered
// by GetData stays valid until the next SetData or Reset; after a failed
// SetData no text of an earlier buffer is handed out. Generation() counts the
// successful SetData calls, so a reader can tell that a newer buffer arrived.
//
// Thread-safe: one mutex serialises every operation. Readers on other threads
// than the one calling SetData or Reset take their texts with CopyData or
// CopyDecodedData, which copy under that mutex, instead of keeping GetData's
// pointer.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "config/mecp_buffer.h"

namespace zq {
namespace mecp {
class MecpDecodeAgent;
}  // namespace mecp
}  // namespace zq

class MecpHelper {
 public:
  MecpHelper();
  ~MecpHelper();
  MecpHelper(const MecpHelper&) = delete;
  MecpHelper& operator=(const MecpHelper&) = delete;

  // The process-wide front, created on first use.
  static MecpHelper& Instance();

  // Clears the cache, creates the agent when there is none and decodes the
  // buffer; answers (and keeps) the result.
  bool SetData(const MecpBuffer* buffer);
  // Clears the cache, drops the agent, not decoded.
  void Reset();
  // True when there is no agent or the last SetData failed; GetData and
  // CopyData then answer nothing.
  bool IsEmpty() const;
  // Number of successful SetData calls in the life of this front.
  uint64_t Generation() const;

  // The text of `label` among the entries of type `index` (0..23). With the
  // fall-back on, a label the buffer lacks gets the first entry of the type and
  // *is_default true. Null after a logged reason.
  const char* GetData(const char* label, int32_t index, bool fallback, bool* is_default);
  // Fall-back on.
  const char* GetData(const char* label, int32_t index, bool* is_default);
  // Fall-back off.
  const char* GetData(const char* label, int32_t index);
  // Fall-back off; appends the text and its terminating zero to *out.
  bool GetData(const char* label, int32_t index, std::vector<char>* out);
  // As the full GetData, but replaces *out with a copy of the text and its
  // terminating zero, taken under the mutex.
  bool CopyData(const char* label, int32_t index, bool fallback, bool* is_default,
                std::vector<char>* out);

  enum class CopyResult {
    kNoBuffer,  // IsEmpty: no buffer decoded; *out untouched, nothing logged
    kCopied,    // *out holds the text, as CopyData
    kFailed,    // a buffer is decoded but CopyData found no text
  };
  // IsEmpty and CopyData under one hold of the mutex, so that no SetData or
  // Reset can come between the two.
  CopyResult CopyDecodedData(const char* label, int32_t index, bool fallback, bool* is_default,
                             std::vector<char>* out);

  // "MTK", "QCOM", "SAMSUNG", "HISILICON", else "UNKNOWN".
  std::string GetPlatformName();
  // The 15 bytes of the chipset field (zeros included), else "UNKNOWN".
  std::string GetChipset();

 private:
  bool IsEmptyLocked() const { return !agent_ || !decoded_; }
  const char* GetDataLocked(const char* label, int32_t index, bool fallback, bool* is_default);
  bool CopyDataLocked(const char* label, int32_t index, bool fallback, bool* is_default,
                      std::vector<char>* out);

  mutable std::mutex mutex_;
  std::shared_ptr<zq::mecp::MecpDecodeAgent> agent_;             // guarded by mutex_
  std::map<int32_t, std::map<std::string, std::string>> cache_;  // guarded by mutex_
  bool decoded_ = false;                                         // guarded by mutex_
  uint64_t generation_ = 0;                                      // guarded by mutex_
};
