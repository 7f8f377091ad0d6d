// MecpDecode: round trips through the test writer for every field encoding and
// both compression codes, and one table of corrupted buffers with the exact
// messages they produce.
#include "config/mecp_decode.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "config/mecp_format.h"
#include "config/mecp_test_util.h"
#include "support/mecp_writer.h"
#include "support/scoped_log_capture.h"
#include "support/scoped_property.h"

namespace {

using mecptest::CountExact;
using zqtest::MecpCorruption;
using zqtest::MecpFault;
using zqtest::MecpWriter;

const uint16_t kRtCode = MecpWriter::TypeCode(6);
const uint16_t kPreviewCode = MecpWriter::TypeCode(18);

// Returns the text without the terminator that GetData adds, using the vector's size so that zero
// bytes inside survive: "ab\0cd" arrives as six bytes and returns as five. An entry with empty
// text also gives "<absent>", because GetData refuses it.
std::string Text(const MecpDecode& decode, uint16_t code, const char* name) {
  std::vector<char> out;
  if (!decode.GetData(code, name, &out)) return "<absent>";
  EXPECT_EQ(out.back(), '\0');
  return std::string(out.data(), out.size() - 1);
}

// The buffer must be set before decoding, and a refused buffer skips the decoding. A temporary
// passed as bytes lives until both calls are done; later checks read only what the decoder holds.
bool DecodeBytes(MecpDecode* decode, const std::vector<uint8_t>& bytes) {
  return decode->SetBuffer(bytes.data(), bytes.size()) && decode->DecodePacket();
}

// One combination of a section's field encoding and the body's compression; the two are
// independent, so the suite below crosses them.
struct RoundTrip {
  uint16_t encoding;
  uint16_t compression;
};

class MecpDecodeRoundTripTest : public testing::TestWithParam<RoundTrip> {};

TEST_P(MecpDecodeRoundTripTest, EntriesComeBackAsWritten) {
  // Under AES the entry of seventeen bytes is one ciphered block and one byte as stored, sixteen
  // has no tail, and "abc" has no full block at all. The entry with a zero byte shows that lengths
  // are used, not terminators.
  const RoundTrip p = GetParam();
  // Lengths around the AES block size: the tail of a partial block stays as
  // stored, so it must come back too.
  const std::vector<std::pair<std::string, std::string>> entries = {
      {"rt_vur_config", "{\"VUR_CONFIG\": {\"RTDOF_VERSION\": 1}}"},
      {"sixteen", "0123456789abcdef"},
      {"seventeen", "0123456789abcdefg"},
      {"short", "abc"},
      {"with zero", std::string("ab\0cd", 5)},
      {std::string(254, 'n'), "longest name"},
  };
  MecpWriter writer;
  writer.SetVersion(2, 7).SetCompression(p.compression);
  const size_t rt = writer.AddSection(kRtCode, p.encoding);
  for (const auto& e : entries) writer.AddEntry(rt, e.first, e.second);
  // The second section uses the same encoding, which shows that the decoder finds and decodes a
  // section that follows another.
  const size_t preview = writer.AddSection(kPreviewCode, p.encoding);
  writer.AddEntry(preview, "preview_params", "{\"version\": \"3.1.0\"}");
  writer.AddHistory("first change").AddHistory("second change");

  MecpDecode decode;
  ASSERT_TRUE(DecodeBytes(&decode, writer.Build()));
  for (const auto& e : entries) {
    // Shortened because one of the names has 254 characters.
    SCOPED_TRACE(e.first.substr(0, 20));
    EXPECT_EQ(Text(decode, kRtCode, e.first.c_str()), e.second);
    // The size leaves out the terminator that GetData appends, so a caller sizing its own buffer
    // has to add one.
    EXPECT_EQ(decode.GetDataSize(kRtCode, e.first.c_str()), e.second.size());
  }
  EXPECT_EQ(Text(decode, kPreviewCode, "preview_params"), "{\"version\": \"3.1.0\"}");

  const MecpContext& ctx = decode.context();
  EXPECT_EQ(ctx.sop_, 0xDBFF);
  EXPECT_EQ(ctx.ver_.major(), 2);
  EXPECT_EQ(ctx.ver_.minor(), 7);
  EXPECT_EQ(ctx.ver_.compression(), p.compression);
  ASSERT_EQ(ctx.index_entries_.size(), 2u);
  EXPECT_EQ(ctx.index_entries_[1].typeCode(), kPreviewCode);
  ASSERT_EQ(ctx.vec_his_body_.size(), 2u);
  // The record is read as a C string, so this also needs a zero byte right after the text.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(ctx.vec_his_body_[1].bytes)),
            "second change");
  // name_order_ keeps the names in the order they were written. The size is checked fatally first
  // because the loop indexes both lists.
  ASSERT_EQ(ctx.name_order_.at(kRtCode).size(), entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(ctx.name_order_.at(kRtCode)[i], entries[i].first);
  }
}

INSTANTIATE_TEST_SUITE_P(EveryEncoding, MecpDecodeRoundTripTest,
                         testing::Values(RoundTrip{kMecpFieldPlain, kMecpBodyStored},
                                         RoundTrip{kMecpFieldBase64, kMecpBodyStored},
                                         RoundTrip{kMecpFieldRc4, kMecpBodyStored},
                                         RoundTrip{kMecpFieldAes, kMecpBodyStored},
                                         RoundTrip{kMecpFieldPlain, kMecpBodyZlib},
                                         RoundTrip{kMecpFieldBase64, kMecpBodyZlib},
                                         RoundTrip{kMecpFieldRc4, kMecpBodyZlib},
                                         RoundTrip{kMecpFieldAes, kMecpBodyZlib}),
                         [](const testing::TestParamInfo<RoundTrip>& info) {
                           // The low byte alone tells the four encodings apart in the name. Test
                           // names must be unique and hold only letters and digits here, so a new
                           // encoding that shares a low byte would clash.
                           return "Encoding" + std::to_string(info.param.encoding & 0xFF) +
                                  (info.param.compression == kMecpBodyZlib ? "Zlib" : "Stored");
                         });

TEST(MecpDecodeTest, StoredBytesAreCipheredWithTheBuildKeys) {
  // The data bytes differ from the text for the ciphers, and an AES entry of
  // 20 bytes keeps its last 4 bytes as stored.
  const std::string text = "twenty bytes of text";
  const std::string aes = MecpWriter::Encode(kMecpFieldAes, text);
  ASSERT_EQ(aes.size(), 20u);
  // Only the first 16 bytes form a full AES block; bytes 16 to 19 are the tail compared on the
  // next line.
  EXPECT_NE(aes.substr(0, 16), text.substr(0, 16));
  EXPECT_EQ(aes.substr(16), text.substr(16));
  EXPECT_NE(MecpWriter::Encode(kMecpFieldRc4, text), text);
  // Three bytes make exactly four Base64 characters, so no padding appears.
  EXPECT_EQ(MecpWriter::Encode(kMecpFieldBase64, "abc"), "YWJj");
}

TEST(MecpDecodeTest, EmptyIndexEmptySectionAndEmptyBlockAreValid) {
  {
    MecpDecode decode;
    // A packet without sections decodes successfully into an empty table, so success alone doesn't
    // mean there is data.
    EXPECT_TRUE(DecodeBytes(&decode, MecpWriter().Build()));
    EXPECT_TRUE(decode.context().map_data_.empty());
  }
  MecpWriter writer;
  writer.AddSection(kPreviewCode, kMecpFieldPlain);  // no records
  const size_t rt = writer.AddSection(kRtCode, kMecpFieldAes);
  writer.AddEntry(rt, "empty", "");  // record size 8, L = 0
  MecpDecode decode;
  ASSERT_TRUE(DecodeBytes(&decode, writer.Build()));
  // A section without records still gets its key with an empty table, which sets it apart from a
  // type that is not in the packet.
  EXPECT_EQ(decode.context().map_data_.count(kPreviewCode), 1u);
  EXPECT_TRUE(decode.context().map_data_.at(kPreviewCode).empty());
  EXPECT_EQ(decode.context().map_data_.at(kRtCode).at("empty"), "");
  // An empty text cannot be fetched, and reports no missing name.
  zqtest::ScopedLogCapture logs;
  // The byte put in beforehand shows that a refused call leaves the caller's vector as it was.
  std::vector<char> out = {'x'};
  EXPECT_FALSE(decode.GetData(kRtCode, "empty", &out));
  EXPECT_EQ(out.size(), 1u);
  EXPECT_EQ(logs.Records().size(), 0u);
}

TEST(MecpDecodeTest, DuplicatesKeepTheFirstEntryAndSection) {
  MecpWriter writer;
  const size_t first = writer.AddSection(kRtCode, kMecpFieldPlain);
  // The repeated "a" has the same text, so it is dropped quietly. With a different text under the
  // same name, decoding fails, as the "same name, other block" case below shows.
  writer.AddEntry(first, "a", "one").AddEntry(first, "a", "one").AddEntry(first, "b", "two");
  const size_t second = writer.AddSection(kRtCode, kMecpFieldBase64);  // same type again
  // The first section of a type wins as a whole name table: "a" stays "one" although this later
  // section decodes correctly with another encoding.
  writer.AddEntry(second, "a", "other");
  MecpDecode decode;
  ASSERT_TRUE(DecodeBytes(&decode, writer.Build()));
  EXPECT_EQ(Text(decode, kRtCode, "a"), "one");
  EXPECT_EQ(decode.context().map_data_.at(kRtCode).size(), 2u);
  EXPECT_EQ(decode.context().name_order_.at(kRtCode), (std::vector<std::string>{"a", "b"}));
  // The index still lists both sections, so its length can be greater than the number of types in
  // map_data_.
  EXPECT_EQ(decode.context().index_entries_.size(), 2u);
}

TEST(MecpDecodeTest, GetDataAppendsAndReportsMissingEntries) {
  MecpDecode decode;
  ASSERT_TRUE(DecodeBytes(&decode, zqtest::MecpWithEntry(6, "rt", std::string("x\0y", 3))));
  std::vector<char> out = {'p'};
  ASSERT_TRUE(decode.GetData(kRtCode, "rt", &out));
  // The new bytes go after the existing 'p' and are followed by one terminator. A caller that
  // reuses a vector has to clear it first, or old and new text run together.
  EXPECT_EQ(out, (std::vector<char>{'p', 'x', '\0', 'y', '\0'}));
  EXPECT_EQ(decode.GetDataSize(kRtCode, "rt"), 3u);

  zqtest::ScopedLogCapture logs;
  // An unknown type and an unknown name both give size 0 but log different messages, so only the
  // log tells them apart.
  EXPECT_EQ(decode.GetDataSize(kPreviewCode, "rt"), 0u);
  EXPECT_EQ(CountExact(logs, "[GetDataSize] not find data of this type. 413", 6), 1u);
  EXPECT_EQ(decode.GetDataSize(kRtCode, "missing"), 0u);
  EXPECT_EQ(CountExact(logs, "[GetDataSize] not find data of this name (missing) and type (1029)"),
            1u);
  EXPECT_EQ(decode.GetDataSize(kRtCode, nullptr), 0u);
  EXPECT_EQ(CountExact(logs, "[GetDataSize] dataName can't be null."), 1u);
  EXPECT_FALSE(decode.GetData(kRtCode, nullptr, &out));
  EXPECT_EQ(CountExact(logs, "[GetData] dataName can't be null."), 1u);
  EXPECT_FALSE(decode.GetData(kRtCode, "rt", nullptr));
  EXPECT_EQ(CountExact(logs, "[GetData] data can't be null."), 1u);
}

TEST(MecpDecodeTest, SetBufferRefusesNullAndEmpty) {
  zqtest::ScopedLogCapture logs;
  MecpDecode decode;
  const uint8_t byte = 0;
  // Each call breaks one condition only: a null pointer with a length of 10, then a real pointer
  // with length 0.
  EXPECT_FALSE(decode.SetBuffer(nullptr, 10));
  EXPECT_FALSE(decode.SetBuffer(&byte, 0));
  EXPECT_EQ(CountExact(logs, "mecp buffer can't be null", 6), 1u);
  EXPECT_EQ(CountExact(logs, "mecp buffer length can't be zero", 6), 1u);
  // Without a buffer the first read fails.
  EXPECT_FALSE(decode.DecodePacket());
  EXPECT_EQ(CountExact(logs, "dst data sop fail."), 1u);
}

// ---- Corrupted buffers ------------------------------------------------------

// A valid buffer: one RC4 section of two entries and a history record.
MecpWriter BaseWriter() {
  MecpWriter writer;
  const size_t s = writer.AddSection(kRtCode, kMecpFieldRc4);
  // The texts have 10 and 11 bytes. A record's size is its data plus 8, so the first record has
  // size 18, and the expected messages below depend on these lengths.
  writer.AddEntry(s, "entry", "first text").AddEntry(s, "second", "second text");
  writer.AddHistory("h");
  return writer;
}

// Starts from a new base writer each time, so the faults of one case can't reach another. Several
// faults can be given where one must hide another.
std::vector<uint8_t> With(std::initializer_list<MecpCorruption> corruptions) {
  MecpWriter writer = BaseWriter();
  for (const MecpCorruption& c : corruptions) writer.Corrupt(c);
  return writer.Build();
}

struct CorruptCase {
  const char* what;
  // A function rather than finished bytes, so each buffer is built only when its case runs.
  std::function<std::vector<uint8_t>()> build;
  std::vector<std::string> messages;  // each logged exactly once, in this order
};

// Body offset of the first block's data in BaseWriter's buffer.
constexpr size_t kFirstBlockData = 112 + 8 + 8 + 16 + 2 * 296 + 6;

// The messages go from the innermost check outwards. Failures inside the body end with the
// decoder's message, while the compression, CHECKSUM and whole-body digest failures are reported
// without it because those steps lie outside the body decoder.
std::vector<CorruptCase> CorruptCases() {
  const std::string readBody = "dst data read body fail.";
  const std::string byDecoder = "read data by decoder fail.";
  // Needed for one expected message: the first block's data starts at 112 + 8 + 8 + 16 + 592 + 6 =
  // 742, so bodySize - 742 bytes are left from there on.
  const size_t bodySize = BaseWriter().BuildBody().size();
  return {
      {"SOP marker", [] { return With({{MecpFault::kSopMarker}}); }, {"dst data sop fail."}},
      {"VER marker", [] { return With({{MecpFault::kVerMarker}}); }, {"dst data ver fail."}},
      {"shorter than 54 bytes",
       [] {
         auto b = BaseWriter().Build();
         b.resize(53);
         return b;
       },
       {"dst data body fail."}},
      {"exactly 54 bytes: no room for INFO",
       [] {
         auto b = BaseWriter().Build();
         // One byte more than the case above passes the length check, so the failure moves on to
         // reading INFO.
         b.resize(54);
         return b;
       },
       {"dst data info fail.", byDecoder}},
      {"INFO marker",
       [] { return With({{MecpFault::kInfoMarker}}); },
       {"dst data info fail.", byDecoder}},
      {"unknown compression code",
       [] { return BaseWriter().SetCompression(0x0702).Build(); },
       {"dst data info fail.", byDecoder}},
      {"INDEX marker",
       [] { return With({{MecpFault::kIndexMarker}}); },
       {"dst data index head fail.", byDecoder}},
      {"index count beyond the body",
       [] {
         return With({{MecpFault::kIndexCount, 0, 0, 0x20000000}});
       },
       {"dst data index data fail.", byDecoder}},
      {"section offset below 14",
       [] {
         // The largest offset that is still too small, which pins the limit at 14.
         return With({{MecpFault::kSectionOffset, 0, 0, 13}});
       },
       {"dst data read head fail.", byDecoder}},
      {"section offset past the body",
       [] {
         // Adding 16 to this offset in 32 bits gives 0, so a bounds check that adds before
         // comparing could let it pass. The check must not wrap.
         return With({{MecpFault::kSectionOffset, 0, 0, 0xFFFFFFF0}});
       },
       {"dst data read head fail.", byDecoder}},
      {"SECTION marker",
       [] {
         return With({{MecpFault::kSectionMarker, 0}});
       },
       {"dst data read head fail.", byDecoder}},
      {"record count beyond the body",
       [] {
         return With({{MecpFault::kRecordCount, 0, 0, 0x0FFFFFFF}});
       },
       {"dst data read index fail.", byDecoder}},
      {"block start tag",
       [] {
         // The fault is in record 1, so the first block has been read correctly before the
         // failure.
         return With({{MecpFault::kBlockStartTag, 0, 1}});
       },
       {"encrypt data start tag wrong. expect: f6 not f7", readBody, byDecoder}},
      {"block length differs from the record size",
       [] {
         // The record size stays 18, which leaves 18 - 8 = 10 bytes for data, while the block
         // claims 11.
         return With({{MecpFault::kBlockLength, 0, 0, 11}});
       },
       {"encrypt data size wrong. expect: 10 not 11", readBody, byDecoder}},
      {"block length beyond the body",
       [] {
         // Both numbers change together so that they agree: 0x7FFFFFF8 - 8 is 0x7FFFFFF0, or
         // 2147483632. The comparison of the two sizes then passes, and only the check against the
         // bytes left in the body can stop the read.
         return With({{MecpFault::kRecordSize, 0, 0, 0x7FFFFFF8},
                      {MecpFault::kBlockLength, 0, 0, 0x7FFFFFF0}});
       },
       {"encrypt data size wrong. expect:2147483632 not " +
            std::to_string(bodySize - kFirstBlockData),
        readBody, byDecoder}},
      {"record size below 8",
       [] {
         // A block without data already takes 8 bytes. Size 7 has to be refused before 8 is
         // subtracted, since an unsigned result would wrap to a huge length.
         return With({{MecpFault::kRecordSize, 0, 0, 7}});
       },
       {"[Decode] block size 7 of this name is too small: entry", readBody, byDecoder}},
      {"block end tag",
       [] {
         return With({{MecpFault::kBlockEndTag, 0, 0}});
       },
       {"encrypt data end tag wrong. expect: f8 not f9", readBody, byDecoder}},
      {"record digest",
       [] {
         // The digest belongs to record 1, so the message has to name "second" and not the first
         // entry.
         return With({{MecpFault::kRecordDigest, 0, 1}});
       },
       {"[Decode] checksum fail of this name: second", byDecoder}},
      {"same name, other block",
       [] {
         // Two records share a name but not their text, which ends in the same message as a wrong
         // digest.
         MecpWriter w;
         const size_t s = w.AddSection(kRtCode, kMecpFieldPlain);
         w.AddEntry(s, "dup", "one").AddEntry(s, "dup", "two");
         return w.Build();
       },
       {"[Decode] checksum fail of this name: dup", byDecoder}},
      {"unknown field encoding",
       [] {
         // No message of its own is logged for an encoding the decoder doesn't know; the decoder's
         // general message is the only trace.
         MecpWriter w;
         w.AddEntry(w.AddSection(kRtCode, 0x0604), "e", "text");
         return w.Build();
       },
       {byDecoder}},
      {"undecodable Base64",
       [] {
         // The characters * and ! are not in the Base64 alphabet, so the text can't be decoded,
         // again with the general message alone.
         MecpWriter w;
         w.AddRawEntry(w.AddSection(kRtCode, kMecpFieldBase64), "e", "no*base64!");
         return w.Build();
       },
       {byDecoder}},
      {"HISTORY marker",
       [] { return With({{MecpFault::kHistoryMarker}}); },
       {"dst data read his head fail.", byDecoder}},
      {"history count beyond the body",
       [] {
         return With({{MecpFault::kHistoryCount, 0, 0, 0x01000000}});
       },
       {"dst data read his body fail.", byDecoder}},
      {"CHECKSUM marker",
       [] { return With({{MecpFault::kChecksumMarker}}); },
       {"dst data read checksum fail."}},
      {"whole-body digest",
       [] { return With({{MecpFault::kBodyDigest}}); },
       {"dst data checksum fail."}},
      {"damaged zlib stream",
       [] {
         // The last byte of the stream belongs to its Adler-32 trailer.
         auto b = BaseWriter().SetCompression(kMecpBodyZlib).Build();
         // 40 bytes follow the zlib stream, so the index from the end is 41. The XOR changes the
         // byte whatever its value, and zlib answers the Adler-32 mismatch with Z_DATA_ERROR, -3.
         b[b.size() - 41] ^= 0x55;
         return b;
       },
       {"uncompress ret: -3"}},
      {"inflated length shorter than the stream",
       [] {
         // The body is longer than 742 bytes but only 100 are announced, so zlib runs out of
         // output space and returns Z_BUF_ERROR, -5.
         return BaseWriter()
             .SetCompression(kMecpBodyZlib)
             .Corrupt({MecpFault::kInflatedLength, 0, 0, 100})
             .Build();
       },
       {"uncompress ret: -5"}},
  };
}

TEST(MecpDecodeCorruptionTest, EveryCorruptionFailsWithItsMessages) {
  // Verbose, so that zlib's code is logged too.
  zqtest::ScopedProperty level("debug.zq.log.level", "2");
  // Uses the same type as the corrupted buffers, so a table that was partly replaced would show
  // under the same key.
  const std::vector<uint8_t> good = zqtest::MecpWithEntry(6, "kept", "previous text");
  for (const CorruptCase& c : CorruptCases()) {
    SCOPED_TRACE(c.what);
    MecpDecode decode;
    ASSERT_TRUE(DecodeBytes(&decode, good));
    const std::vector<uint8_t> bytes = c.build();
    // Starts after the good decode, so only messages of the corrupted buffer are counted.
    zqtest::ScopedLogCapture logs;
    // Fatal, because every corrupted buffer is non-null and not empty: the failure has to come
    // from DecodePacket, not from here.
    ASSERT_TRUE(decode.SetBuffer(bytes.data(), bytes.size()));
    EXPECT_FALSE(decode.DecodePacket());
    size_t from = 0;
    const auto& records = logs.Records();
    for (const std::string& message : c.messages) {
      EXPECT_EQ(CountExact(logs, message), 1u) << message;
      size_t at = from;
      while (at < records.size() && records[at].text != message) ++at;
      EXPECT_LT(at, records.size()) << "out of order: " << message;
      // The next search starts at this match. If a message is absent, the position stays at the
      // end of the records and the messages after it are reported as well.
      from = at;
    }
    // The previous table stays whole; nothing of the failed buffer is readable.
    EXPECT_EQ(Text(decode, kRtCode, "kept"), "previous text");
    // A size of one shows that neither "entry" nor "second" was added beside the kept entry, even
    // where they were decoded before the failure.
    EXPECT_EQ(decode.context().map_data_.at(kRtCode).size(), 1u);
  }
}

TEST(MecpDecodeCorruptionTest, UncorruptedBaseDecodes) {
  // The table's cases differ from a valid buffer only by their corruption.
  MecpDecode decode;
  ASSERT_TRUE(DecodeBytes(&decode, BaseWriter().Build()));
  // The same decoder takes a second packet, so the text checked below comes from the compressed
  // one.
  ASSERT_TRUE(DecodeBytes(&decode, BaseWriter().SetCompression(kMecpBodyZlib).Build()));
  EXPECT_EQ(Text(decode, kRtCode, "second"), "second text");
}

TEST(MecpDecodeCorruptionTest, BodyDigestFailureLeavesNoNewTable) {
  // Formerly the decoded body stayed in the context when only the whole-body
  // digest was wrong.
  MecpDecode decode;
  EXPECT_FALSE(DecodeBytes(&decode, With({{MecpFault::kBodyDigest}})));
  // The digest covers the whole body and is compared after the entries are decoded, so the new
  // table may be handed over only once that comparison has passed. A new decoder has no earlier
  // table, hence empty.
  EXPECT_TRUE(decode.context().map_data_.empty());
}

}  // namespace
