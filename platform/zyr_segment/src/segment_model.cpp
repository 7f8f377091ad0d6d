/*
 * Reads and writes the three small text files that describe a model: sizes and channels, matcher
 * settings, and a cache entry naming the model size. Reading loads all three texts, parses the
 * model and the policy into one local spec, checks its ranges and then compares the cache with the
 * size just read. The spec reaches the caller only when every step succeeded; otherwise `error`
 * says what stopped it. Writing uses the same keys and header lines, so a set it writes can be
 * read back.
 */
#include "segment_model.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <vector>

namespace zyrseg {
namespace {

constexpr size_t kMaxFileBytes = 4096;
constexpr char kModelMagic[] = "zyr_segment_model 1";
constexpr char kCacheMagic[] = "zyr_segment_cache 1";
constexpr char kPolicyMagic[] = "zyr_segment_policy 1";

bool InRange(int32_t v, int32_t lo, int32_t hi) { return v >= lo && v <= hi; }

// The whole file, at most kMaxFileBytes.
bool ReadSmallFile(const char* path, std::string* text, std::string* error) {
  if (path == nullptr) {
    *error = "null path";
    return false;
  }
  FILE* f = std::fopen(path, "rb");
  if (f == nullptr) {
    *error = std::string("cannot open ") + path;
    return false;
  }
  // One byte more than allowed, so a file that is too long shows itself by filling the buffer,
  // without its size being asked for.
  std::vector<char> buffer(kMaxFileBytes + 1);
  const size_t n = std::fread(buffer.data(), 1, buffer.size(), f);
  // Has to be asked before fclose, after which the stream may not be used.
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) {
    *error = std::string("cannot read ") + path;
    return false;
  }
  if (n > kMaxFileBytes) {
    *error = std::string(path) + " is too long";
    return false;
  }
  text->assign(buffer.data(), n);
  return true;
}

// Lines without their end ("\n" or "\r\n"); blank lines dropped.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // The last line may lack its newline; it then ends with the text.
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// A decimal int32 that fills the whole text.
bool ParseInt(const std::string& text, int32_t* value) {
  // 11 characters are the longest int32, "-2147483648".
  if (text.empty() || text.size() > 11) return false;
  // strtol would skip leading blanks and accept a plus sign; this check refuses both.
  if (!(text[0] == '-' || (text[0] >= '0' && text[0] <= '9'))) return false;
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  // Comparing `end` with the end of the text refuses "12x" and a lone "-". The limits matter where
  // long has 64 bits and 2147483648 parses without an error.
  if (errno != 0 || end != text.c_str() + text.size() || v < INT32_MIN || v > INT32_MAX) {
    return false;
  }
  *value = static_cast<int32_t>(v);
  return true;
}

// The "key value" lines after the magic line, every key of `keys` exactly
// once and nothing else.
bool ParsePairs(const std::string& text, const char* magic, const std::vector<std::string>& keys,
                std::map<std::string, std::string>* pairs, std::string* error) {
  const std::vector<std::string> lines = SplitLines(text);
  if (lines.empty() || lines.front() != magic) {
    *error = std::string("missing header \"") + magic + "\"";
    return false;
  }
  for (size_t i = 1; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    const size_t space = line.find(' ');
    // Demands exactly one space with text on both sides, so "width", "width " and a line with two
    // spaces are all refused.
    if (space == std::string::npos || space == 0 || space + 1 >= line.size() ||
        line.find(' ', space + 1) != std::string::npos) {
      *error = "malformed line \"" + line + "\"";
      return false;
    }
    const std::string key = line.substr(0, space);
    bool known = false;
    for (const std::string& k : keys) known = known || k == key;
    if (!known) {
      *error = "unknown key \"" + key + "\"";
      return false;
    }
    // emplace does not replace an existing entry, so a second "width" line is an error and not an
    // override. `pairs` must be empty on entry.
    if (!pairs->emplace(key, line.substr(space + 1)).second) {
      *error = "repeated key \"" + key + "\"";
      return false;
    }
  }
  // Unknown and repeated keys are ruled out by now, so only absent ones remain to be found. The
  // order of the lines does not matter.
  for (const std::string& k : keys) {
    if (pairs->count(k) == 0) {
      *error = "missing key \"" + k + "\"";
      return false;
    }
  }
  return true;
}

bool IntField(const std::map<std::string, std::string>& pairs, const std::string& key,
              int32_t* value, std::string* error) {
  // at() throws on an absent key, so ParsePairs must have succeeded with this key in its list.
  if (!ParseInt(pairs.at(key), value)) {
    *error = "bad number for \"" + key + "\"";
    return false;
  }
  return true;
}

std::string ModelText(const ZyrSegmentModelSpec& s) {
  std::ostringstream o;
  o << kModelMagic << "\nwidth " << s.width << "\nheight " << s.height << "\nleft_channels "
    << s.left_channels << "\nright_channels " << s.right_channels << "\n";
  return o.str();
}

std::string CacheText(const ZyrSegmentModelSpec& s) {
  std::ostringstream o;
  // Writes the size as in "640x480", the text that ReadModelSet rebuilds and compares.
  o << kCacheMagic << "\nmodel " << s.width << "x" << s.height << "\n";
  return o.str();
}

std::string PolicyText(const ZyrSegmentModelSpec& s) {
  std::ostringstream o;
  o << kPolicyMagic << "\nmin_disparity " << s.min_disparity << "\nnum_disparities "
    << s.num_disparities << "\nblock_size " << s.block_size << "\n";
  return o.str();
}

bool WriteText(const std::string& path, const std::string& text) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  // fclose comes first in the expression, so the file is closed even after a short write. Its
  // result counts too, since buffered data may fail only when it is flushed.
  return std::fclose(f) == 0 && written;
}

}  // namespace

bool IsValidSpec(const ZyrSegmentModelSpec& s) {
  const bool channelsOk = (s.left_channels == 1 || s.left_channels == 3) &&
                          (s.right_channels == 1 || s.right_channels == 3);
  // StereoSGBM needs a disparity count divisible by 16 and an odd block size: 64 and 5 pass, 72 or
  // 4 do not. The upper limits also keep sizes and channels within the narrower types in which the
  // API reports them.
  return InRange(s.width, 16, 2048) && InRange(s.height, 16, 2048) && channelsOk &&
         InRange(s.min_disparity, 0, 64) && InRange(s.num_disparities, 16, 256) &&
         s.num_disparities % 16 == 0 && InRange(s.block_size, 1, 11) && s.block_size % 2 == 1;
}

bool ReadModelSet(const char* modelPath, const char* cachePath, const char* policyPath,
                  ZyrSegmentModelSpec* spec, std::string* error) {
  std::string model, cache, policy;
  if (!ReadSmallFile(modelPath, &model, error) || !ReadSmallFile(cachePath, &cache, error) ||
      !ReadSmallFile(policyPath, &policy, error)) {
    return false;
  }
  // Collected in a local, so *spec keeps its old content on each failure path.
  ZyrSegmentModelSpec s{};
  std::map<std::string, std::string> m;
  if (!ParsePairs(model, kModelMagic, {"width", "height", "left_channels", "right_channels"}, &m,
                  error) ||
      !IntField(m, "width", &s.width, error) || !IntField(m, "height", &s.height, error) ||
      !IntField(m, "left_channels", &s.left_channels, error) ||
      !IntField(m, "right_channels", &s.right_channels, error)) {
    return false;
  }
  std::map<std::string, std::string> p;
  if (!ParsePairs(policy, kPolicyMagic, {"min_disparity", "num_disparities", "block_size"}, &p,
                  error) ||
      !IntField(p, "min_disparity", &s.min_disparity, error) ||
      !IntField(p, "num_disparities", &s.num_disparities, error) ||
      !IntField(p, "block_size", &s.block_size, error)) {
    return false;
  }
  // Checked once both files are parsed, since the ranges cover fields from each.
  if (!IsValidSpec(s)) {
    *error = "model or policy value out of range";
    return false;
  }
  std::map<std::string, std::string> c;
  if (!ParsePairs(cache, kCacheMagic, {"model"}, &c, error)) return false;
  // Ties the cache to the model: a cache for 640x480 is refused with a 320x240 model.
  if (c.at("model") != std::to_string(s.width) + "x" + std::to_string(s.height)) {
    *error = "cache made for another model (" + c.at("model") + ")";
    return false;
  }
  *spec = s;
  return true;
}

bool WriteModelSet(const std::string& modelPath, const std::string& cachePath,
                   const std::string& policyPath, const ZyrSegmentModelSpec& spec) {
  if (!IsValidSpec(spec)) return false;
  // Stops at the first file that fails; files written before it stay on disk.
  return WriteText(modelPath, ModelText(spec)) && WriteText(cachePath, CacheText(spec)) &&
         WriteText(policyPath, PolicyText(spec));
}

}  // namespace zyrseg
