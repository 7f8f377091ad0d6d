// zyr_segment_model: writes the three files of a model set of the stand-in
// segmentation library into a directory (created when missing).
//
//   zyr_segment_model --dir DIR [--set NAME] [--size WxH] [--channels L,R]
//                     [--disparities MIN,COUNT] [--block N]
//
// Defaults: set "preview", 320x240, channels 3,1 (the depth stage hands a BGR
// main view and a grey auxiliary view), disparities 0 and 15 % of the width
// rounded up to a multiple of 16, block 5.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "zyr_segment/zyr_segment_standin.h"

namespace {

const char kUsage[] =
    "Usage: zyr_segment_model --dir DIR [--set NAME] [--size WxH] [--channels L,R]\n"
    "                         [--disparities MIN,COUNT] [--block N]\n";

bool ParsePair(const char* text, char separator, int* a, int* b) {
  char extra = 0;
  const char format[] = {'%', 'd', separator, '%', 'd', '%', 'c', '\0'};
  return std::sscanf(text, format, a, b, &extra) == 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir;
  std::string set = "preview";
  ZyrSegmentModelSpec spec{320, 240, 3, 1, 0, 0, 5};
  bool disparitiesGiven = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (i + 1 >= argc) {
      std::fprintf(stderr, "zyr_segment_model: %s needs a value\n%s", a.c_str(), kUsage);
      return 2;
    }
    const char* v = argv[++i];
    bool ok = true;
    if (a == "--dir") {
      dir = v;
    } else if (a == "--set") {
      set = v;
      ok = !set.empty() && set.find('/') == std::string::npos;
    } else if (a == "--size") {
      ok = ParsePair(v, 'x', &spec.width, &spec.height);
    } else if (a == "--channels") {
      ok = ParsePair(v, ',', &spec.left_channels, &spec.right_channels);
    } else if (a == "--disparities") {
      ok = ParsePair(v, ',', &spec.min_disparity, &spec.num_disparities);
      disparitiesGiven = true;
    } else if (a == "--block") {
      ok = std::sscanf(v, "%d", &spec.block_size) == 1;
    } else {
      std::fprintf(stderr, "zyr_segment_model: unknown option %s\n%s", a.c_str(), kUsage);
      return 2;
    }
    if (!ok) {
      std::fprintf(stderr, "zyr_segment_model: bad value for %s: %s\n", a.c_str(), v);
      return 2;
    }
  }
  if (dir.empty()) {
    std::fprintf(stderr, "zyr_segment_model: --dir is required\n%s", kUsage);
    return 2;
  }
  if (!disparitiesGiven) spec.num_disparities = ((spec.width * 3 / 20 + 15) / 16) * 16;
  struct stat st;
  if (mkdir(dir.c_str(), 0755) != 0 && !(stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode))) {
    std::fprintf(stderr, "zyr_segment_model: cannot create %s\n", dir.c_str());
    return 2;
  }
  const int32_t code = zyr_segment_write_model(dir.c_str(), set.c_str(), &spec);
  if (code != 0) {
    std::fprintf(stderr, "zyr_segment_model: cannot write the model set (%s)\n",
                 code == kZyrSegmentBadArgument ? "a value is out of range" : "write failed");
    return 1;
  }
  std::printf("model set \"%s\" in %s: %dx%d, channels %d,%d, disparities %d+%d, block %d\n",
              set.c_str(), dir.c_str(), spec.width, spec.height, spec.left_channels,
              spec.right_channels, spec.min_disparity, spec.num_disparities, spec.block_size);
  return 0;
}
