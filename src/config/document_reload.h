// zq::internal::DocumentReload: the reload rule shared by the configuration
// readers whose document comes from the decoded packed configuration buffer
// or from a built-in document (RtConfig, KestrinPreviewParams).
//
// A document is parsed on the first load of a name, again when a packed
// buffer has been decoded since the last load (every successful
// MecpHelper::SetData counts), and kept otherwise; a buffer that is cleared
// does not bring the built-in document back until Reset.
//
// Not thread-safe: the owner's mutex guards it together with the parser and
// the text it loads.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "config/json_parser.h"

namespace zq {
namespace internal {

class DocumentReload {
 public:
  enum class Result { kFailed, kKept, kParsed };

  // `tag` (the log tag) and `what` ("module", "name", for "Do not match
  // params for <what>: <name>") must outlive the holder.
  DocumentReload(const char* tag, const char* what) : tag_(tag), what_(what) {}

  // Makes sure that `parser` (created when null) holds the document `name`.
  // kKept when the held document stays (kFailed after "Error: invalid json
  // data" when the parser holds none); otherwise fetchText() puts the
  // zero-terminated text into `text` and answers false when there is none
  // (kFailed), and the parser parses `text` (kParsed, or kFailed).
  template <typename FetchText>
  Result Load(std::shared_ptr<JsonParser>& parser, const char* name, std::vector<char>& text,
              FetchText fetchText) {
    if (!parser) parser = std::make_shared<JsonParser>();
    const Snapshot now = TakeSnapshot();
    if (IsHeld(now, name)) return KeepHeld(*parser);
    if (!fetchText()) {
      LogNoText(name);
      return Result::kFailed;
    }
    if (now.decoded) {
      loaded_ = true;
      generation_ = now.generation;
    }
    if (!parser->Reparse(text.data())) return Result::kFailed;
    name_ = name;
    return Result::kParsed;
  }

  // Name of the document held (empty before the first load and after Reset).
  const std::string& name() const { return name_; }

  // Forgets the document held: the next load parses again.
  void Reset();

 private:
  struct Snapshot {
    uint64_t generation;  // MecpHelper's generation
    bool decoded;         // a packed buffer is decoded
  };

  // MecpHelper's state, read before the text: a buffer arriving in between
  // only causes one more reload later.
  static Snapshot TakeSnapshot();
  // Whether the document held is `name` and no buffer came since its load.
  bool IsHeld(const Snapshot& now, const char* name) const;
  Result KeepHeld(const JsonParser& parser) const;
  void LogNoText(const char* name) const;

  const char* const tag_;
  const char* const what_;
  std::string name_;
  bool loaded_ = false;      // the document came while a buffer was decoded
  uint64_t generation_ = 0;  // MecpHelper generation of a loaded buffer
};

}  // namespace internal
}  // namespace zq
