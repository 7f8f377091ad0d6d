// The configuration wrapper registry: registration, lookups by tag and name,
// default fall-back, name map, loader callback and entry decoding.
#include <gtest/gtest.h>
#include <zq_platform/android_hooks.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/host_tools/builtin_scrambler.h"
#include "base/logging.h"
#include "build_settings.h"
#include "config/camera_params_wrapper.h"
#include "config/factory_impl.h"
#include "config/local_config_wrapper.h"
#include "config/preview_config_wrapper.h"
#include "config/wrapper.h"
#include "config/wrapper_registry.h"
#include "support/scoped_log_capture.h"
#include "support/scoped_property.h"

namespace {

using zq::internal::FactoryImpl;
using zq::internal::GetConfig;
using zq::internal::GetConfigList;
using zq::internal::WrapperRegistry;

// Builds the expected log tag from the module name and a component. With a module "m",
// Tag("wrapper") is "zqlog/m/wrapper"; an empty component adds no trailing slash, and an empty
// module leaves plain "zqlog".
std::string Tag(const char* component) {
  const std::string module = zq::logging::GetLogModuleName();
  std::string tag = module.empty() ? "zqlog" : "zqlog/" + module;
  if (component[0] != '\0') tag += std::string("/") + component;
  return tag;
}

// A wrapper without built-in entry, for the wrapper-level tests.
class TestWrapper final : public zq::internal::Wrapper {
 public:
  // Adds nothing, so a wrapper holds exactly the entries that its test puts in.
  void Init() override {}
};

// Stored form of a text, as the build-time scrambler makes it.
struct Scrambled {
  // Uses the library's own mask setting, so the wrapper under test can descramble the result.
  explicit Scrambled(const std::string& text)
      : bytes(zq::host::ScrambleText(text, zq::settings::kDescrambleMask)) {}
  // Points into bytes, so the object has to outlive each use of this pointer.
  const void* data() const { return bytes.data(); }
  int32_t size() const { return static_cast<int32_t>(bytes.size()); }
  // The same ten-byte difference between stored and decoded size that the built-in descriptors
  // have.
  int32_t decodedSize() const { return size() - 10; }
  std::vector<uint8_t> bytes;
};

TEST(ConfigRegistryTest, BuiltinWrappersAreRegisteredInOrder) {
  const auto& registry = WrapperRegistry();
  // At least three, not exactly three: further wrappers may follow, but the built-in ones must
  // hold the first three places in this order.
  ASSERT_GE(registry.size(), 3u);
  EXPECT_EQ(registry[0]->name(), "PREVIEW_CONFIG_IMPL_NAME");
  EXPECT_EQ(registry[0]->tag(), "sdk_rtdof_preview");
  EXPECT_EQ(registry[1]->name(), "LOCAL_CONFIG_IMPL_NAME");
  EXPECT_EQ(registry[1]->tag(), "sdk_rt_local_params");
  EXPECT_EQ(registry[2]->name(), "MODULE_PARAMS_CONFIG_IMPL_NAME");
  EXPECT_EQ(registry[2]->tag(), "sdk_camera_params");

  // The tag getters must give the same strings as the registered records, since callers pass them
  // to the lookup.
  EXPECT_EQ(GetPreviewConfigTag(), "sdk_rtdof_preview");
  EXPECT_EQ(GetLocalConfigTag(), "sdk_rt_local_params");
  EXPECT_EQ(GetCameraParamsConfigTag(), "sdk_camera_params");
}

TEST(ConfigRegistryTest, ListsAndDefaultNamesOfTheBuiltinWrappers) {
  auto& registry = WrapperRegistry();
  EXPECT_EQ(GetConfigList(registry, "sdk_camera_params"),
            std::vector<std::string>{"s0_S5K3L6XX03_GC2375H_v2"});
  EXPECT_EQ(GetConfigList(registry, "sdk_rtdof_preview"),
            std::vector<std::string>{"preview_params"});
  EXPECT_STREQ(zq::internal::GetDefaultConfigName(registry, "sdk_rt_local_params"),
               "rt_vur_config");
  // An unknown tag gives an empty list and a null default name, not the data of some other
  // wrapper.
  EXPECT_TRUE(GetConfigList(registry, "no_such_tag").empty());
  EXPECT_EQ(zq::internal::GetDefaultConfigName(registry, "no_such_tag"), nullptr);
}

TEST(ConfigRegistryTest, UnknownNameFallsBackToTheDefaultWithAWarning) {
  zqtest::ScopedProperty level("debug.zq.log.level", "5");
  auto& registry = WrapperRegistry();
  const char* named = GetConfig(registry, "sdk_rt_local_params", "rt_vur_config");
  ASSERT_NE(named, nullptr);
  // Kept as a string, so the comparisons below do not rest on how long the returned pointer stays
  // valid.
  const std::string expected = named;
  ASSERT_FALSE(expected.empty());

  // Capture starts after the lookup by known name, so the single record expected below can come
  // only from the fall-back.
  zqtest::ScopedLogCapture logs;
  const char* fallback = GetConfig(registry, "sdk_rt_local_params", "no_such_document");
  ASSERT_NE(fallback, nullptr);
  EXPECT_EQ(std::string(fallback), expected);
  ASSERT_EQ(logs.Records().size(), 1u);
  EXPECT_EQ(logs.Records()[0].text, "To use default config (rt_vur_config)");
  EXPECT_EQ(logs.Records()[0].priority, zq::logging::kSevWarning);
  EXPECT_EQ(logs.Records()[0].tag, Tag("wrapper"));

  // A known name, an empty name and a null name: no warning.
  logs.Clear();
  EXPECT_EQ(std::string(GetConfig(registry, "sdk_rt_local_params", "rt_vur_config")), expected);
  EXPECT_EQ(std::string(GetConfig(registry, "sdk_rt_local_params", "")), expected);
  EXPECT_EQ(std::string(GetConfig(registry, "sdk_rt_local_params", nullptr)), expected);
  // Goes through the overload that takes std::string; the unknown name "x" must fall back in the
  // same way as with the C-string form.
  EXPECT_EQ(std::string(GetConfig(registry, GetLocalConfigTag(), std::string("x"))), expected);
  EXPECT_EQ(logs.Count("To use default config"), 1u);  // only the std::string "x" lookup
}

TEST(ConfigRegistryTest, UnknownTagAnswersNullSilently) {
  zqtest::ScopedProperty level("debug.zq.log.level", "2");
  zqtest::ScopedLogCapture logs;
  EXPECT_EQ(GetConfig(WrapperRegistry(), "sdk_no_such_tag", "preview_params"), nullptr);
  // A registered tag with its last letter cut off: a prefix is not a match. Unlike an unknown
  // name, an unknown tag has no wrapper and so no default to fall back on.
  EXPECT_EQ(GetConfig(WrapperRegistry(), "sdk_rtdof_previe", "preview_params"), nullptr);
  EXPECT_TRUE(logs.Records().empty());
}

TEST(ConfigRegistryTest, EveryLookupDescramblesAFreshCopy) {
  // Callers blank comments in the answered text; the next lookup must not see
  // that change.
  auto& registry = WrapperRegistry();
  char* first = const_cast<char*>(GetConfig(registry, "sdk_rtdof_preview", "preview_params"));
  ASSERT_NE(first, nullptr);
  const std::string original = first;
  // Overwrites the text but not its terminator. If lookups shared one decoded text, the second
  // would return only spaces.
  std::memset(first, ' ', original.size());
  const char* second = GetConfig(registry, "sdk_rtdof_preview", "preview_params");
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(std::string(second), original);
}

TEST(ConfigRegistryTest, BuiltinEntryIsAddedOncePerProcess) {
  // The registry's preview wrapper exists and holds the entry; a wrapper of the
  // same class from another factory gets no second copy.
  ASSERT_EQ(GetConfigList(WrapperRegistry(), "sdk_rtdof_preview").size(), 1u);
  FactoryImpl<rtdof_vur_preview_tag_cf_wrapper_Impl> factory;
  zq::internal::Wrapper* wrapper = factory.Get();
  ASSERT_NE(wrapper, nullptr);
  EXPECT_EQ(factory.Get(), wrapper);  // created once
  EXPECT_TRUE(wrapper->GetNameList().empty());
  // A further direct Init must not add the entry either.
  wrapper->Init();
  EXPECT_TRUE(wrapper->GetNameList().empty());
  EXPECT_EQ(wrapper->FindConfig("preview_params"), nullptr);
}

TEST(ConfigRegistryDeathTest, RepeatedTagAborts) {
  // The threadsafe style runs the test again in a fresh child process instead of continuing after
  // a bare fork, which matters when other threads may be running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The death check matches the child's stderr, so the log is echoed there first. The name is new
  // and only the tag is repeated, which shows that the tag alone triggers the abort. The abort
  // happens in the child, so this process keeps its registry.
  EXPECT_DEATH(
      {
        zq_platform::SetEchoLogToStderr(true);
        zq::internal::RegisterConfig("EXTRA_CONFIG_IMPL_NAME", "sdk_rtdof_preview",
                                     std::make_unique<FactoryImpl<TestWrapper>>());
      },
      "Can not have same tag name \\(sdk_rtdof_preview, sdk_rtdof_preview\\)");
}

TEST(ConfigRegistryTest, LocalRegistryRefusesNullRecords) {
  // A local list keeps these records out of the process-wide registry that the other tests read.
  zq::internal::WrapperInfoList registry;
  zqtest::ScopedLogCapture logs;
  // A null record is logged as an error and dropped; the call itself does not abort, unlike a
  // repeated tag.
  zq::internal::AddWrapperInfo(registry, nullptr);
  EXPECT_TRUE(registry.empty());
  EXPECT_NE(logs.Find("info is nullptr", zq::logging::kSevError, Tag("CFW").c_str()), nullptr);

  // Records are asked in order; a tag matches only with its full length.
  zq::internal::AddWrapperInfo(registry,
                               std::make_unique<zq::internal::WrapperInfo>(
                                   "A", "tag", std::make_unique<FactoryImpl<TestWrapper>>()));
  // A record without a factory is accepted here and simply answers null when it is looked up.
  zq::internal::AddWrapperInfo(registry,
                               std::make_unique<zq::internal::WrapperInfo>("B", "tag2", nullptr));
  ASSERT_EQ(registry.size(), 2u);
  EXPECT_EQ(GetConfig(registry, "tag", "x"), nullptr);   // wrapper without entries
  EXPECT_EQ(GetConfig(registry, "tag2", "x"), nullptr);  // record without factory
  // "ta" is a prefix of both registered tags and must match neither.
  EXPECT_EQ(GetConfig(registry, "ta", "x"), nullptr);
}

TEST(ConfigWrapperTest, FindsEntriesByExactName) {
  const Scrambled one("{\"n\": 1}");
  const Scrambled two("{\"n\": 2}");
  TestWrapper wrapper;
  // With no entries there is no default to fall back on, so the answer is null.
  EXPECT_EQ(wrapper.FindConfig("one"), nullptr);  // no entries, no default
  EXPECT_EQ(wrapper.GetDefaultName(), nullptr);
  EXPECT_TRUE(wrapper.Add("one", one.data(), one.size(), one.decodedSize(), true));
  EXPECT_TRUE(wrapper.Add("two", two.data(), two.size(), two.decodedSize(), true));
  // The first entry added becomes the default, so the order of the two Add calls matters for the
  // last check.
  EXPECT_STREQ(wrapper.GetDefaultName(), "one");
  EXPECT_EQ(wrapper.GetNameList(), (std::vector<std::string>{"one", "two"}));
  EXPECT_STREQ(wrapper.FindConfig("two"), "{\"n\": 2}");
  EXPECT_STREQ(wrapper.FindConfig("one"), "{\"n\": 1}");
  EXPECT_STREQ(wrapper.FindConfig("TWO"), "{\"n\": 1}");  // case-sensitive: the default
}

TEST(ConfigWrapperTest, NameMapRewritesBeforeTheSearch) {
  zqtest::ScopedProperty level("debug.zq.log.level", "5");
  const Scrambled one("first");
  const Scrambled two("second");
  TestWrapper wrapper;
  wrapper.Add("one", one.data(), one.size(), one.decodedSize(), true);
  wrapper.Add("two", two.data(), two.size(), two.decodedSize(), true);
  EXPECT_TRUE(wrapper.AddConfigMap("alias", "two"));
  // A repeated alias still reports success, although its new target is ignored; the return value
  // does not tell a caller that the mapping was dropped.
  EXPECT_TRUE(wrapper.AddConfigMap("alias", "one"));  // the first target is kept

  zqtest::ScopedLogCapture logs;
  EXPECT_STREQ(wrapper.FindConfig("alias"), "second");
  // The alias is rewritten before the entries are searched, so "two" is found directly. A
  // fall-back would have given "first" and a warning.
  EXPECT_EQ(logs.Count("To use default config"), 0u);

  // An empty string on either side is refused. The number in the message is the length of the
  // source name: 1 for "x" and 0 for the empty one, even though the target "two" has three
  // letters.
  struct Case {
    const char* from;
    const char* to;
    const char* message;
  };
  const Case cases[] = {{"x", "", "Add param(one) fail (x / 1)"},
                        {"", "two", "Add param(one) fail ( / 0)"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // Cleared for each case, so that exactly one record can be expected.
    logs.Clear();
    EXPECT_FALSE(wrapper.AddConfigMap(c.from, c.to));
    ASSERT_EQ(logs.Records().size(), 1u);
    EXPECT_EQ(logs.Records()[0].text, c.message);
    EXPECT_EQ(logs.Records()[0].priority, zq::logging::kSevError);
    // This message carries the base tag without a component, unlike the fall-back warning, which
    // uses "wrapper".
    EXPECT_EQ(logs.Records()[0].tag, Tag(""));
  }
}

// Loader of the callback test: answers an entry for "late" only.
const Scrambled& LateDocument() {
  // Static because the entry that LoadLate hands out points into these bytes, which must still be
  // there when the wrapper decodes them.
  static const Scrambled document("late text");
  return document;
}

// Null means that there is no document for the name. Otherwise the entry is allocated with new and
// handed to the caller.
ConfigEntry* LoadLate(const char* name) {
  if (std::strcmp(name, "late") != 0) return nullptr;
  const Scrambled& d = LateDocument();
  return new ConfigEntry{"late", d.data(), d.size(), d.decodedSize(), true};
}

TEST(ConfigWrapperTest, LoaderCallbackFillsAnEmptyWrapperOnce) {
  TestWrapper wrapper;
  wrapper.SetLoaderCallback(&LoadLate);
  // The name without a document is added first, so the test also shows that a null answer does not
  // stop the loading of later names.
  wrapper.AddName("missing");
  wrapper.AddName("late");
  EXPECT_TRUE(wrapper.GetNameList().empty());  // not consulted by the list
  // The lookup is what triggers the loader: the list was empty just before and holds "late" just
  // after.
  EXPECT_STREQ(wrapper.FindConfig("late"), "late text");
  EXPECT_EQ(wrapper.GetNameList(), std::vector<std::string>{"late"});
  // Loaded entries do not become the default entry.
  EXPECT_EQ(wrapper.GetDefaultName(), nullptr);
  // With entries but no default, an unknown name answers null instead of falling back to the
  // loaded entry.
  EXPECT_EQ(wrapper.FindConfig("other"), nullptr);
  // An explicit second load must not add "late" again.
  wrapper.LoadEntries();
  EXPECT_EQ(wrapper.GetNameList().size(), 1u);
}

TEST(ConfigWrapperTest, DecodedTextsAreAlwaysTerminated) {
  TestWrapper wrapper;
  EXPECT_EQ(wrapper.DecodeEntry(nullptr), nullptr);

  // Plain entries: as stored when terminated, else a terminated copy.
  static const char kTerminated[] = "plain";
  // sizeof counts the terminator, so the stored size is 6 for the five letters of "plain".
  const ConfigEntry terminated{"a", kTerminated, sizeof(kTerminated), sizeof(kTerminated), false};
  // Compares pointers: a text that is already terminated is returned in place, without a copy.
  EXPECT_EQ(wrapper.DecodeEntry(&terminated), kTerminated);
  // Exactly four bytes on the heap with no terminator, so a decoder that returned them directly
  // would let the string comparison read past the end.
  std::unique_ptr<char[]> open(new char[4]{'o', 'p', 'e', 'n'});
  const ConfigEntry unterminated{"b", open.get(), 4, 4, false};
  const void* copy = wrapper.DecodeEntry(&unterminated);
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(static_cast<const char*>(copy), "open");

  // A headed, unscrambled body that fills the decoded size: the spare byte of
  // the decode buffer terminates it.
  std::vector<uint8_t> headed = {3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'b', 'o', 'd', 'y'};
  // The 14 stored bytes are ten header bytes and four body bytes, which gives the decoded size of
  // 4.
  const ConfigEntry full{"c", headed.data(), 14, 4, true};
  EXPECT_STREQ(static_cast<const char*>(wrapper.DecodeEntry(&full)), "body");

  // Decoded size 0 answers null; a failed descramble answers an empty text.
  const ConfigEntry none{"d", headed.data(), 14, 0, true};
  EXPECT_EQ(wrapper.DecodeEntry(&none), nullptr);
  // The body needs four bytes and the entry declares three, so decoding fails. The answer is then
  // an empty string and not null, which a caller must tell apart from the zero-size case above.
  const ConfigEntry tooSmall{"e", headed.data(), 14, 3, true};
  const void* empty = wrapper.DecodeEntry(&tooSmall);
  ASSERT_NE(empty, nullptr);
  EXPECT_STREQ(static_cast<const char*>(empty), "");
}

TEST(ConfigWrapperTest, DecodeToBufferHasTheDecodedSize) {
  const Scrambled doc("abc");
  std::vector<uint8_t> decoded =
      zq::internal::DecodeToBuffer(doc.data(), doc.size(), doc.decodedSize(), true);
  // The buffer has the declared decoded size, not the length of the text. The comparison after it
  // needs a terminator inside that size.
  ASSERT_EQ(decoded.size(), static_cast<size_t>(doc.decodedSize()));
  EXPECT_STREQ(reinterpret_cast<const char*>(decoded.data()), "abc");

  // Plain data: at most the stored bytes are read.
  std::unique_ptr<char[]> plain(new char[3]{'x', 'y', 'z'});
  // Three bytes are stored and eight requested: the first three are copied and the other five are
  // zero. The exact-size allocation leaves nothing valid to read after the third byte.
  decoded = zq::internal::DecodeToBuffer(plain.get(), 3, 8, false);
  EXPECT_EQ(decoded, (std::vector<uint8_t>{'x', 'y', 'z', 0, 0, 0, 0, 0}));
}

}  // namespace
