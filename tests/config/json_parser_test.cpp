// zq::JsonParser: comment blanking, document life and the typed getters and
// setters over cJSON.
#include "config/json_parser.h"

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "base/logging.h"
#include "support/scoped_log_capture.h"

namespace {

// Builds the expected tag when called, from the module name set at that moment. An empty name
// gives "zqlog/jsonp"; a name such as "cam" gives "zqlog/cam/jsonp".
std::string Tag() {
  const std::string module = zq::logging::GetLogModuleName();
  return module.empty() ? "zqlog/jsonp" : "zqlog/" + module + "/jsonp";
}

// Parse blanks comments inside the caller's buffer, so each text needs a writable copy with its
// own terminator; a string literal must not be written to. The vector has to stay alive while its
// data pointer is in use.
std::vector<char> Writable(const std::string& text) {
  std::vector<char> buffer(text.begin(), text.end());
  buffer.push_back('\0');
  return buffer;
}

// One row of the blanking table. A row with a null stringKey skips the value lookup, as the rows
// that fail to parse do.
struct CommentCase {
  const char* what;
  std::string text;
  // Has the same length as text: "// note" turns into seven spaces and the line feed after it
  // stays, so offsets and line breaks don't move.
  std::string blanked;  // the text after Parse
  bool parses;
  const char* stringKey;  // when set: the value expected under this key
  const char* stringValue;
};

// Rows that fail still have their blanked text checked. In the escaped quote row the blanker takes
// \" as the end of the string, so it blanks from // through the real closing quote, and cJSON then
// meets a string that never ends.
const CommentCase kCommentCases[] = {
    {"line comment after a member", "{\"a\": \"x\", // note\n\"b\": 2\n}",
     "{\"a\": \"x\",        \n\"b\": 2\n}", true, "a", "x"},
    {"block comment before the brace", "{\"a\": \"x\" /* c */}", "{\"a\": \"x\"        }", true,
     "a", "x"},
    {"comment before the document", "// head\n{\"a\": \"x\"}", "       \n{\"a\": \"x\"}", true, "a",
     "x"},
    {"slashes inside a string", "{\"u\": \"http://host/p\"}", "{\"u\": \"http://host/p\"}", true,
     "u", "http://host/p"},
    {"block comment inside a string", "{\"u\": \"/* k */\"}", "{\"u\": \"/* k */\"}", true, "u",
     "/* k */"},
    {"block comments do not nest", "{\"a\": \"x\" /* p /* q */}", "{\"a\": \"x\"             }",
     true, "a", "x"},
    {"line comment on the last line without line feed", "{\"a\": \"x\"} // end",
     "{\"a\": \"x\"}       ", true, "a", "x"},
    {"escaped quote ends the string for the blanker", "{\"s\": \"x\\\" // y\"\n}",
     "{\"s\": \"x\\\"      \n}", false, nullptr, nullptr},
    {"apostrophe leaves the single-quote flag set", "{\"s\": \"it's\", // c\n\"t\": 1}",
     "{\"s\": \"it's\", // c\n\"t\": 1}", false, nullptr, nullptr},
    {"stray closer disables line comments", "{\"a\": 1, */ \"b\": 2 // c\n}",
     "{\"a\": 1, */ \"b\": 2 // c\n}", false, nullptr, nullptr},
    {"unclosed block comment is kept", "{\"a\": 1 /* open\n}", "{\"a\": 1 /* open\n}", false,
     nullptr, nullptr},
    {"trailing text after the value is ignored", "{\"a\": \"x\"} trailing words",
     "{\"a\": \"x\"} trailing words", true, "a", "x"},
};

TEST(JsonParserTest, CommentBlanking) {
  for (const auto& c : kCommentCases) {
    SCOPED_TRACE(c.what);
    // Two bytes past the terminator must stay untouched.
    std::vector<char> buffer = Writable(c.text);
    // The buffer is now the text, its terminator at index text.size(), and two guard bytes at
    // text.size() + 1 and + 2.
    buffer.push_back('#');
    buffer.push_back('#');
    zq::JsonParser parser;
    EXPECT_EQ(parser.Parse(buffer.data()), c.parses);
    // Building the string stops at the first zero byte, so a terminator written too early shows up
    // here as a shorter text.
    EXPECT_EQ(std::string(buffer.data()), c.blanked);
    EXPECT_EQ(buffer[c.text.size() + 1], '#');
    EXPECT_EQ(buffer[c.text.size() + 2], '#');
    // The parser is new for each row, so a failed parse has no earlier document that could make it
    // look filled.
    EXPECT_EQ(parser.IsEmpty(), !c.parses);
    if (c.stringKey != nullptr) {
      const char* value = parser.GetString(c.stringKey);
      ASSERT_NE(value, nullptr);
      EXPECT_STREQ(value, c.stringValue);
    }
  }
}

// The unclosed comment is not blanked, so cJSON stops at its slash. The message quotes the text
// from that position to the end, line feed included.
TEST(JsonParserTest, FailedParseLogsTheErrorPosition) {
  zqtest::ScopedLogCapture logs;
  std::vector<char> text = Writable("{\"a\": 1 /* open\n}");
  zq::JsonParser parser;
  EXPECT_FALSE(parser.Parse(text.data()));
  // The lookup uses only the start of the message, so a wrong position fails in the full
  // comparison below, which prints the text that was logged.
  const zq_platform::LogRecord* record = logs.Find("ERROR: parse json failed (");
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->text, "ERROR: parse json failed (/* open\n})");
  EXPECT_EQ(record->priority, zq::logging::kSevError);
  EXPECT_EQ(record->tag, Tag());
}

TEST(JsonParserTest, EmptyAndNullTexts) {
  zqtest::ScopedLogCapture logs;
  zq::JsonParser parser;
  std::vector<char> empty = Writable("");
  EXPECT_FALSE(parser.Parse(empty.data()));
  EXPECT_TRUE(parser.IsEmpty());
  EXPECT_FALSE(parser.Parse(nullptr));
  EXPECT_NE(logs.Find("jsonData is NULL", zq::logging::kSevError, Tag().c_str()), nullptr);

  // A null text keeps the document held.
  std::vector<char> text = Writable("{\"a\": 3}");
  ASSERT_TRUE(parser.Parse(text.data()));
  // The null check has to come before the held document is released; otherwise the lookup below
  // would answer -1 instead of 3.
  EXPECT_FALSE(parser.Parse(nullptr));
  EXPECT_EQ(parser.GetInt("a"), 3);
}

TEST(JsonParserTest, DocumentLife) {
  std::vector<char> first = Writable("{\"a\": 1}");
  std::vector<char> second = Writable("{\"a\": 2}");
  // The text ends after the colon, where a value has to follow, so it can't parse.
  std::vector<char> bad = Writable("{\"a\": ");
  zq::JsonParser parser(first.data());
  EXPECT_EQ(parser.GetInt("a"), 1);
  // Parsing again replaces (and releases) the earlier document.
  ASSERT_TRUE(parser.Parse(second.data()));
  EXPECT_EQ(parser.GetInt("a"), 2);
  // The buffer of the first parse can be used again because it holds no comments, so blanking left
  // it unchanged.
  ASSERT_TRUE(parser.Reparse(first.data()));
  EXPECT_EQ(parser.GetInt("a"), 1);
  // A failed Reparse leaves the reader empty, not holding the old document.
  EXPECT_FALSE(parser.Reparse(bad.data()));
  EXPECT_TRUE(parser.IsEmpty());
  // A reader emptied by a failed Reparse is still usable and takes the next good text.
  ASSERT_TRUE(parser.Reparse(second.data()));
  EXPECT_TRUE(parser.Clear());
  EXPECT_TRUE(parser.IsEmpty());
  // Clearing an empty reader also succeeds, so callers need not ask IsEmpty first.
  EXPECT_TRUE(parser.Clear());
}

class JsonGetterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    text_ = Writable(
        "{\"Section\": {\"count\": 7, \"ratio\": 0.25, \"on\": true, \"off\": false,"
        " \"name\": \"abc\", \"big\": 1e12, \"small\": -1e12, \"dup\": 1, \"dup\": 2},"
        " \"top\": 5, \"zero\": 0}");
    // A fatal failure in SetUp keeps the test body from running, so the tests can use section_
    // without checking it.
    ASSERT_TRUE(parser_.Parse(text_.data()));
    section_ = parser_.GetObject("Section");
    ASSERT_NE(section_, nullptr);
  }

  std::vector<char> text_;
  zq::JsonParser parser_;
  // Points into the document held by parser_, which owns it. It is valid only until parser_ parses
  // again, is cleared or is destroyed, and must not be deleted here.
  cJSON* section_ = nullptr;
};

TEST_F(JsonGetterTest, FoundMembers) {
  EXPECT_EQ(parser_.GetInt(section_, "count"), 7);
  EXPECT_DOUBLE_EQ(parser_.GetDouble(section_, "ratio"), 0.25);
  EXPECT_STREQ(parser_.GetString(section_, "name"), "abc");
  // cJSON stores a boolean's value as 1 or 0 in its integer field, so GetInt can read it. The
  // other way round, GetBool takes the count of 7 as true.
  EXPECT_EQ(parser_.GetInt(section_, "on"), 1);
  EXPECT_EQ(parser_.GetInt(section_, "off"), 0);
  EXPECT_TRUE(parser_.GetBool(section_, "on"));
  EXPECT_FALSE(parser_.GetBool(section_, "off"));
  EXPECT_TRUE(parser_.GetBool(section_, "count"));
  // 1e12 doesn't fit an int. cJSON clamps the integer value to the nearest limit while parsing, so
  // the result is INT_MAX here and INT_MIN for -1e12.
  EXPECT_EQ(parser_.GetInt(section_, "big"), INT_MAX);
  EXPECT_EQ(parser_.GetInt(section_, "small"), INT_MIN);
  EXPECT_EQ(parser_.GetInt(section_, "dup"), 1);             // the first of two
  EXPECT_EQ(parser_.GetString(section_, "count"), nullptr);  // no string
  EXPECT_EQ(parser_.GetInt("top"), 5);
  EXPECT_DOUBLE_EQ(parser_.GetDouble("top"), 5.0);
  EXPECT_FALSE(parser_.GetBool("zero"));
}

TEST_F(JsonGetterTest, NamesMatchRegardlessOfCase) {
  EXPECT_EQ(parser_.GetInt(section_, "COUNT"), 7);
  EXPECT_NE(parser_.GetObject("section"), nullptr);
  EXPECT_EQ(parser_.GetInt("TOP"), 5);
}

// Since -1 is the answer for a missing number, a stored -1 can't be told apart from an absent
// member.
TEST_F(JsonGetterTest, MissingMembersAnswerNeutralValuesSilently) {
  zqtest::ScopedLogCapture logs;
  EXPECT_EQ(parser_.GetObject("Nothing"), nullptr);
  EXPECT_EQ(parser_.GetObject(section_, "nothing"), nullptr);
  EXPECT_EQ(parser_.GetInt(section_, "nothing"), -1);
  EXPECT_EQ(parser_.GetInt("nothing"), -1);
  EXPECT_DOUBLE_EQ(parser_.GetDouble(section_, "nothing"), -1.0);
  EXPECT_DOUBLE_EQ(parser_.GetDouble("nothing"), -1.0);
  EXPECT_EQ(parser_.GetString(section_, "nothing"), nullptr);
  EXPECT_EQ(parser_.GetString("nothing"), nullptr);
  EXPECT_FALSE(parser_.GetBool(section_, "nothing"));
  // The -1 for a missing name is not zero and so counts as true, while the form with a parent
  // answers false. Changing either one changes what callers get for absent flags.
  EXPECT_TRUE(parser_.GetBool("nothing"));  // the root form goes through -1
  EXPECT_TRUE(logs.Records().empty());
}

TEST_F(JsonGetterTest, NullArgumentsAreLogged) {
  const std::string item = "Module object or item name is NULL!";
  const std::string root = "item name is NULL for root object!";
  // The lambda checks the returned value itself, and the loop below checks the one message it must
  // log.
  struct Case {
    const char* what;
    std::function<void()> call;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"GetObject(parent)", [&] { EXPECT_EQ(parser_.GetObject(nullptr, "a"), nullptr); },
       "Parent object or child name is NULL!"},
      {"GetInt(parent)", [&] { EXPECT_EQ(parser_.GetInt(section_, nullptr), -1); }, item},
      {"GetInt(root)", [&] { EXPECT_EQ(parser_.GetInt(nullptr), -1); }, root},
      {"GetBool(parent)", [&] { EXPECT_FALSE(parser_.GetBool(nullptr, "on")); },
       "Module object or item name is NULL(bool)!"},
      {"GetBool(root)", [&] { EXPECT_FALSE(parser_.GetBool(nullptr)); },
       "item name is NULL for root object(bool)!"},
      {"GetDouble(parent)", [&] { EXPECT_EQ(parser_.GetDouble(nullptr, "a"), -1.0); }, item},
      {"GetDouble(root)", [&] { EXPECT_EQ(parser_.GetDouble(nullptr), -1.0); }, root},
      {"GetString(parent)", [&] { EXPECT_EQ(parser_.GetString(section_, nullptr), nullptr); },
       item},
      {"GetString(root)", [&] { EXPECT_EQ(parser_.GetString(nullptr), nullptr); }, root},
      {"SetInt", [&] { EXPECT_FALSE(parser_.SetInt(nullptr, "a", 1)); }, item},
      {"SetDouble", [&] { EXPECT_FALSE(parser_.SetDouble(section_, nullptr, 1.0)); }, item},
      {"SetString", [&] { EXPECT_FALSE(parser_.SetString(nullptr, "a", "b")); }, item},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new capture for each call keeps the record count of one from including messages of earlier
    // rows.
    zqtest::ScopedLogCapture logs;
    c.call();
    // Fatal, because the lines below read the first record.
    ASSERT_EQ(logs.Records().size(), 1u);
    EXPECT_EQ(logs.Records()[0].text, c.message);
    EXPECT_EQ(logs.Records()[0].priority, zq::logging::kSevError);
    EXPECT_EQ(logs.Records()[0].tag, Tag());
  }
  // The root form of GetObject answers null without a message.
  zqtest::ScopedLogCapture logs;
  EXPECT_EQ(parser_.GetObject(nullptr), nullptr);
  EXPECT_TRUE(logs.Records().empty());
}

TEST(JsonParserTest, EmptyReaderAnswersNeutralValues) {
  zq::JsonParser parser;
  zqtest::ScopedLogCapture logs;
  EXPECT_EQ(parser.GetObject("a"), nullptr);
  EXPECT_TRUE(logs.Records().empty());
  EXPECT_EQ(parser.GetInt("a"), -1);
  // False here, although a missing name in a held document gives true: with no root the call stops
  // at the null check before any lookup.
  EXPECT_FALSE(parser.GetBool("a"));
  EXPECT_EQ(parser.GetDouble("a"), -1.0);
  EXPECT_EQ(parser.GetString("a"), nullptr);
  EXPECT_FALSE(parser.SetInt("a", 1));
  EXPECT_FALSE(parser.SetDouble("a", 1.0));
  EXPECT_FALSE(parser.SetString("a", "b"));
  EXPECT_EQ(parser.Print(), nullptr);
  // One from each of the four root getters. GetBool's message ends in "(bool)!", so the search
  // text stops before the exclamation mark to match it too.
  EXPECT_EQ(logs.Count("item name is NULL for root object"), 4u);
  // The three setters report a missing root with the message of the parent form, not with the one
  // for the root object.
  EXPECT_EQ(logs.Count("Module object or item name is NULL!"), 3u);
}

TEST(JsonParserTest, SettersAppendAndPrintUnformatted) {
  std::vector<char> text = Writable("{\n  \"a\": 1,\n  \"o\": {}\n}");
  zq::JsonParser parser;
  ASSERT_TRUE(parser.Parse(text.data()));
  // SetInt appends without looking for the name. The document then holds "a" twice, and lookups
  // return the first, so the new value 5 can't be read back by name.
  EXPECT_TRUE(parser.SetInt("a", 5));  // existing member: the earlier one stays first
  EXPECT_EQ(parser.GetInt("a"), 1);
  cJSON* o = parser.GetObject("o");
  EXPECT_TRUE(parser.SetDouble(o, "d", 0.5));
  EXPECT_TRUE(parser.SetString(o, "s", "text"));
  // A null string counts as success, so the result doesn't tell whether a member was added.
  EXPECT_TRUE(parser.SetString(o, "none", nullptr));  // nothing appended
  EXPECT_TRUE(parser.SetInt(o, "i", -3));
  EXPECT_EQ(parser.GetInt(o, "i"), -3);

  // The printed text belongs to the caller, who has to release it with std::free.
  char* all = parser.Print();
  ASSERT_NE(all, nullptr);
  // Members come out in insertion order: the second "a" stands last, and the values set through o
  // appear because o is part of the same document.
  EXPECT_STREQ(all, "{\"a\":1,\"o\":{\"d\":0.5,\"s\":\"text\",\"i\":-3},\"a\":5}");
  std::free(all);
  char* item = parser.Print(o);
  ASSERT_NE(item, nullptr);
  EXPECT_STREQ(item, "{\"d\":0.5,\"s\":\"text\",\"i\":-3}");
  std::free(item);
  EXPECT_EQ(parser.Print(nullptr), nullptr);
}

}  // namespace
