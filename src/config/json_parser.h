// One parsed JSON document (over cJSON) with typed getters by member name.
//
// The configuration texts may carry line ("//") and block ("/* */") comments:
// Parse blanks them with spaces in the caller's buffer before parsing. Member
// lookup ignores case and finds the first member of a name. Getters answer -1,
// -1.0, false or null for a missing member (silently) and log only null
// arguments and an empty reader (component tag "jsonp", severity 6).
//
// Items are nodes of the tree owned by the reader; they stay valid until the
// document is replaced (Reparse), dropped (Clear) or the reader destroyed.
//
// Not thread-safe: owners serialise Reparse against their readers.
#pragma once

#include <cstdint>

struct cJSON;

namespace zq {

class JsonParser {
 public:
  JsonParser();
  // Parses `jsonData` (changed in place, see Parse).
  explicit JsonParser(char* jsonData);
  virtual ~JsonParser();
  JsonParser(const JsonParser&) = delete;
  JsonParser& operator=(const JsonParser&) = delete;

  // Blanks the comments of the NUL-terminated text in place, then parses it;
  // true when a document is held afterwards. A null text fails and keeps the
  // reader as it was; an earlier document is released.
  bool Parse(char* jsonData);
  // Drops the current document, then Parse: a failure leaves the reader empty.
  bool Reparse(char* jsonData);
  // Drops the current document; always true.
  bool Clear();
  bool IsEmpty() const { return root_ == nullptr; }

  cJSON* GetObject(const char* name) const;
  cJSON* GetObject(const cJSON* parent, const char* name) const;

  int32_t GetInt(const cJSON* parent, const char* name) const;
  int32_t GetInt(const char* name) const;
  bool GetBool(const cJSON* parent, const char* name) const;
  bool GetBool(const char* name) const;
  double GetDouble(const cJSON* parent, const char* name) const;
  double GetDouble(const char* name) const;
  // Points into the tree (not copied); null for a member that is no string.
  const char* GetString(const cJSON* parent, const char* name) const;
  const char* GetString(const char* name) const;

  // Append a new member; an existing member of the same name stays first.
  bool SetInt(cJSON* parent, const char* name, int32_t value);
  bool SetInt(const char* name, int32_t value);
  bool SetDouble(cJSON* parent, const char* name, double value);
  bool SetDouble(const char* name, double value);
  bool SetString(cJSON* parent, const char* name, const char* text);
  bool SetString(const char* name, const char* text);

  // Unformatted print of an item / of the document: a new text the caller
  // releases with cJSON_free (or free); null for a null item or an empty reader.
  char* Print(const cJSON* item) const;
  char* Print() const;

  // Replaces every comment of the text by spaces (exposed for tests).
  static void BlankComments(char* text);

 private:
  cJSON* root_ = nullptr;
};

}  // namespace zq
