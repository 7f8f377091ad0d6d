// Writes the seed corpus of the decoder's fuzz target: valid buffers in every
// field encoding and both compression codes, and one corrupted buffer per
// fault of the test writer.
//
//   mecp_fuzz_seeds <seed dir> <work dir>
// Both folders are emptied first; the work folder receives what the fuzzer
// finds during the run.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/mecp_writer.h"

namespace {

using zqtest::MecpFault;
using zqtest::MecpWriter;

// Returns the writer rather than the built bytes, so a caller can still plant a fault before
// Build. The 19-character value is not a multiple of 16 long.
MecpWriter Base(uint16_t encoding, uint16_t compression) {
  MecpWriter writer;
  writer.SetCompression(compression);
  const size_t rt = writer.AddSection(MecpWriter::TypeCode(6), encoding);
  writer.AddEntry(rt, "rt_vur_config", "{\"VUR_CONFIG\": {\"RTDOF_VERSION\": 1}}");
  writer.AddEntry(rt, "second", "0123456789abcdefXYZ");
  const size_t preview = writer.AddSection(MecpWriter::TypeCode(18), encoding);
  writer.AddEntry(preview, "preview_params", "{\"version\": \"3.0.1\"}");
  // This section gets no entries, so every seed made here also covers a section with zero records.
  writer.AddSection(MecpWriter::TypeCode(0), encoding);
  writer.AddHistory("history");
  return writer;
}

// A file that could not be opened also gives false, because writing to a failed stream leaves it
// failed.
bool Write(const std::filesystem::path& file, const std::vector<uint8_t>& bytes) {
  std::ofstream out(file, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <seed dir> <work dir>\n", argv[0]);
    return 2;
  }
  // Seed names carry a running number, so files of an earlier, longer run would survive among the
  // new ones if the folders were not emptied. A folder that does not exist yet is no error for
  // remove_all.
  for (int i = 1; i <= 2; ++i) {
    std::filesystem::remove_all(argv[i]);
    std::filesystem::create_directories(argv[i]);
  }
  const std::filesystem::path seeds = argv[1];
  // Shared by both loops: the 4 encodings times 2 compressions give valid_0 to valid_7, and the 18
  // faults times 2 go on from fault_8 to fault_43.
  int n = 0;
  bool ok = true;
  for (uint16_t encoding : {0x0600, 0x0601, 0x0602, 0x0603}) {
    for (uint16_t compression : {0x0700, 0x0701}) {
      // The &= does not short-circuit, so one failed write still lets the remaining seeds be
      // written and only shows in the exit code.
      ok &= Write(seeds / ("valid_" + std::to_string(n++)), Base(encoding, compression).Build());
    }
  }
  const MecpFault faults[] = {
      MecpFault::kSopMarker,      MecpFault::kVerMarker,     MecpFault::kInfoMarker,
      MecpFault::kIndexMarker,    MecpFault::kSectionMarker, MecpFault::kHistoryMarker,
      MecpFault::kChecksumMarker, MecpFault::kBlockStartTag, MecpFault::kBlockEndTag,
      MecpFault::kBlockLength,    MecpFault::kRecordSize,    MecpFault::kRecordDigest,
      MecpFault::kBodyDigest,     MecpFault::kIndexCount,    MecpFault::kSectionOffset,
      MecpFault::kRecordCount,    MecpFault::kHistoryCount,  MecpFault::kInflatedLength,
  };
  for (MecpFault fault : faults) {
    for (uint16_t compression : {0x0700, 0x0701}) {
      MecpWriter writer = Base(0x0602, compression);
      writer.Corrupt({fault, 0, 1, 0xFFFFFFF0u});
      ok &= Write(seeds / ("fault_" + std::to_string(n++)), writer.Build());
    }
  }
  ok &= Write(seeds / "empty_index", MecpWriter().Build());
  return ok ? 0 : 1;
}
