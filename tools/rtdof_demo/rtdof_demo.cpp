// rtdof_demo: runs the depth-of-field preview on one main/auxiliary image pair
// through the public API (zq::RTDof) and writes what it gives back.
//
// Uses only the installed header <zq/rtdof.h> and zq::Image of the base
// library; OpenCV reads and writes the picture files.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include <zq/rtdof.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace {

// Turns a command line into a run of zq::RTDof on one still pair. ParseArgs fills an Options,
// LoadFrame brings both pictures into NV21 buffers, and Run sets up the library, feeds it the same
// pair frame after frame and converts the buffers back to BGR for the PNG files. The frame buffers
// are shared state: the output image is built over outBytes, and comparing those bytes with the
// main frame is how Run decides whether a refocused frame has arrived. Helpers report or return
// the cause of a failure and leave the exit status to Run and main.
const char kUsage[] =
    "Usage: rtdof_demo --main IMAGE --aux IMAGE [options]\n"
    "\n"
    "Runs the real-time depth-of-field preview of libzq_rtdof on one main/auxiliary\n"
    "camera pair for a number of frames and writes the refocused frame, the subject\n"
    "mask and a side-by-side picture (main | aux | output) as PNG files.\n"
    "\n"
    "Input images:\n"
    "  --main PATH        main camera image: PNG or JPEG (converted to NV21), or raw\n"
    "                     NV21 bytes when --main-size is given\n"
    "  --aux PATH         auxiliary camera image, the same rules (--aux-size)\n"
    "  --main-size WxH    size of a raw NV21 main image (file of W*H*3/2 bytes)\n"
    "  --aux-size WxH     size of a raw NV21 auxiliary image\n"
    "  --crop-4x3         crop PNG/JPEG inputs to their largest centred 4:3 region\n"
    "                     (the same region of both, so a rectified pair stays rectified)\n"
    "\n"
    "Configuration:\n"
    "  --calib PATH       calibration: the calibration file \"dualcam_cali.bin\" or a\n"
    "                     packed calibration record (the format the configuration's\n"
    "                     calibration data mode selects)\n"
    "  --config PATH      packed configuration buffer (MECP); without it the built-in\n"
    "                     configuration applies, which also decides the stage mode\n"
    "  --model DIR        directory of the depth model set (default: the output directory)\n"
    "\n"
    "Frame parameters:\n"
    "  --focus X,Y        focus point in main-image pixels (default: the centre)\n"
    "  --fnum F           f-number, 1 to 16 (default 2.0)\n"
    "  --frames N         frames to run (default 10)\n"
    "  --wait SECONDS     when the frames end before the pipeline's first refocused\n"
    "                     frame (the stages run on threads of their own and the first\n"
    "                     depth result takes longer than the frames), keep running\n"
    "                     frames until a refocused frame comes back or this much time\n"
    "                     has passed (default 120; 0 does not wait)\n"
    "\n"
    "Output:\n"
    "  --out DIR          output directory (default out), created when missing:\n"
    "                     output.png, mask.png (when the configuration enables the\n"
    "                     mask), side_by_side.png\n"
    "  --help             this text\n"
    "\n"
    "Exit status: 0 when every frame ran, 1 when a frame failed, 2 for bad arguments,\n"
    "unreadable input or unwritable output. Every failure is reported on standard\n"
    "error with its cause.\n";

// Empty strings and zero sizes mean "not given", and Run and LoadFrame branch on exactly that, so
// a new default must keep those meanings.
struct Options {
  std::string main;
  std::string aux;
  // Zero selects decoding as a picture file; a positive width makes LoadFrame read raw NV21.
  // ParseSize accepts only positive pairs, so width and height are set together.
  int mainW = 0, mainH = 0;
  int auxW = 0, auxH = 0;
  bool crop43 = false;
  std::string calib;
  std::string config;
  std::string model;
  // A separate flag is needed because 0,0 is a valid focus point and cannot stand for "use the
  // centre".
  bool focusGiven = false;
  int focusX = 0, focusY = 0;
  float fNumber = 2.0f;
  int frames = 10;
  double waitSeconds = 120.0;
  std::string out = "out";
};

bool ParseSize(const char* text, int* w, int* h) {
  // The trailing %c catches leftovers: "640x480" converts two items and passes, while "640x480p"
  // converts three and is rejected.
  char extra = 0;
  return std::sscanf(text, "%dx%d%c", w, h, &extra) == 2 && *w > 0 && *h > 0;
}

bool ParsePoint(const char* text, int* x, int* y) {
  char extra = 0;
  // Same trailing-character test as in ParseSize, but without the sign test, since a coordinate of
  // 0 is legitimate.
  return std::sscanf(text, "%d,%d%c", x, y, &extra) == 2;
}

// 0 parsed, 1 help shown, 2 bad arguments.
int ParseArgs(int argc, char** argv, Options* o) {
  // Options are handled strictly left to right, so a repeated option overwrites its earlier value,
  // and --help takes effect only if nothing before it was rejected.
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 1;
    }
    if (a == "--crop-4x3") {
      o->crop43 = true;
      continue;
    }
    // The options without a value have been dealt with above; what remains needs a following
    // argument, and this test keeps argv[++i] within bounds.
    if (i + 1 >= argc) {
      std::fprintf(stderr, "rtdof_demo: %s needs a value (see --help)\n", a.c_str());
      return 2;
    }
    const char* v = argv[++i];
    bool ok = true;
    if (a == "--main") {
      o->main = v;
    } else if (a == "--aux") {
      o->aux = v;
    } else if (a == "--main-size") {
      ok = ParseSize(v, &o->mainW, &o->mainH);
    } else if (a == "--aux-size") {
      ok = ParseSize(v, &o->auxW, &o->auxH);
    } else if (a == "--calib") {
      o->calib = v;
    } else if (a == "--config") {
      o->config = v;
    } else if (a == "--model") {
      o->model = v;
    } else if (a == "--focus") {
      ok = ParsePoint(v, &o->focusX, &o->focusY);
      o->focusGiven = true;
    } else if (a == "--fnum") {
      char* end = nullptr;
      o->fNumber = std::strtof(v, &end);
      // end == v means no number was found, and a non-null *end means text follows it, as in
      // "2.0x". The finite test also rejects "nan", "inf" and values that overflow a float.
      ok = end != v && *end == '\0' && std::isfinite(o->fNumber);
    } else if (a == "--frames") {
      char* end = nullptr;
      const long n = std::strtol(v, &end, 10);
      // The range is tested on the long, so the cast below loses nothing for an accepted value;
      // for a rejected one the function returns before frames is used. The lower bound of 1 also
      // keeps the average in Run from dividing by zero.
      ok = end != v && *end == '\0' && n >= 1 && n <= 100000;
      o->frames = static_cast<int>(n);
    } else if (a == "--wait") {
      char* end = nullptr;
      o->waitSeconds = std::strtod(v, &end);
      // Written as two positive comparisons so that NaN, which fails both, is rejected along with
      // negative values.
      ok = end != v && *end == '\0' && o->waitSeconds >= 0.0 && o->waitSeconds <= 3600.0;
    } else if (a == "--out") {
      o->out = v;
    } else {
      std::fprintf(stderr, "rtdof_demo: unknown option %s (see --help)\n", a.c_str());
      return 2;
    }
    if (!ok) {
      std::fprintf(stderr, "rtdof_demo: bad value for %s: %s\n", a.c_str(), v);
      return 2;
    }
  }
  // Checked after the loop because the options may come in any order.
  if (o->main.empty() || o->aux.empty()) {
    std::fprintf(stderr, "rtdof_demo: --main and --aux are required (see --help)\n");
    return 2;
  }
  return 0;
}

// Why `path` cannot be read as a file, or empty when it can be opened as one.
std::string FileProblem(const std::string& path) {
  // stat follows symbolic links, so a link to a regular file passes. Read permission is not
  // examined here; ReadFile learns about it from fopen.
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return std::strerror(errno);
  if (S_ISDIR(st.st_mode)) return "is a directory, a file was expected";
  if (!S_ISREG(st.st_mode)) return "is not a regular file";
  return std::string();
}

// Why the model directory `path` was refused.
std::string DirectoryProblem(const std::string& path) {
  // Meant to be called after the library has refused the directory: once the path is known to
  // exist and to be a directory, only its contents are left to blame.
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return std::strerror(errno);
  if (!S_ISDIR(st.st_mode)) return "is not a directory";
  return "no usable depth engine or model in it";
}

// Reads the whole file; on failure `*why` tells the cause.
bool ReadFile(const std::string& path, std::vector<char>* bytes, std::string* why) {
  *why = FileProblem(path);
  if (!why->empty()) return false;
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    *why = std::strerror(errno);
    return false;
  }
  bytes->clear();
  char chunk[1 << 16];
  size_t n;
  // fread returns 0 both at the end of the file and on an error, so ferror has to tell the two
  // apart after the loop.
  while ((n = std::fread(chunk, 1, sizeof(chunk), file)) > 0)
    bytes->insert(bytes->end(), chunk, chunk + n);
  const bool failed = std::ferror(file) != 0;
  // Saved before fclose, which may overwrite errno.
  const int error = errno;
  std::fclose(file);
  if (failed) {
    *why = std::strerror(error);
    return false;
  }
  return true;
}

// Reads a configuration input given on the command line; reports the cause
// of a failure on standard error.
bool ReadInput(const char* what, const std::string& path, std::vector<char>* bytes) {
  std::string why;
  if (!ReadFile(path, bytes, &why)) {
    std::fprintf(stderr, "rtdof_demo: cannot read the %s %s: %s\n", what, path.c_str(),
                 why.c_str());
    return false;
  }
  // An empty file has to be an error here, because Run takes an empty vector to mean that the
  // option was not given and would silently go on without it.
  if (bytes->empty()) {
    std::fprintf(stderr, "rtdof_demo: cannot read the %s %s: the file is empty\n", what,
                 path.c_str());
    return false;
  }
  return true;
}

// The largest centred region of ratio 4:3 (or 3:4 for an upright picture)
// with even sides.
cv::Rect Centred43(const cv::Size& size) {
  // Working with long and short sides lets one calculation serve both orientations; a square
  // counts as landscape.
  const bool landscape = size.width >= size.height;
  const int longSide = landscape ? size.width : size.height;
  const int shortSide = landscape ? size.height : size.width;
  // A multiple of 8 keeps 4:3 exact and both sides even.
  const int l = std::min(longSide, shortSide * 4 / 3) & ~7;
  // For 1282 x 1110 the long side is min(1282, 1480) = 1282, rounded down to 1280, and the short
  // side is 960, placed at offset (1, 75). A picture whose limit is below 8 gives an empty region,
  // which LoadFrame reports as too small.
  const int s = l * 3 / 4;
  const int w = landscape ? l : s;
  const int h = landscape ? s : l;
  return cv::Rect((size.width - w) / 2, (size.height - h) / 2, w, h);
}

// NV21 bytes (w * h * 3 / 2) of a BGR picture of even size.
std::vector<uint8_t> BgrToNv21(const cv::Mat& bgr) {
  cv::Mat i420;
  // The result is a single-channel matrix of h * 3 / 2 rows in newly allocated, continuous memory,
  // which is why the planes below can be reached by plain offsets. Both sides must be even.
  cv::cvtColor(bgr, i420, cv::COLOR_BGR2YUV_I420);
  const int w = bgr.cols;
  const int h = bgr.rows;
  std::vector<uint8_t> nv21(static_cast<size_t>(w) * h * 3 / 2);
  const uint8_t* src = i420.ptr<uint8_t>();
  std::memcpy(nv21.data(), src, static_cast<size_t>(w) * h);
  // I420 stores Y, then all of U, then all of V. For 1280 x 960, Y takes 1228800 bytes, U starts
  // at 1228800 and V at 1536000, for 1843200 bytes in total.
  const uint8_t* u = src + static_cast<size_t>(w) * h;
  const uint8_t* v = u + static_cast<size_t>(w / 2) * (h / 2);
  uint8_t* vu = nv21.data() + static_cast<size_t>(w) * h;
  // NV21 keeps the Y plane but interleaves the chroma with V first; swapping the two stores would
  // give NV12 and exchange the colour channels.
  for (size_t k = 0; k < static_cast<size_t>(w / 2) * (h / 2); ++k) {
    vu[2 * k] = v[k];
    vu[2 * k + 1] = u[k];
  }
  return nv21;
}

// A frame in NV21: from a raw file of the given size (rawW > 0), or a picture
// file cut to even sides (or to its centred 4:3 region).
bool LoadFrame(const char* what, const std::string& path, int rawW, int rawH, bool crop43,
               std::vector<uint8_t>* nv21, int* w, int* h) {
  // Raw bytes carry no dimensions, so the given size is the only description of the layout. The
  // 4:3 crop is not applied on this path.
  if (rawW > 0) {
    std::vector<char> bytes;
    std::string why;
    if (!ReadFile(path, &bytes, &why)) {
      std::fprintf(stderr, "rtdof_demo: cannot read the %s image %s: %s\n", what, path.c_str(),
                   why.c_str());
      return false;
    }
    // Widened to size_t before multiplying so that large sides do not overflow int. For example,
    // 640 x 480 needs 460800 bytes.
    const size_t want = static_cast<size_t>(rawW) * rawH * 3 / 2;
    if (rawW % 2 != 0 || rawH % 2 != 0 || bytes.size() != want) {
      std::fprintf(stderr,
                   "rtdof_demo: the %s image %s holds %zu bytes, NV21 %dx%d needs %zu (even "
                   "sides)\n",
                   what, path.c_str(), bytes.size(), rawW, rawH, want);
      return false;
    }
    nv21->assign(bytes.begin(), bytes.end());
    *w = rawW;
    *h = rawH;
    return true;
  }
  // imread gives an empty matrix whether the file is missing or undecodable; checking the path
  // first allows a more exact message.
  const std::string why = FileProblem(path);
  if (!why.empty()) {
    std::fprintf(stderr, "rtdof_demo: cannot read the %s image %s: %s\n", what, path.c_str(),
                 why.c_str());
    return false;
  }
  // IMREAD_COLOR yields three 8-bit BGR channels for grey and alpha pictures too, which is the
  // layout BgrToNv21 expects.
  cv::Mat picture = cv::imread(path, cv::IMREAD_COLOR);
  if (picture.empty()) {
    std::fprintf(stderr,
                 "rtdof_demo: cannot read the %s image %s: not a picture OpenCV can decode "
                 "(PNG or JPEG; raw NV21 needs --%s-size)\n",
                 what, path.c_str(), what);
    return false;
  }
  // The cut is made on the BGR pixels, before chroma is subsampled, so an odd offset does no harm.
  // Without the 4:3 crop, clearing the lowest bit drops one column or row of an odd side: 1281
  // becomes 1280.
  cv::Rect region =
      crop43 ? Centred43(picture.size()) : cv::Rect(0, 0, picture.cols & ~1, picture.rows & ~1);
  if (region.width < 2 || region.height < 2) {
    std::fprintf(stderr, "rtdof_demo: the %s image %s is too small (%dx%d)\n", what, path.c_str(),
                 picture.cols, picture.rows);
    return false;
  }
  *nv21 = BgrToNv21(picture(region).clone());
  *w = region.width;
  *h = region.height;
  return true;
}

cv::Mat Nv21ToBgr(const uint8_t* data, int w, int h) {
  // Wraps the caller's bytes without copying; the const_cast is acceptable because the matrix is
  // only read. cvtColor allocates bgr, so the returned picture does not depend on the buffer.
  cv::Mat yuv(h * 3 / 2, w, CV_8UC1, const_cast<uint8_t*>(data));
  cv::Mat bgr;
  cv::cvtColor(yuv, bgr, cv::COLOR_YUV2BGR_NV21);
  return bgr;
}

// Creates the output directory when missing; it must be a writable
// directory. On failure `*why` tells the cause.
bool MakeDir(const std::string& dir, std::string* why) {
  // Creates only the last path component, so the parent must exist. EEXIST is accepted here, but
  // the existing entry may be a plain file, hence the stat below.
  if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
    *why = std::strerror(errno);
    return false;
  }
  struct stat st;
  if (stat(dir.c_str(), &st) != 0) {
    *why = std::strerror(errno);
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    *why = "exists and is not a directory";
    return false;
  }
  // Finding out now that the directory cannot be written avoids running all the frames and the
  // wait before the first PNG fails.
  if (access(dir.c_str(), W_OK) != 0) {
    *why = std::strerror(errno);
    return false;
  }
  return true;
}

// imwrite can fail by returning false or by throwing; both become false here so that Run can still
// try the remaining pictures.
bool WritePng(const std::string& path, const cv::Mat& picture) {
  try {
    if (!cv::imwrite(path, picture)) {
      std::fprintf(stderr, "rtdof_demo: cannot write %s: the PNG encoder refused it\n",
                   path.c_str());
      return false;
    }
  } catch (const cv::Exception& e) {
    std::fprintf(stderr, "rtdof_demo: cannot write %s: %s\n", path.c_str(), e.what());
    return false;
  }
  std::printf("wrote %s\n", path.c_str());
  return true;
}

// Inputs are loaded and checked before the library object exists, so bad arguments and unreadable
// files end with 2 without starting it. Later refusals by the library are reported but do not stop
// the run.
int Run(int argc, char** argv) {
  Options o;
  const int parsed = ParseArgs(argc, argv, &o);
  if (parsed == 1) return 0;
  if (parsed != 0) return 2;

  std::vector<uint8_t> mainBytes, auxBytes;
  int mw = 0, mh = 0, aw = 0, ah = 0;
  if (!LoadFrame("main", o.main, o.mainW, o.mainH, o.crop43, &mainBytes, &mw, &mh) ||
      !LoadFrame("aux", o.aux, o.auxW, o.auxH, o.crop43, &auxBytes, &aw, &ah)) {
    return 2;
  }
  std::string why;
  if (!MakeDir(o.out, &why)) {
    std::fprintf(stderr, "rtdof_demo: cannot use the output directory %s: %s\n", o.out.c_str(),
                 why.c_str());
    return 2;
  }
  // Comes after MakeDir, so the fallback model directory is known to exist.
  if (o.model.empty()) o.model = o.out;
  std::vector<char> calib;
  if (!o.calib.empty() && !ReadInput("calibration", o.calib, &calib)) return 2;
  std::vector<char> config;
  if (!o.config.empty() && !ReadInput("configuration", o.config, &config)) return 2;

  std::printf("main %s: %dx%d NV21, aux %s: %dx%d NV21\n", o.main.c_str(), mw, mh, o.aux.c_str(),
              aw, ah);
  // Declared after the options and the input, calibration and configuration buffers, so it is
  // destroyed before them and their pointers stay valid for its whole life.
  zq::RTDof rtdof;
  std::printf("library %s\n", rtdof.getVersion());

  // With a configuration buffer, one init call takes configuration, calibration and model
  // together; without one, calibration and model are handed over by separate calls.
  if (!config.empty()) {
    YRTDofConfig init{};
    init.mecpData = reinterpret_cast<const uint8_t*>(config.data());
    init.mecpSize = static_cast<int32_t>(config.size());
    // A missing calibration is passed as a null pointer with size 0, rather than as the
    // unspecified data() of an empty vector.
    init.calibData = calib.empty() ? nullptr : calib.data();
    init.calibSize = static_cast<int32_t>(calib.size());
    init.modelPath = o.model.c_str();
    if (rtdof.init(init)) {
      std::printf("init (configuration, calibration, model %s): ok\n", o.model.c_str());
    } else {
      std::fprintf(stderr,
                   "rtdof_demo: init refused the configuration %s, the calibration or the model "
                   "%s (the library log names the step)\n",
                   o.config.c_str(), o.model.c_str());
    }
  } else {
    if (!calib.empty()) {
      if (rtdof.setCalibData(calib.data(), static_cast<int>(calib.size()))) {
        std::printf("calibration %s (%zu bytes): ok\n", o.calib.c_str(), calib.size());
      } else {
        std::fprintf(stderr,
                     "rtdof_demo: the library refused the calibration %s (%zu bytes): not in "
                     "the format the configuration's calibration data mode selects\n",
                     o.calib.c_str(), calib.size());
      }
    } else {
      std::printf("no calibration: the pipeline runs uncalibrated\n");
    }
    if (rtdof.setModel(o.model.c_str(), nullptr, 0)) {
      std::printf("model %s: ok\n", o.model.c_str());
    } else {
      std::fprintf(stderr, "rtdof_demo: the library refused the model directory %s: %s\n",
                   o.model.c_str(), DirectoryProblem(o.model).c_str());
    }
  }

  zq::Image main(mw, mh, mainBytes.data(), nullptr, nullptr, zq::Image::NV21, zq::Image::DATA_U8,
                 zq::Image::ROTATION_0);
  zq::Image aux(aw, ah, auxBytes.data(), nullptr, nullptr, zq::Image::NV21, zq::Image::DATA_U8,
                zq::Image::ROTATION_0);
  // Same size as the main frame, because the later comparisons and the conversion to BGR read it
  // with the main frame's dimensions.
  std::vector<uint8_t> outBytes(mainBytes.size(), 0);
  zq::Image out(mw, mh, outBytes.data(), nullptr, nullptr, zq::Image::NV21, zq::Image::DATA_U8,
                zq::Image::ROTATION_0);
  const int fx = o.focusGiven ? o.focusX : mw / 2;
  const int fy = o.focusGiven ? o.focusY : mh / 2;

  int failed = 0;
  double totalMs = 0.0;
  for (int k = 1; k <= o.frames; ++k) {
    const auto t0 = std::chrono::steady_clock::now();
    // The pair is set again for each frame, although it does not change, and inside the timed
    // span, so the printed time covers setImages and run together.
    rtdof.setImages(main, aux);
    const bool ok = rtdof.run(fx, fy, o.fNumber, out);
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    totalMs += ms;
    if (!ok) {
      ++failed;
      std::fprintf(stderr,
                   "\nrtdof_demo: frame %d failed: the library refused the frame (the "
                   "library log names the check)\n",
                   k);
    }
    std::printf("\rframe %d/%d  %7.2f ms  %s", k, o.frames, ms, ok ? "ok    " : "FAILED");
    std::fflush(stdout);
  }
  std::printf("\n%d frames, %.2f ms per frame on average, %d failed\n", o.frames,
              totalMs / o.frames, failed);

  // With the stages on threads of their own the output may still be the
  // main frame: keep feeding frames until the first refocused one arrives.
  if (o.waitSeconds > 0.0 &&
      std::memcmp(outBytes.data(), mainBytes.data(), mainBytes.size()) == 0) {
    std::printf("waiting up to %.0f s for the first refocused frame\n", o.waitSeconds);
    const auto start = std::chrono::steady_clock::now();
    int extra = 0;
    // Byte equality with the main frame is the sign that nothing has been refocused yet, so the
    // whole buffer is compared before each extra frame.
    while (std::memcmp(outBytes.data(), mainBytes.data(), mainBytes.size()) == 0) {
      const double elapsed =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      // Tested before a frame starts, so the wait can overrun the limit by the length of one run
      // call plus the sleep.
      if (elapsed > o.waitSeconds) break;
      rtdof.setImages(main, aux);
      // Failures among the extra frames also count towards the exit status, though not in the
      // summary printed above.
      if (!rtdof.run(fx, fy, o.fNumber, out)) ++failed;
      ++extra;
      std::printf("\rextra frame %d, %.1f s", extra, elapsed);
      // Frames at a camera's pace, 30 a second.
      std::this_thread::sleep_for(std::chrono::milliseconds(33));
      std::fflush(stdout);
    }
    std::printf("\n%d extra frames\n", extra);
  }

  // Compared once more because the wait may have timed out or been disabled with 0. The note does
  // not change the exit status.
  if (std::memcmp(outBytes.data(), mainBytes.data(), mainBytes.size()) == 0) {
    std::printf(
        "note: the output equals the main frame: no refocused frame was produced (an engine "
        "of the pipeline is not part of this build, or the pipeline has no output yet)\n");
  }

  bool wrote = true;
  const cv::Mat mainBgr = Nv21ToBgr(mainBytes.data(), mw, mh);
  const cv::Mat outBgr = Nv21ToBgr(outBytes.data(), mw, mh);
  // The &= form evaluates WritePng regardless of earlier results, so one failed picture does not
  // prevent the others; && would short-circuit.
  wrote &= WritePng(o.out + "/output.png", outBgr);

  zq::Image mask;
  rtdof.getMask(mask);
  // Only a one-channel 8-bit mask fits the CV_8UC1 view below; a mask of another type is treated
  // as absent.
  if (!mask.empty() && mask.imageType() == zq::Image::GRAY &&
      mask.dataType() == zq::Image::DATA_U8) {
    // The view spans width() by height(), with rows width() bytes apart; the picture written is
    // its top-left realWidth() by realHeight() part.
    const cv::Mat plane(mask.height(), mask.width(), CV_8UC1, mask.data1());
    wrote &= WritePng(o.out + "/mask.png",
                      plane(cv::Rect(0, 0, mask.realWidth(), mask.realHeight())).clone());
  } else {
    std::printf("no mask (switched off by the configuration, or none yet)\n");
  }

  cv::Mat auxBgr = Nv21ToBgr(auxBytes.data(), aw, ah);
  // hconcat needs equal row counts, so the auxiliary picture is scaled to the main height with its
  // proportions kept: 640 x 480 beside a height of 960 becomes 1280 x 960. The 64-bit product
  // avoids overflow, and the minimum of 1 keeps a very narrow picture from rounding to width 0.
  if (auxBgr.rows != mh) {
    cv::resize(auxBgr, auxBgr,
               cv::Size(std::max(1, static_cast<int>(static_cast<int64_t>(aw) * mh / ah)), mh));
  }
  cv::Mat side;
  cv::hconcat(std::vector<cv::Mat>{mainBgr, auxBgr, outBgr}, side);
  wrote &= WritePng(o.out + "/side_by_side.png", side);

  // An unwritten picture takes precedence over failed frames, so a run with both problems exits
  // with 2.
  if (!wrote) return 2;
  return failed == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // Catches what the helpers let through, such as a cv::Exception from a conversion or a failed
  // allocation, so that it ends with a message and status 2 instead of std::terminate.
  try {
    return Run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "rtdof_demo: failed: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "rtdof_demo: failed with an unknown exception\n");
  }
  return 2;
}
