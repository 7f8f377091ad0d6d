/*
 * Wraps one cJSON tree behind typed lookups, so callers read settings by name without touching the
 * library. Text enters through Parse, which first overwrites comments with spaces, since cJSON is
 * given plain JSON, and then replaces the tree in root_. The lookups share that root: the forms
 * without a parent start at it, and those with one start at a node obtained earlier from the same
 * tree. Setters add nodes to the tree, which from then on owns them, and Clear frees everything at
 * once, so node and string pointers end with the document.
 */
#include "config/json_parser.h"

#include <cjson/cJSON.h>

#include <cstring>

#include "base/logging.h"

namespace zq {
namespace {

constexpr char kTag[] = "jsonp";
constexpr char kNullItemMessage[] = "Module object or item name is NULL!";
constexpr char kNullRootMessage[] = "item name is NULL for root object!";

void LogNullItem() { ZQ_LOGE(kTag, "%s", kNullItemMessage); }
void LogNullRoot() { ZQ_LOGE(kTag, "%s", kNullRootMessage); }

// cJSON's lookup takes a non-const object but does not change it.
cJSON* Member(const cJSON* parent, const char* name) {
  return cJSON_GetObjectItem(const_cast<cJSON*>(parent), name);
}

void Blank(char* text, size_t from, size_t to) { std::memset(text + from, ' ', to - from); }

}  // namespace

JsonParser::JsonParser() = default;

// The result of Parse is dropped here; IsEmpty tells whether a document is held. The text is
// written to, so it must not be a string literal.
JsonParser::JsonParser(char* jsonData) { Parse(jsonData); }

JsonParser::~JsonParser() { Clear(); }

// One pass over the text tracks whether the position is inside quotes or a block comment. Comments
// are overwritten rather than cut out, so the text keeps its length and no other character moves.
void JsonParser::BlankComments(char* text) {
  const size_t length = std::strlen(text);
  bool inDoubleQuotes = false;
  bool inSingleQuotes = false;
  bool inBlock = false;
  size_t blockBody = 0;  // first byte after the "/*" of the open block comment
  int strayClosers = 0;
  size_t i = 0;
  while (i < length) {
    const char c = text[i];
    // At the last character there is no successor, so a zero stands in and no two-character marker
    // can match.
    const char next = i + 1 < length ? text[i + 1] : '\0';
    if (c == '"') {
      // Quotes inside a block comment are ignored; an apostrophe in a remark would otherwise count
      // as an opened string and hide the closing marker.
      if (!inBlock) inDoubleQuotes = !inDoubleQuotes;
      ++i;
    } else if (c == '\'') {
      if (!inBlock) inSingleQuotes = !inSingleQuotes;
      ++i;
    } else if (c == '*' && next == '/') {
      if (!inDoubleQuotes && !inSingleQuotes) {
        if (inBlock) {
          Blank(text, blockBody - 2, i + 2);
          inBlock = false;
        } else {
          ++strayClosers;
        }
      }
      // One step is enough after a closed block: its slash is a space by now and cannot start
      // another marker.
      ++i;
    } else if (c == '/' && !inBlock && next == '/') {
      // In quotes the two slashes belong to the value, as in a URL, and are stepped over together.
      if (inDoubleQuotes || inSingleQuotes || strayClosers != 0) {
        i += 2;
      } else {
        size_t end = i;
        while (end < length && text[end] != '\n') ++end;
        // The newline itself stays, so the next line is scanned as usual.
        Blank(text, i, end);
        i = end;
      }
    } else if (c == '/' && !inBlock && next == '*') {
      if (!inDoubleQuotes && !inSingleQuotes) {
        inBlock = true;
        blockBody = i + 2;
        i += 2;
      } else {
        ++i;
      }
    } else {
      ++i;
    }
  }
}

bool JsonParser::Parse(char* jsonData) {
  if (jsonData == nullptr) {
    ZQ_LOGE(kTag, "jsonData is NULL");
    return false;
  }
  BlankComments(jsonData);
  // The old tree goes before the new text is parsed, so a syntax error leaves the reader empty,
  // not on the previous document.
  Clear();
  root_ = cJSON_Parse(jsonData);
  if (root_ == nullptr) {
    const char* where = cJSON_GetErrorPtr();
    ZQ_LOGE(kTag, "ERROR: parse json failed (%s)", where != nullptr ? where : "");
    return false;
  }
  return true;
}

bool JsonParser::Reparse(char* jsonData) {
  // Clearing first makes a null text empty the reader too, whereas Parse alone would keep the old
  // document.
  Clear();
  return Parse(jsonData);
}

bool JsonParser::Clear() {
  if (root_ != nullptr) {
    cJSON_Delete(root_);
    // The null marks the reader as empty for IsEmpty and the getters, and makes a second Clear,
    // such as the destructor's, do nothing.
    root_ = nullptr;
  }
  return true;
}

cJSON* JsonParser::GetObject(const char* name) const {
  // Silent, unlike the form with a parent, so a caller can probe for an optional object without a
  // log line.
  if (root_ == nullptr || name == nullptr) return nullptr;
  return Member(root_, name);
}

cJSON* JsonParser::GetObject(const cJSON* parent, const char* name) const {
  if (root_ == nullptr || parent == nullptr || name == nullptr) {
    ZQ_LOGE(kTag, "Parent object or child name is NULL!");
    return nullptr;
  }
  return Member(parent, name);
}

int32_t JsonParser::GetInt(const cJSON* parent, const char* name) const {
  if (root_ == nullptr || parent == nullptr || name == nullptr) {
    LogNullItem();
    return -1;
  }
  const cJSON* item = Member(parent, name);
  // -1 is also a possible stored value, so the result alone does not tell a missing member from
  // one set to -1.
  return item != nullptr ? item->valueint : -1;
}

int32_t JsonParser::GetInt(const char* name) const {
  if (root_ == nullptr || name == nullptr) {
    LogNullRoot();
    return -1;
  }
  return GetInt(root_, name);
}

bool JsonParser::GetBool(const cJSON* parent, const char* name) const {
  if (root_ == nullptr || parent == nullptr || name == nullptr) {
    ZQ_LOGE(kTag, "Module object or item name is NULL(bool)!");
    return false;
  }
  const cJSON* item = Member(parent, name);
  // Tests cJSON's integer field: a parsed true holds 1 there, and a number such as 0.5 is cut to 0
  // and reads as false.
  return item != nullptr && item->valueint != 0;
}

bool JsonParser::GetBool(const char* name) const {
  if (root_ == nullptr || name == nullptr) {
    ZQ_LOGE(kTag, "item name is NULL for root object(bool)!");
    return false;
  }
  // Through the integer getter: a missing member reads -1, which is not 0.
  return GetInt(root_, name) != 0;
}

double JsonParser::GetDouble(const cJSON* parent, const char* name) const {
  if (root_ == nullptr || parent == nullptr || name == nullptr) {
    LogNullItem();
    return -1.0;
  }
  const cJSON* item = Member(parent, name);
  return item != nullptr ? item->valuedouble : -1.0;
}

double JsonParser::GetDouble(const char* name) const {
  if (root_ == nullptr || name == nullptr) {
    LogNullRoot();
    return -1.0;
  }
  return GetDouble(root_, name);
}

const char* JsonParser::GetString(const cJSON* parent, const char* name) const {
  if (root_ == nullptr || parent == nullptr || name == nullptr) {
    LogNullItem();
    return nullptr;
  }
  const cJSON* item = Member(parent, name);
  // The type is checked because a number or object has no string value to point to.
  return item != nullptr && cJSON_IsString(item) ? item->valuestring : nullptr;
}

const char* JsonParser::GetString(const char* name) const {
  if (root_ == nullptr || name == nullptr) {
    LogNullRoot();
    return nullptr;
  }
  return GetString(root_, name);
}

bool JsonParser::SetInt(cJSON* parent, const char* name, int32_t value) {
  // Every int32_t is exactly representable as a double, so going through SetDouble loses nothing.
  return SetDouble(parent, name, static_cast<double>(value));
}

bool JsonParser::SetInt(const char* name, int32_t value) {
  // An empty reader passes its null root as the parent, which SetDouble refuses and logs.
  return SetDouble(root_, name, static_cast<double>(value));
}

bool JsonParser::SetDouble(cJSON* parent, const char* name, double value) {
  if (root_ == nullptr || parent == nullptr || name == nullptr) {
    LogNullItem();
    return false;
  }
  cJSON* item = cJSON_CreateNumber(value);
  // The tree takes the new node over and frees it with the document, so it must not be deleted
  // separately.
  if (item != nullptr) cJSON_AddItemToObject(parent, name, item);
  return true;
}

bool JsonParser::SetDouble(const char* name, double value) { return SetDouble(root_, name, value); }

bool JsonParser::SetString(cJSON* parent, const char* name, const char* text) {
  if (root_ == nullptr || parent == nullptr || name == nullptr) {
    LogNullItem();
    return false;
  }
  // cJSON copies the text, so the caller's string may go away after the call.
  cJSON* item = text != nullptr ? cJSON_CreateString(text) : nullptr;
  if (item != nullptr) cJSON_AddItemToObject(parent, name, item);
  return true;
}

bool JsonParser::SetString(const char* name, const char* text) {
  return SetString(root_, name, text);
}

char* JsonParser::Print(const cJSON* item) const {
  if (root_ == nullptr || item == nullptr) return nullptr;
  return cJSON_PrintUnformatted(item);
}

char* JsonParser::Print() const { return Print(root_); }

}  // namespace zq
