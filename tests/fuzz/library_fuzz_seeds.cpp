// Writes the seed corpus of a library fuzz target (tests/fuzz/library/).
//
//   zq_library_fuzz_seeds <config_doc|calib_file|image_table|rtdof_table> <seed dir> <work dir>
//
// config_doc: the three built-in documents as stored (with their comments)
// and minified, the test pipeline's documents, a preview document of each
// layout version, the comment and quoting cases of the reader, and small
// documents with a section missing.
// calib_file: files written by the library's writer (full-matrix and compact
// layouts), the fixture record in both cipher states, a record behind a
// prefix, a record one byte short, an all-zero record, a record whose
// residual is out of range and one with a wrong checksum.
// image_table: one operation stream for each documented case of the table.
// rtdof_table: frames of every pipeline type, store mode, rotation and a few
// refusals, with and without a new init.
// Both folders are emptied first; the work folder receives what the fuzzer
// finds during the run.
#include <cjson/cJSON.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "calibration/cali_params.h"
#include "calibration/calib_io.h"
#include "calibration/ours_cali_data.h"
#include "calibration/packed_record_builder.h"
#include "config/camera_params_wrapper.h"
#include "config/local_config_wrapper.h"
#include "config/preview_config_wrapper.h"
#include "config/wrapper_registry.h"
#include "support/pipeline_config.h"
#include "table_fuzz_input.h"

namespace {

namespace fs = std::filesystem;
using zqfuzz::Writer;

// Answers false when the file could not be opened, because writing to a failed stream does
// nothing. Callers collect the answers with &=, which does not short-circuit, so the remaining
// seeds are still written after a failure.
bool Write(const fs::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

bool WriteBytes(const fs::path& file, const std::vector<uint8_t>& bytes) {
  return Write(file, std::string(bytes.begin(), bytes.end()));
}

// A file that cannot be opened reads as an empty string.
std::string ReadFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The length is given explicitly, so zero bytes inside the record do not end the string.
std::string RecordBytes(const zq::OursCaliData& record) {
  return std::string(reinterpret_cast<const char*>(record.bytes), zq::OursCaliData::kSize);
}

// ---- config_doc -----------------------------------------------------------------------

// The document `text` with `edit` applied to its parsed tree.
std::string Edited(const std::string& text, const std::function<void(cJSON*)>& edit) {
  // Text that does not parse comes back unchanged. Otherwise the result is the printed tree,
  // without the comments and spacing of the original.
  cJSON* root = cJSON_Parse(text.c_str());
  if (root == nullptr) return text;
  edit(root);
  char* printed = cJSON_PrintUnformatted(root);
  std::string out = printed != nullptr ? printed : text;
  // The text was copied into `out` above. The printed buffer and the tree are separate allocations
  // of cJSON, and each has to be freed.
  cJSON_free(printed);
  cJSON_Delete(root);
  return out;
}

bool DocSeeds(const fs::path& seeds) {
  using zq::internal::GetConfig;
  using zq::internal::WrapperRegistry;
  // `file` is the stem of the seed's name, while `tag` and `name` are the key the document is
  // looked up with.
  struct Builtin {
    const char* file;
    std::string tag;
    const char* name;
  } builtins[] = {
      {"rt_vur_config", GetLocalConfigTag(), "rt_vur_config"},
      {"preview_params", GetPreviewConfigTag(), "preview_params"},
      {"camera_params", GetCameraParamsConfigTag(), "s0_S5K3L6XX03_GC2375H_v2"},
  };
  bool ok = true;
  for (const Builtin& b : builtins) {
    const char* stored = GetConfig(WrapperRegistry(), b.tag, b.name);
    // Without a built-in document there is nothing to derive seeds from, so the target stops here
    // and main exits with 1.
    if (stored == nullptr) return false;
    ok &= Write(seeds / (std::string(b.file) + "_stored"), stored);
    ok &= Write(seeds / (std::string(b.file) + "_minified"), zqtest::BuiltinText(b.tag, b.name));
  }

  zqtest::PipelineConfig pipeline;
  ok &= Write(seeds / "rt_pipeline", zqtest::RtDocument(pipeline));
  const std::string preview = zqtest::BuiltinText(GetPreviewConfigTag(), "preview_params");
  ok &= Write(seeds / "preview_v31", Edited(preview, [](cJSON* root) {
                // The tree takes over the new string item, so the cJSON_Delete in Edited frees it
                // as well.
                cJSON_ReplaceItemInObject(root, "version", cJSON_CreateString("3.1.0"));
              }));
  ok &= Write(seeds / "preview_no_version",
              Edited(preview, [](cJSON* root) { cJSON_DeleteItemFromObject(root, "version"); }));
  ok &= Write(seeds / "preview_no_ratio_map", Edited(preview, [](cJSON* root) {
                cJSON_DeleteItemFromObject(root, "IMAGE_RATIO_MAP");
              }));
  const std::string camera =
      zqtest::BuiltinText(GetCameraParamsConfigTag(), "s0_S5K3L6XX03_GC2375H_v2");
  ok &=
      Write(seeds / "camera_no_calib",
            Edited(camera, [](cJSON* root) { cJSON_DeleteItemFromObject(root, "Calib_Params"); }));
  ok &=
      Write(seeds / "camera_no_ratio_entry", Edited(camera, [](cJSON* root) {
              cJSON* rectify = cJSON_GetObjectItem(root, "Rectify_Params");
              // Only the 0.5625 (9 / 16) entry goes; the map and its other entries stay, which
              // differs from dropping the whole map as in preview_no_ratio_map.
              cJSON_DeleteItemFromObject(cJSON_GetObjectItem(rectify, "IMAGE_RATIO_MAP"), "0.5625");
            }));

  // The comment and quoting cases of the reader.
  const char* texts[][2] = {
      {"line_comment", "{\"a\": 1 // one\n}"},
      {"block_comment", "{\"a\": 1 /* one */ }"},
      {"slashes_in_string", "{\"a\": \"x//y\"}"},
      {"escaped_quote", "{\"a\": \"x\\\"//y\"\n}"},
      {"apostrophe", "{\"a\": \"it's\", // note\n \"b\": 2}"},
      {"stray_closer", "*/ {\"a\": 1 // x\n}"},
      {"open_block", "{\"a\": 1 /* no end }"},
      {"last_line_comment", "{\"a\": 1}// end"},
      {"trailing_text", "{\"a\": 1} and more"},
      {"empty_object", "{}"},
      {"array", "[1, {\"VUR_CONFIG\": {}}]"},
      {"sections_only",
       "{\"VUR_CONFIG\": {}, \"ALGO_CONFIG\": {}, \"Kestrin\": {\"RTDOF_Depth\": {}, "
       "\"RTDOF_Bokeh\": {\"Coc\": {}, \"Refocus\": {}}}, \"Module_Params\": {}, "
       "\"Calib_Params\": {}, \"Calib_params\": {}, \"Golden_Params\": {}, \"Rectify_Params\": "
       "{\"IMAGE_RATIO_MAP\": {\"0.7500\": \"4:3\"}, \"RTDOF_Rectify\": {\"4:3\": {}}}, "
       "\"version\": \"3.0.1\", \"IMAGE_RATIO_MAP\": {\"0.7500\": \"r\"}}"},
      {"upper_case", "{\"vur_config\": {\"rtdof_version\": 0}, \"algo_config\": {}}"},
      {"wrong_types",
       "{\"VUR_CONFIG\": [1], \"ALGO_CONFIG\": \"x\", \"Module_Params\": {\"MODULE_NAME\": 7, "
       "\"IMG_WID_MAIN\": 1e300}, \"Calib_Params\": {\"CALIB_SAVE_TO_FILE\": -5, "
       "\"CALIB_DUALCAM_DATA_PATH\": 3}}"},
  };
  // The first text is the file name, the second the contents. Names must stay unique within the
  // folder, since Write replaces an existing file.
  for (const auto& t : texts) ok &= Write(seeds / t[0], t[1]);
  ok &= Write(seeds / "empty", "");
  return ok;
}

// ---- calib_file ----------------------------------------------------------------------------

bool CalibSeeds(const fs::path& seeds, const fs::path& work) {
  using zq::CalibIO;
  // The library writes to a path, so each file takes a detour through the work folder and is read
  // back from there. It is removed after the last use, which leaves that folder empty for the
  // fuzzer.
  const fs::path scratch = work / "written.bin";
  bool ok = true;
  for (int board : {1, 4}) {
    const CCaliParams c = zqtest::DistinctCaliParams(board);
    ok &= CalibIO::WriteCaliFile(&c, scratch.c_str(), 0);
    ok &= Write(seeds / ("written_board_" + std::to_string(board)), ReadFile(scratch));
  }
  const CCaliParams full = zqtest::DistinctCaliParams(1);
  ok &= CalibIO::WriteCaliFile(&full, scratch.c_str(), 16);
  ok &= Write(seeds / "written_at_16", ReadFile(scratch));
  fs::remove(scratch);

  zqtest::PlainRecord typical = zqtest::TypicalFullRecord();
  const std::string ciphered = RecordBytes(zqtest::BuildRecord(typical));
  ok &= Write(seeds / "typical_ciphered", ciphered);
  // Each variant starts from a copy of `typical`, so that one seed differs from the good record in
  // one point only; here it is the tag.
  zqtest::PlainRecord plain = typical;
  plain.tag = "0x201905";
  ok &= Write(seeds / "typical_plain", RecordBytes(zqtest::BuildRecord(plain)));
  // The record starts at offset 40, behind bytes that all have the value 0x11.
  ok &= Write(seeds / "typical_prefixed", std::string(40, '\x11') + ciphered);
  ok &= Write(seeds / "typical_short", ciphered.substr(0, ciphered.size() - 1));
  ok &= Write(seeds / "all_zero", RecordBytes(zqtest::BuildRecord(zqtest::PlainRecord())));
  zqtest::PlainRecord residual = typical;
  // The value is changed before the record is built. In wrong_checksum below the contents stay
  // typical, and only the second argument of BuildRecord differs.
  residual.data[46] = 2.5f;
  ok &= Write(seeds / "residual_out_of_range", RecordBytes(zqtest::BuildRecord(residual)));
  ok &= Write(seeds / "wrong_checksum", RecordBytes(zqtest::BuildRecord(typical, 0x1234)));
  ok &= Write(seeds / "empty", "");
  return ok;
}

// ---- image_table ----------------------------------------------------------------------------

using zqfuzz::kOpAllocate;

// Builds the byte that the image fuzzer takes apart with `code >> 7` and `code & 0x7F`: handle 1
// sets bit 7. The returned writer takes the arguments, which must follow in the order the
// operation reads them.
Writer& Op(Writer& w, uint8_t op, int handle = 0) {
  return w.Byte(static_cast<uint8_t>(op | (handle << 7)));
}

bool ImageSeeds(const fs::path& seeds) {
  using namespace zqfuzz;
  std::vector<std::pair<std::string, Writer>> list;
  // The reference is good only until the next add, since a growing vector moves its elements. That
  // is why each stream is finished inside its own block.
  auto add = [&](const std::string& name) -> Writer& {
    list.emplace_back(name, Writer());
    return list.back().second;
  };
  {
    Writer& w = add("allocate_nv21_then_real_size");
    // 640 x 480 of type 101 takes 460800 bytes, below the fuzzer's block limit. A real width of
    // 641 is then one above the stride and refused, while 320 x 240 is accepted.
    Op(w, kOpAllocate).Number(640).Number(480).Number(101).Number(0).Number(0);
    Op(w, kOpSetRealSize).Number(641).Number(480);
    Op(w, kOpSetRealSize).Number(320).Number(240);
  }
  {
    Writer& w = add("allocate_bgra_float");
    // 33 * 4 channels * 4 bytes is a row of 528 and a block of 8976 bytes. As the image owns that
    // block, the data type set next has to leave the record alone.
    Op(w, kOpAllocate).Number(33).Number(17).Number(4).Number(1).Number(0);
    Op(w, kOpSetDataType).Number(2);
  }
  {
    Writer& w = add("allocate_over_int32");
    Op(w, kOpAllocate).Number(65536).Number(65536).Number(4).Number(1).Number(0);
    // 46341 * 46341 is 2147488281, just above INT32_MAX (2147483647), so the plane fails before
    // chroma is added. The next request has a small geometry and is refused for its store mode 3
    // alone.
    Op(w, kOpAllocate).Number(46341).Number(46341).Number(101).Number(0).Number(2);
    Op(w, kOpAllocate).Number(7).Number(5).Number(0).Number(0).Number(3);
  }
  {
    Writer& w = add("prepare_planes");
    // Mask 5 names a third plane without a second and is refused; mask 7 on the next line gives
    // all three. The data type 2 that follows doubles the layout from 15000 to 30000 bytes, which
    // is allowed for planes the image does not own.
    Op(w, kOpPrepare).Number(100).Number(100).Byte(1 | 4).Number(102);
    Op(w, kOpPrepare).Number(100).Number(100).Byte(1 | 2 | 4).Number(102);
    Op(w, kOpSetDataType).Number(2);
    Op(w, kOpPrepare, 1).Number(100).Number(100).Byte(1).Number(0);
    Op(w, kOpSetDataType, 1).Number(2);
    // Handle 1 goes from described planes to an owned block: 9 * 2 bytes * 9 rows is 162, and with
    // chroma 243.
    Op(w, kOpAllocate, 1).Number(9).Number(9).Number(300).Number(2).Number(1);
  }
  {
    Writer& w = add("ion_fds");
    Op(w, kOpAllocate).Number(8).Number(8).Number(0).Number(0).Number(0);
    Op(w, kOpSetIonFd).Number(4).Byte(1).Number(5).Number(6).Number(7).Number(8);
    // The second descriptor is 0, so the list is refused and emptied. Four descriptors follow
    // whatever the count is, because the fuzzer reads four each time.
    Op(w, kOpSetIonFd).Number(2).Byte(1).Number(5).Number(0).Number(0).Number(0);
    Op(w, kOpSetIonFd).Number(2).Byte(1).Number(5).Number(6).Number(0).Number(0);
    // The byte 0 selects a null list, as 0 % 4 is 0; the other streams use 1 to pass the array.
    Op(w, kOpSetIonFd).Number(1).Byte(0).Number(5).Number(0).Number(0).Number(0);
  }
  {
    Writer& w = add("exif_and_params");
    Op(w, kOpSetExif).Byte(1).Text("abc");
    // A shorter text after a longer one shows whether anything of "abc" is left behind.
    Op(w, kOpSetExif).Byte(1).Text("a");
    Op(w, kOpSetExif).Byte(0).Text("");
    Op(w, kOpSetParams).Number(7).Number(-1).Float(0.5f).Float(-2.0f).Float(1e30f).Number(45);
    Op(w, kOpRenew);
    Op(w, kOpSetRotation).Number(90);
  }
  {
    Writer& w = add("null_handle_and_table");
    Op(w, kOpNullHandle).Number(90);
    // The three requests change one thing at a time: first the size, then the version.
    Op(w, kOpFillTable).Number(296).Text("5.0.0");
    Op(w, kOpFillTable).Number(304).Text("5.0.0");
    Op(w, kOpFillTable).Number(304).Text("5.0.1");
  }
  bool ok = true;
  for (const auto& entry : list) ok &= WriteBytes(seeds / entry.first, entry.second.bytes());
  return ok;
}

// ---- rtdof_table ------------------------------------------------------------------------------

struct FrameSpec {
  bool prepared = false;
  int typeIndex = 0;  // into kFrameTypes
  // For a prepared frame, bit 1 adds the second plane and bit 2 the third, which counts only
  // together with bit 1. For an allocated frame the value selects the store mode.
  uint8_t planes = 0;
  // The fuzzer takes both sizes modulo 65, so 0 to 64 arrive unchanged and 65 would become 0.
  int width = 64;
  int height = 48;
  int realWidth = 0;  // 0: no real size set
  int realHeight = 0;
  int rotation = 0;
  std::string exif;
  int role = 1;
};

// Mirrors the reads of Describe in the rtdof fuzzer field by field; a change in one needs the same
// change in the other, or all later fields shift. The fixed 0 in the third byte is below 224 and
// so keeps data type 0.
void PutFrame(Writer& w, const FrameSpec& f) {
  w.Byte(f.prepared ? 1 : 0).Byte(static_cast<uint8_t>(f.typeIndex)).Byte(0).Byte(f.planes);
  w.Byte(static_cast<uint8_t>(f.width)).Byte(static_cast<uint8_t>(f.height));
  if (f.realWidth > 0) {
    // The flag tells the reader whether two numbers follow. The EXIF flag below works the same
    // way, and no text may be written after a 0.
    w.Byte(1).Number(f.realWidth).Number(f.realHeight);
  } else {
    w.Byte(0);
  }
  w.Number(f.rotation);
  if (!f.exif.empty()) {
    w.Byte(1).Text(f.exif);
  } else {
    w.Byte(0);
  }
  w.Number(f.role).Byte(0x5C);
}

// The defaults describe a valid run: no faces, an upright phone, a focus point inside the 64 x 48
// frame, and op 0, which adds no extra calls.
struct RunSpec {
  float fNumber = 2.8f;
  int focusX = 20;
  int focusY = 16;
  int faceCount = 0;
  bool faces = false;
  int angle = 0;
  int op = 0;
};

void PutRun(Writer& w, const RunSpec& r) {
  w.Float(r.fNumber).Number(r.focusX).Number(r.focusY).Number(r.faceCount);
  w.Byte(r.faces ? 1 : 0);
  // Four faces are written even when none is used, because the fuzzer reads four and repeats them
  // to fill its list. For k = 1 the face is left 4, top 6, right 24, bottom 28.
  for (int k = 0; k < 4; ++k)
    w.Number(4 * k).Number(4 * k + 2).Number(4 * k + 20).Number(4 * k + 24);
  w.Number(r.angle).Byte(static_cast<uint8_t>(r.op));
}

bool TableSeeds(const fs::path& seeds) {
  using namespace zqfuzz;
  bool ok = true;
  // The running number keeps file names unique and in order of creation, as in 0_allocated_type_0.
  int n = 0;
  // kInitFuzzed: the input's bytes, a short text; MECP null or the
  // configuration with the camera numbers given; the fixture calibration; a
  // missing model folder.
  auto frame = [&](const std::string& name, uint8_t init, FrameSpec main, FrameSpec aux,
                   FrameSpec out, RunSpec run, std::vector<int32_t> camera = {}) {
    Writer w;
    w.Byte(init);
    if (init == kInitFuzzed) {
      // The length byte has to match the bytes that follow.
      w.Byte(4).Bytes({'n', 'o', 'n', 'e'});
      if (camera.empty()) {
        w.Byte(0).Number(0);
      } else {
        w.Byte(3);
        // EditedConfig reads eight numbers, so `camera` needs exactly eight entries. The large
        // number after them is cut by SizeFor to the size of the document, which hands in the
        // whole of it.
        for (int32_t v : camera) w.Number(v);
        w.Number(2147483647);
      }
      w.Byte(1).Number(419).Byte(2);
    }
    PutFrame(w, main);
    PutFrame(w, aux);
    PutFrame(w, out);
    PutRun(w, run);
    ok &= WriteBytes(seeds / (std::to_string(n++) + "_" + name), w.bytes());
  };
  FrameSpec nv21;
  for (int t = 0; t < 4; ++t) {
    FrameSpec f;
    f.typeIndex = t;
    frame("allocated_type_" + std::to_string(t), kInitNone, f, f, f, RunSpec());
    f.prepared = true;
    // Planes 0, 2 and 6 give one, two and three planes. With the allocated frame that makes four
    // seeds for each type and 16 from this loop.
    for (uint8_t planes : {0, 2, 6}) {
      f.planes = planes;
      frame("prepared_type_" + std::to_string(t) + "_planes_" + std::to_string(planes), kInitNone,
            f, f, f, RunSpec());
    }
  }
  FrameSpec rotated = nv21;
  rotated.rotation = 90;
  RunSpec twice;
  twice.op = 1;
  frame("rotated_twice", kInitNone, rotated, rotated, rotated, twice);
  FrameSpec aligned = nv21;
  aligned.realWidth = 60;
  aligned.realHeight = 45;
  // Main and output have a real size of 60 x 45 inside the 64 x 48 stride, while the auxiliary
  // image uses its full size.
  frame("aligned", kInitNone, aligned, nv21, aligned, RunSpec());
  FrameSpec odd = nv21;
  odd.width = 63;
  odd.height = 47;
  frame("odd_sizes", kInitNone, odd, odd, odd, RunSpec());
  FrameSpec module = nv21;
  module.exif = "S5K3L6XX03_GC2375H";
  frame("module_text", kInitNone, module, nv21, nv21, RunSpec());
  RunSpec faces;
  faces.faceCount = 3;
  faces.faces = true;
  faces.angle = 270;
  frame("faces", kInitNone, nv21, nv21, nv21, faces);
  RunSpec badFaces = faces;
  // The count stays at 3 while the list becomes null, which run has to refuse.
  badFaces.faces = false;
  frame("faces_missing", kInitNone, nv21, nv21, nv21, badFaces);
  RunSpec angle;
  // 45 is no quarter turn, so run refuses the record. Op 2 then passes foreign and null handles
  // with the same bad parameters, where the handle error has to come first.
  angle.angle = 45;
  angle.op = 2;
  frame("phone_angle_45", kInitNone, nv21, nv21, nv21, angle);
  RunSpec focus;
  focus.fNumber = 0.5f;
  focus.focusX = -1;
  // A focus point outside the image does not make the record invalid: the fuzzer expects 0 or 1
  // here, not the parameter error.
  focus.focusY = 1000;
  focus.op = 3;
  frame("focus_outside", kInitNone, nv21, nv21, nv21, focus);
  FrameSpec gray = nv21;
  // The output has another type than the main image, and run takes only matching types.
  gray.typeIndex = 4;
  frame("gray_out", kInitNone, nv21, nv21, gray, RunSpec());
  RunSpec create;
  create.op = 4;
  frame("configured_init", kInitConfigured, nv21, nv21, nv21, create);
  frame("fuzzed_init", kInitFuzzed, nv21, nv21, nv21, RunSpec());
  // In order: 40 x 56 for the 4:3 entry, 30 x 56 for 16:9, a main crop of 3000 x 4000, calibration
  // data mode 0 and rectify mode 2.
  frame("camera_numbers", kInitFuzzed, nv21, nv21, nv21, RunSpec(),
        {40, 56, 30, 56, 3000, 4000, 0, 2});
  return ok;
}

}  // namespace

// Exit codes: 0 when all seeds were written, 1 when a seed failed, 2 for a wrong argument count or
// an unknown target.
int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(
        stderr, "usage: %s <config_doc|calib_file|image_table|rtdof_table> <seed dir> <work dir>\n",
        argv[0]);
    return 2;
  }
  const std::string target = argv[1];
  for (int i = 2; i <= 3; ++i) {
    // Deletes everything under both paths, before the target name is looked at, so the arguments
    // must name folders that hold nothing worth keeping.
    fs::remove_all(argv[i]);
    fs::create_directories(argv[i]);
  }
  bool ok = false;
  if (target == "config_doc") {
    ok = DocSeeds(argv[2]);
  } else if (target == "calib_file") {
    ok = CalibSeeds(argv[2], argv[3]);
  } else if (target == "image_table") {
    ok = ImageSeeds(argv[2]);
  } else if (target == "rtdof_table") {
    ok = TableSeeds(argv[2]);
  } else {
    std::fprintf(stderr, "unknown target %s\n", argv[1]);
    return 2;
  }
  return ok ? 0 : 1;
}
