// The decode agent and MecpHelper, the front the configuration readers use:
// fall-back to the first entry, the default flag, index checks, the text
// cache and the life of texts across SetData and Reset.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "config/mecp_decode_agent.h"
#include "config/mecp_format.h"
#include "config/mecp_helper.h"
#include "config/mecp_test_util.h"
#include "support/mecp_writer.h"
#include "support/scoped_log_capture.h"
#include "support/scoped_property.h"

namespace {

using mecptest::AsBuffer;
using mecptest::CountExact;
using zq::mecp::MecpDecodeAgent;
using zqtest::MecpFault;
using zqtest::MecpWriter;

// Builds packed buffers in memory and checks what comes back through the decode agent and through
// the helper on top of it. PreviewBuffer supplies the good input, and a corrupted body digest
// supplies input that must be refused. The agent tests cover argument checks, label order and head
// fields. The helper tests follow a text from SetData through lookup, fall-back and cache until a
// later buffer or Reset replaces it. Log texts are compared as well, because several failures
// return the same null or false and differ only in their record.
const uint16_t kPreviewCode = MecpWriter::TypeCode(18);

// Preview entries whose names are not in any sorted or hashed order.
std::vector<uint8_t> PreviewBuffer(const std::string& suffix = "") {
  // The suffix marks the texts of zeta and alpha, so two buffers with equal labels can be told
  // apart after a hand-over; mid and empty stay the same in each buffer.
  MecpWriter writer;
  const size_t s = writer.AddSection(kPreviewCode, kMecpFieldBase64);
  // zeta comes first in the buffer although alpha sorts before it, so a fall-back that picked by
  // name would answer the wrong text. The entry mid is given with its length of ten, which keeps
  // the zero byte and the six letters behind it.
  writer.AddEntry(s, "zeta", "zeta text" + suffix)
      .AddEntry(s, "alpha", "alpha text" + suffix)
      .AddEntry(s, "mid", std::string("mid\0hidden", 10))
      .AddEntry(s, "empty", "");
  // Same type code as the first section. Its label aaa would win any sorted choice and would show
  // up as a fifth label if the two sections were merged.
  const size_t later = writer.AddSection(kPreviewCode, kMecpFieldPlain);  // dropped duplicate
  writer.AddEntry(later, "aaa", "later section");
  // A second data type in the same buffer, so lookups by type index 6 and by 18 have different
  // entries to find.
  writer.AddEntry(writer.AddSection(MecpWriter::TypeCode(6), kMecpFieldPlain), "rt_vur_config",
                  "rt text");
  return writer.Build();
}

// None of the queries here has decoded data behind it, yet a null output or a type index of 24 is
// reported as such: the argument checks run before the check for data. Argument faults are logged
// as errors (6), missing data as a warning (5).
TEST(MecpDecodeAgentTest, RefusesBadInputAndUndecodedQueries) {
  zqtest::ScopedProperty level("debug.zq.log.level", "2");
  zqtest::ScopedLogCapture logs;
  MecpDecodeAgent agent;
  EXPECT_FALSE(agent.Decode(nullptr));
  // A null pointer and a descriptor with null data and size 0 end in the same record, hence the
  // count of two below.
  const MecpBuffer empty{nullptr, 0};
  EXPECT_FALSE(agent.Decode(&empty));
  EXPECT_EQ(CountExact(logs, "input data invalid", 6), 2u);

  std::vector<char> out;
  EXPECT_FALSE(agent.GetData("x", 6, nullptr));
  EXPECT_EQ(CountExact(logs, "outputData addr null", 6), 1u);
  EXPECT_FALSE(agent.GetData("x", 24, &out));
  EXPECT_EQ(CountExact(logs, " data type invalid", 6), 1u);
  EXPECT_FALSE(agent.GetData("x", 6, &out));
  EXPECT_EQ(CountExact(logs, "GetData, encoded data not set!!", 5), 1u);
  std::vector<MecpLabel> labels;
  EXPECT_FALSE(agent.GetLabelList(&labels, 6));
  EXPECT_EQ(CountExact(logs, "GetLabelList, encoded data not set!!", 5), 1u);
  EXPECT_FALSE(agent.GetLabelList(nullptr, 6));
  EXPECT_EQ(CountExact(logs, "labelList is null", 6), 1u);
  MecpHeadInfo info;
  EXPECT_FALSE(agent.GetMecpHeadInfo(&info));
  EXPECT_EQ(CountExact(logs, "GetMecpHeadInfo, encoded data not set!!", 5), 1u);

  // The writer produces a complete buffer whose body digest does not match, so this refusal comes
  // from decoding and has a different record from the invalid input above.
  const std::vector<uint8_t> bad = MecpWriter().Corrupt({MecpFault::kBodyDigest}).Build();
  const MecpBuffer buffer = AsBuffer(bad);
  EXPECT_FALSE(agent.Decode(&buffer));
  EXPECT_EQ(CountExact(logs, "decode failed", 6), 1u);
}

// Decodes through one agent and reads through its copy, then the other way round. Both directions
// work because the copies share one decoder, so a Decode on either replaces what both of them
// answer.
TEST(MecpDecodeAgentTest, LabelsInBufferOrderAndHeadInfo) {
  zqtest::MecpInfoFields fields;
  fields.platform = 0x0104;
  fields.sdk = 0x020B;
  fields.buildTime = 1234567;
  fields.chipset = "CHIPSET15CHARSX";  // fills the field, no terminator
  fields.manufacturer = "Maker";
  fields.model = "Model-10ch";
  fields.commitId = "abcdef123";
  MecpWriter writer;
  writer.SetInfo(fields).SetVersion(12, 34);
  writer.AddEntry(writer.AddSection(kPreviewCode, kMecpFieldPlain), "b", "1");
  const std::vector<uint8_t> bytes = writer.Build();

  MecpDecodeAgent agent;
  MecpDecodeAgent copy = agent;  // shares the decoder
  const MecpBuffer buffer = AsBuffer(bytes);
  ASSERT_TRUE(copy.Decode(&buffer));
  MecpHeadInfo info;
  ASSERT_TRUE(agent.GetMecpHeadInfo(&info));
  // The head info holds table indexes, not the codes written: 0x0104 is platform index 3, and
  // 0x020B is SDK index 12 because that part of the table is not in code order.
  EXPECT_EQ(info.platform, 3);
  EXPECT_EQ(info.sdk, 12);
  EXPECT_EQ(info.buildTime, 1234567u);
  // The text fields are compared by explicit length, since a value that fills its field, like the
  // 15 characters here, leaves no room for a terminator and must not be read as a C string.
  EXPECT_EQ(std::string(info.chipset, 15), "CHIPSET15CHARSX");
  EXPECT_EQ(std::string(info.model, 10), "Model-10ch");
  EXPECT_EQ(std::string(info.commitId, 9), "abcdef123");
  EXPECT_EQ(std::string(info.manufacturer, 5), "Maker");
  // The version text keeps three characters: 12 and 34 come back as "12." without the second
  // number.
  EXPECT_STREQ(info.version, "12.");

  const std::vector<uint8_t> preview = PreviewBuffer();
  const MecpBuffer second = AsBuffer(preview);
  ASSERT_TRUE(agent.Decode(&second));
  std::vector<MecpLabel> labels;
  ASSERT_TRUE(copy.GetLabelList(&labels, 18));
  // Four labels, not five: aaa from the duplicate section is absent, while the entry with the
  // empty text is still listed.
  ASSERT_EQ(labels.size(), 4u);
  const char* order[] = {"zeta", "alpha", "mid", "empty"};
  for (size_t i = 0; i < labels.size(); ++i) {
    EXPECT_EQ(labels[i].name, order[i]);
    EXPECT_EQ(labels[i].type, kPreviewCode);
    EXPECT_TRUE(labels[i].reserved.empty());
  }
  // Cleared so that the check for emptiness below speaks about the next two calls. Both succeed
  // without adding a label, even for index 99, whereas GetData refuses an index outside the table.
  labels.clear();
  EXPECT_TRUE(agent.GetLabelList(&labels, 3));   // a type the buffer lacks
  EXPECT_TRUE(agent.GetLabelList(&labels, 99));  // no such index
  EXPECT_TRUE(labels.empty());
}

// GoogleTest builds a new fixture object for each test, so each starts with an empty helper and a
// generation that has not counted a buffer. The log level is declared before the helper and
// therefore is in force for the helper's whole life.
class MecpHelperTest : public testing::Test {
 protected:
  // The descriptor only points into the caller's bytes, and many tests pass a temporary vector
  // that is gone when this call's statement ends. Texts read later must therefore not depend on
  // the input memory.
  bool Set(const std::vector<uint8_t>& bytes) {
    const MecpBuffer buffer = AsBuffer(bytes);
    return helper_.SetData(&buffer);
  }
  zqtest::ScopedProperty level_{"debug.zq.log.level", "2"};
  MecpHelper helper_;
};

TEST_F(MecpHelperTest, FallsBackToTheFirstEntryInBufferOrder) {
  ASSERT_TRUE(Set(PreviewBuffer()));
  EXPECT_FALSE(helper_.IsEmpty());
  bool isDefault = false;
  // No entry is called preview_params, so with fall-back on the first entry of type 18 answers and
  // the flag reports the substitution.
  const char* text = helper_.GetData("preview_params", 18, true, &isDefault);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "zeta text");
  EXPECT_TRUE(isDefault);
  // The answer is cached under the entry's own name: asking for it directly
  // answers the same text without the flag.
  isDefault = true;
  // Both sides are char pointers, so this compares addresses: the cached text itself is returned,
  // not an equal copy. The flag was set to true beforehand to prove that a direct hit writes
  // false.
  EXPECT_EQ(helper_.GetData("zeta", 18, &isDefault), text);
  EXPECT_FALSE(isDefault);
  // The missing label repeats the fall-back and sets the flag again.
  EXPECT_EQ(helper_.GetData("preview_params", 18, &isDefault), text);
  EXPECT_TRUE(isDefault);

  EXPECT_STREQ(helper_.GetData("alpha", 18, &isDefault), "alpha text");
  EXPECT_FALSE(isDefault);
  EXPECT_STREQ(helper_.GetData("rt_vur_config", 6), "rt text");
}

// The four-argument form with false and the two-argument form both refuse a missing label, which
// is why each record is counted twice. The flag starts as true and must be cleared even though the
// lookup fails.
TEST_F(MecpHelperTest, WithoutFallBackAMissingLabelIsNull) {
  ASSERT_TRUE(Set(PreviewBuffer()));
  zqtest::ScopedLogCapture logs;
  bool isDefault = true;
  EXPECT_EQ(helper_.GetData("preview_params", 18, false, &isDefault), nullptr);
  EXPECT_FALSE(isDefault);
  EXPECT_EQ(helper_.GetData("preview_params", 18), nullptr);
  // The record names the type by its code in decimal: index 18 maps to 0x0413, which is 1043.
  EXPECT_EQ(CountExact(logs,
                       "[GetDataSize] not find data of this name (preview_params) and type "
                       "(1043)",
                       6),
            2u);
  EXPECT_EQ(CountExact(logs, "GetData() failed", 6), 2u);
}

TEST_F(MecpHelperTest, RefusesArgumentsAndMissingTypes) {
  zqtest::ScopedLogCapture logs;
  bool isDefault = false;
  EXPECT_EQ(helper_.GetData("a", 6, &isDefault), nullptr);
  EXPECT_EQ(CountExact(logs, "GetData, encoded data not set!!", 5), 1u);
  EXPECT_TRUE(helper_.IsEmpty());

  ASSERT_TRUE(Set(PreviewBuffer()));
  // Valid indexes run from 0 to 23, so 24 is the first one past the end. The log is cleared in
  // each round to keep the expected count at one.
  for (int32_t index : {24, -1, 1000}) {
    SCOPED_TRACE(index);
    logs.Clear();
    EXPECT_EQ(helper_.GetData("zeta", index, &isDefault), nullptr);
    EXPECT_EQ(CountExact(logs, "data type out of range", 6), 1u);
  }
  EXPECT_EQ(helper_.GetData(nullptr, 18, &isDefault), nullptr);
  EXPECT_EQ(CountExact(logs, "label can't be null", 6), 1u);
  // The cast picks the overload: a bare nullptr would fit both the bool pointer and the vector
  // pointer and would not compile.
  EXPECT_EQ(helper_.GetData("zeta", 18, static_cast<bool*>(nullptr)), nullptr);
  EXPECT_EQ(CountExact(logs, "is_default can't be null", 6), 1u);
  // Index 0 is in range but the buffer has no section of that type. Fall-back stays within one
  // type, so the answer is null and a warning instead of the range error.
  EXPECT_EQ(helper_.GetData("zeta", 0, &isDefault), nullptr);
  EXPECT_EQ(CountExact(logs, "GetData, the data type was not found", 5), 1u);
  std::vector<char> out;
  EXPECT_FALSE(helper_.GetData("zeta", 18, static_cast<std::vector<char>*>(nullptr)));
  EXPECT_EQ(CountExact(logs, "outData can't be null", 6), 1u);
}

TEST_F(MecpHelperTest, TextsEndAtTheirFirstZeroAndEmptyOnesAreNull) {
  ASSERT_TRUE(Set(PreviewBuffer()));
  bool isDefault = false;
  EXPECT_EQ(std::string(helper_.GetData("mid", 18, &isDefault)), "mid");
  // The label exists, yet an empty text is answered as null, so callers cannot tell it from a
  // missing entry by the pointer alone.
  EXPECT_EQ(helper_.GetData("empty", 18, &isDefault), nullptr);
  // The vector form appends: one character already there, ten of text and a closing zero make
  // twelve. CopyData below replaces the contents instead, since its text starts at the front of
  // the same vector.
  std::vector<char> out = {'>'};
  ASSERT_TRUE(helper_.GetData("alpha", 18, &out));
  EXPECT_EQ(std::string(out.data(), out.size()), std::string(">alpha text\0", 12));
  ASSERT_TRUE(helper_.CopyData("nothing", 18, true, &isDefault, &out));
  EXPECT_EQ(std::string(out.data()), "zeta text");
  EXPECT_TRUE(isDefault);
}

TEST_F(MecpHelperTest, EachSuccessfulBufferReplacesTheTexts) {
  ASSERT_TRUE(Set(PreviewBuffer(" one")));
  EXPECT_EQ(helper_.Generation(), 1u);
  bool isDefault = false;
  // Asking twice must give the same address while the buffer stays. The pointer is compared before
  // the next Set, because that call replaces the texts.
  const char* first = helper_.GetData("alpha", 18, &isDefault);
  EXPECT_EQ(helper_.GetData("alpha", 18, &isDefault), first);
  EXPECT_STREQ(first, "alpha text one");

  ASSERT_TRUE(Set(PreviewBuffer(" two")));
  EXPECT_EQ(helper_.Generation(), 2u);
  EXPECT_STREQ(helper_.GetData("alpha", 18, &isDefault), "alpha text two");

  // A failed buffer: the front reports empty, nothing of it is readable, and
  // the generation stays.
  MecpWriter bad;
  bad.AddEntry(bad.AddSection(kPreviewCode, kMecpFieldPlain), "unverified", "x");
  bad.Corrupt({MecpFault::kBodyDigest});
  EXPECT_FALSE(Set(bad.Build()));
  EXPECT_TRUE(helper_.IsEmpty());
  EXPECT_EQ(helper_.Generation(), 2u);
  EXPECT_EQ(helper_.GetData("unverified", 18), nullptr);
  // EXPECT_STRNE accepts a null pointer and treats it as different from any string, so this holds
  // for a null answer as well as for another text.
  EXPECT_STRNE(helper_.GetData("unverified", 18, &isDefault), "x");

  helper_.Reset();
  EXPECT_TRUE(helper_.IsEmpty());
  EXPECT_EQ(helper_.GetData("alpha", 18, &isDefault), nullptr);
  // The count survives Reset, so readers still see a later buffer as new.
  ASSERT_TRUE(Set(PreviewBuffer()));
  EXPECT_EQ(helper_.Generation(), 3u);
}

// A preview buffer the decoder refuses.
std::vector<uint8_t> BadBuffer() {
  MecpWriter bad;
  // The label is the same as in the good buffer but the text differs, so a leak of unverified data
  // would be visible under a name the tests ask for.
  bad.AddEntry(bad.AddSection(kPreviewCode, kMecpFieldPlain), "alpha", "unverified");
  bad.Corrupt({MecpFault::kBodyDigest});
  return bad.Build();
}

// After a failed SetData the agent still holds the earlier buffer's entries;
// none of them may come out, through any read.
TEST_F(MecpHelperTest, FailedBufferHandsOutNoEarlierText) {
  ASSERT_TRUE(Set(PreviewBuffer(" one")));
  bool isDefault = false;
  // This read also puts the text into the cache, so the checks after the failed buffer cover both
  // the cached text and the entries the agent still holds.
  ASSERT_STREQ(helper_.GetData("alpha", 18, &isDefault), "alpha text one");
  ASSERT_FALSE(Set(BadBuffer()));

  zqtest::ScopedLogCapture logs;
  EXPECT_EQ(helper_.GetData("alpha", 18, &isDefault), nullptr);
  EXPECT_EQ(helper_.GetData("alpha", 18), nullptr);
  std::vector<char> out = {'>'};
  EXPECT_FALSE(helper_.GetData("alpha", 18, &out));
  EXPECT_FALSE(helper_.CopyData("alpha", 18, true, &isDefault, &out));
  EXPECT_EQ(out, std::vector<char>({'>'}));
  // One warning for each of the four reads above, and the vector still holds just its marker: a
  // refused copy neither appends nor clears.
  EXPECT_EQ(CountExact(logs, "GetData, encoded data not set!!", 5), 4u);
  // The reader's call: no buffer, so the built-in document is taken.
  EXPECT_EQ(helper_.CopyDecodedData("alpha", 18, true, &isDefault, &out),
            MecpHelper::CopyResult::kNoBuffer);
  EXPECT_EQ(out, std::vector<char>({'>'}));
}

TEST_F(MecpHelperTest, CopyDecodedDataAnswersTheTextOrWhyNot) {
  std::vector<char> out;
  bool isDefault = false;
  EXPECT_EQ(helper_.CopyDecodedData("alpha", 18, true, &isDefault, &out),
            MecpHelper::CopyResult::kNoBuffer);
  ASSERT_TRUE(Set(PreviewBuffer()));
  EXPECT_EQ(helper_.CopyDecodedData("preview_params", 18, true, &isDefault, &out),
            MecpHelper::CopyResult::kCopied);
  EXPECT_EQ(std::string(out.data()), "zeta text");
  EXPECT_TRUE(isDefault);
  // A decoded buffer without an entry of the type.
  EXPECT_EQ(helper_.CopyDecodedData("alpha", 3, true, &isDefault, &out),
            MecpHelper::CopyResult::kFailed);
  helper_.Reset();
  EXPECT_EQ(helper_.CopyDecodedData("alpha", 18, true, &isDefault, &out),
            MecpHelper::CopyResult::kNoBuffer);
}

// Buffers that decode and buffers that fail arrive while readers copy: a
// reader sees either no buffer or the good buffer's text, never a decoded
// buffer whose text is gone (the test of emptiness and the copy are one
// step).
TEST_F(MecpHelperTest, ConcurrentBuffersAndReadersSeeNoBufferOrTheText) {
  const std::vector<uint8_t> good = PreviewBuffer(" good");
  const std::vector<uint8_t> bad = BadBuffer();
  // Overrides the fixture's level 2 for this test; being a local, it is destroyed before the
  // fixture's own property.
  zqtest::ScopedProperty quiet("debug.zq.log.level", "6");
  std::atomic<bool> done{false};
  std::atomic<int> failed{0};
  std::atomic<int> wrong{0};
  std::vector<std::thread> readers;
  // Each reader has its own vector and flag, so the helper and the atomics are all they share.
  // kNoBuffer is a legal answer before the first buffer and after each bad one; kFailed would mean
  // the buffer vanished between the check and the copy.
  for (int r = 0; r < 2; ++r) {
    readers.emplace_back([&] {
      std::vector<char> out;
      bool isDefault = false;
      while (!done.load()) {
        switch (helper_.CopyDecodedData("alpha", 18, true, &isDefault, &out)) {
          case MecpHelper::CopyResult::kCopied:
            if (std::string(out.data()) != "alpha text good") wrong.fetch_add(1);
            break;
          case MecpHelper::CopyResult::kFailed:
            failed.fetch_add(1);
            break;
          case MecpHelper::CopyResult::kNoBuffer:
            break;
        }
      }
    });
  }
  // Even rounds hand over the good buffer and odd rounds the bad one, 1000 each. Set's result is
  // ignored because half of the calls are meant to fail.
  for (int i = 0; i < 2000; ++i) Set(i % 2 == 0 ? good : bad);
  done.store(true);
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(wrong.load(), 0);
}

TEST_F(MecpHelperTest, PlatformAndChipset) {
  EXPECT_EQ(helper_.GetPlatformName(), "UNKNOWN");
  EXPECT_EQ(helper_.GetChipset(), "UNKNOWN");
  ASSERT_TRUE(Set(MecpWriter().Build()));
  EXPECT_EQ(helper_.GetPlatformName(), "QCOM");
  // The chipset is the whole 15-byte field: six characters and nine zeros. A comparison with the
  // bare name would fail on the length.
  EXPECT_EQ(helper_.GetChipset(), std::string("SM8250\0\0\0\0\0\0\0\0\0", 15));
  zqtest::MecpInfoFields fields;
  // 0x0777 has no row in the platform table, so a decoded buffer can also answer UNKNOWN, just as
  // an empty helper does.
  fields.platform = 0x0777;
  ASSERT_TRUE(Set(MecpWriter().SetInfo(fields).Build()));
  EXPECT_EQ(helper_.GetPlatformName(), "UNKNOWN");
}

TEST(MecpHelperInstanceTest, OneFrontPerProcess) {
  EXPECT_EQ(&MecpHelper::Instance(), &MecpHelper::Instance());
}

}  // namespace
