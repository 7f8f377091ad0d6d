// The real-time configuration: reads the document "rt_vur_config" and keeps
// its two records, VurConfig ("VUR_CONFIG") and AlgoConfig ("ALGO_CONFIG").
//
// The text comes from the decoded packed configuration buffer (MecpHelper,
// data type 6) when there is one, else (or when the buffer lacks it) from the
// built-in document. A document is parsed on the first load of a name, again
// when a packed buffer has been decoded since the last load (every successful
// MecpHelper::SetData counts), and kept otherwise; a buffer that is cleared
// does not bring the built-in document back until Reset.
//
// Thread-safe: one mutex serialises loading, Reset and every copy of a record
// out to a caller; the stages read it on worker threads while a caller may
// hand over a new buffer. The document text is a private copy.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "config/algo_config.h"
#include "config/document_reload.h"
#include "config/vur_config.h"

class RtConfig {
 public:
  // Loads "rt_vur_config" (the answer is ignored).
  RtConfig();
  ~RtConfig();
  RtConfig(const RtConfig&) = delete;
  RtConfig& operator=(const RtConfig&) = delete;

  // The process-wide instance, created on first use.
  static RtConfig& Instance();

  // Loads and parses the document when needed. "default" (and null) stand for
  // "rt_vur_config".
  bool Load(const char* name);
  // Copies the record out; null or "default" names the default document.
  bool GetVurConfig(VurConfig* config, const char* name);
  bool GetAlgoConfig(AlgoConfig* config, const char* name);
  // Forgets the document (the records keep their values).
  void Reset();
  // The text of the document: the packed buffer's entry, else the built-in
  // one. Points into this object's copy, valid until its next load or Reset.
  const char* GetLocalConfigText(const char* name);
  // Fill the records from the held document.
  bool ParseVurConfig();
  bool ParseAlgoConfig();

 private:
  // The body of GetVurConfig and GetAlgoConfig: loads under the lock and
  // copies `held` (a record member) out; `kind` ("vur", "algo") names the
  // record in the null-pointer error.
  template <typename Record>
  bool CopyRecord(Record* out, const Record& held, const char* kind, const char* name);
  bool LoadLocked(const char* name);
  const char* LocalConfigTextLocked(const char* name);
  bool ParseVurConfigLocked();
  bool ParseAlgoConfigLocked();

  std::mutex mutex_;
  zq::internal::DocumentReload reload_;     // guarded by mutex_; name and origin of the document
  std::shared_ptr<zq::JsonParser> parser_;  // guarded by mutex_
  VurConfig vur_config_;                    // guarded by mutex_
  AlgoConfig algo_config_;                  // guarded by mutex_
  std::vector<char> text_;                  // guarded by mutex_; the text handed to the parser
};
