// The exported function table over _YRTDofHandle handles (zq/yrtdof_api.h).
//
// Every handle owns a zq::RTDofServer of its own. create's list test and
// insertion, release, init and run hold the table's call lock, so one frame
// holds up every other of these calls of all handles. onFocused and
// getDetectStatus do not take it: they look the handle up and pin it under the
// list's own mutex (zq::RTDofHandleList), and release waits until such a call
// has left the handle before it destroys it.
//
// Every entry is an unmangled C function that lets no exception out: a
// failure inside answers YFAILED after a message.
#include "zq/yrtdof_api.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <dc_base/image.h>

#include "base/logging.h"
#include "config/mecp_buffer.h"
#include "rtdof/image_api.h"
#include "rtdof/image_handle.h"
#include "rtdof/log_module_name.h"
#include "rtdof/rtdof_handle.h"
#include "rtdof/rtdof_handle_list.h"
#include "rtdof/rtdof_server.h"
#include "rtdof/version_text.h"

static_assert(sizeof(void*) == 8, "the exported tables are laid out for 64-bit targets");
static_assert(sizeof(YRTDofApis) == 56, "YRTDofApis is seven function pointers");
static_assert(offsetof(YRTDofApis, getVersion) == 48, "YRTDofApis slot order");
static_assert(offsetof(YRTDofConfig, calibData) == 16 && offsetof(YRTDofConfig, modelPath) == 32 &&
                  sizeof(YRTDofConfig) == 40,
              "YRTDofConfig layout");
static_assert(offsetof(YRTDofRunParams, faceCount) == 16 &&
                  offsetof(YRTDofRunParams, faces) == 24 &&
                  offsetof(YRTDofRunParams, phoneAngle) == 40 && sizeof(YRTDofRunParams) == 48,
              "YRTDofRunParams layout");
static_assert(sizeof(YFace) == 16, "YFace is four int32");

namespace {

using zq::RTDofHandleList;

constexpr char kTag[] = "rtdof_apiv5";
constexpr char kTableVersion[] = ZYR_APIS_VERSION;
constexpr int32_t kTableSize = static_cast<int32_t>(sizeof(YRTDofApis));
constexpr char kNoHandleVersion[] = "v0.0.0";

// Serialises create's list test and insertion, release, init and run of all
// handles. Taken before the list's mutex, never after it.
std::mutex g_callLock;

// The library's version text, built once from the servers' version parts.
const std::string& VersionText() {
  static const std::string text = zq::BuildVersionText(zq::RTDofServer::VersionParts());
  return text;
}

// Logs an entry's failure; a failure to log is dropped.
void LogFailure(const char* entry, const char* what) noexcept {
  try {
    if (what != nullptr) {
      ZQ_LOGE(kTag, "%s failed: %s", entry, what);
    } else {
      ZQ_LOGE(kTag, "%s failed.", entry);
    }
  } catch (...) {
  }
}

// Runs an entry's body; an exception becomes `onError` after a message.
template <typename Body>
int32_t Guarded(const char* entry, int32_t onError, Body&& body) noexcept {
  try {
    return body();
  } catch (const std::exception& e) {
    LogFailure(entry, e.what());
  } catch (...) {
    LogFailure(entry, nullptr);
  }
  return onError;
}

// True for a listed, live handle; logs why not otherwise.
bool CheckHandle(const _YRTDofHandle* handle) {
  if (handle == nullptr) {
    ZQ_LOGE(kTag, "nullptr handle");
    return false;
  }
  if (!RTDofHandleList::Instance().isValid(handle)) {
    ZQ_LOGE(kTag, "invalid handle (%p)", static_cast<const void*>(handle));
    return false;
  }
  return true;
}

// Runs `call` on the handle's server with the handle pinned (kept alive
// against a concurrent release); `invalidCode` for a null or invalid handle.
template <typename Call>
int32_t WithPinnedServer(_YRTDofHandle* handle, int32_t invalidCode, Call&& call) {
  if (handle == nullptr) {
    ZQ_LOGE(kTag, "nullptr handle");
    return invalidCode;
  }
  RTDofHandleList& list = RTDofHandleList::Instance();
  if (!list.pin(handle)) {
    ZQ_LOGE(kTag, "invalid handle (%p)", static_cast<void*>(handle));
    return invalidCode;
  }
  int32_t result;
  try {
    result = call(*handle->server);
  } catch (...) {
    list.unpin(handle);
    throw;
  }
  list.unpin(handle);
  return result;
}

// An 8-bit NV12, NV21, I420 or YV12 frame.
bool IsPipelineFrame(const zq::Image& image) {
  const zq::Image::ImageType type = image.imageType();
  return (type == zq::Image::NV12 || type == zq::Image::NV21 || type == zq::Image::I420 ||
          type == zq::Image::YV12) &&
         image.dataType() == zq::Image::DATA_U8;
}

// One "[RTDOF] <what> W/H: ..." line for an image handle.
void LogImage(const YImageApis& images, const char* what, const YImage* image) {
  ZQ_LOGD(kTag, "[RTDOF] %s W/H: %d/%d, stride[0]/[1]: %d/%d, format: %d, orientation: %d.", what,
          images.GetWidth(image), images.GetHeight(image), images.GetStrideWidth(image),
          images.GetStrideHeight(image), images.GetImageType(image), images.GetRotation(image));
}

int32_t Create(_YRTDofHandle** out) noexcept {
  return Guarded("create", YFAILED, [&]() -> int32_t {
    zq::SetRtLogModuleName();
    if (out == nullptr) {
      ZQ_LOGE(kTag, "nullptr out pointer");
      return YINVALID_HANDLE;
    }
    {
      std::lock_guard<std::mutex> lock(g_callLock);
      if (*out != nullptr && RTDofHandleList::Instance().isValid(*out)) {
        ZQ_LOGE(kTag, "repeat create handle, you can release and create");
        return YINVALID_HANDLE;
      }
    }
    // The server (and with it the whole pipeline) is built outside the lock.
    std::unique_ptr<_YRTDofHandle> handle(
        new _YRTDofHandle(std::unique_ptr<zq::RTDofServer>(new zq::RTDofServer())));
    if (!handle->server->holdsPipeline()) {
      ZQ_LOGE(kTag,
              "create refused: another handle or zq::RTDof runs the pipeline of this kind; "
              "release it first.");
      return YFAILED;
    }
    ZQ_LOGS("", "yrtdof api 5, ver: %s", VersionText().c_str());
    {
      std::lock_guard<std::mutex> lock(g_callLock);
      RTDofHandleList::Instance().add(handle.get());
      *out = handle.release();
    }
    ZQ_LOGD(kTag, "[RTDOF] handle = %p", static_cast<void*>(*out));
    return YSUCCESS;
  });
}

int32_t Release(_YRTDofHandle** handle) noexcept {
  return Guarded("release", YFAILED, [&]() -> int32_t {
    if (handle == nullptr) {
      ZQ_LOGE(kTag, "nullptr handle pointer");
      return YINVALID_HANDLE;
    }
    ZQ_LOGD(kTag, "release handle, handle ptr: %p", static_cast<void*>(*handle));
    {
      std::lock_guard<std::mutex> lock(g_callLock);
      _YRTDofHandle* target = *handle;
      if (target == nullptr) {
        ZQ_LOGE(kTag, "nullptr handle");
        return YINVALID_HANDLE;
      }
      // Waits for an onFocused or getDetectStatus still inside the handle.
      if (!RTDofHandleList::Instance().remove(target)) {
        ZQ_LOGE(kTag, "invalid handle (%p)", static_cast<void*>(target));
        return YINVALID_HANDLE;
      }
      ZQ_LOGD(kTag, "remove ptr: %p", static_cast<void*>(target));
      delete target;
      *handle = nullptr;
    }
    ZQ_LOGD(kTag, "handle = %p", static_cast<void*>(*handle));
    return YSUCCESS;
  });
}

int32_t Init(_YRTDofHandle* handle, const YRTDofConfig* config) noexcept {
  return Guarded("init", YFAILED, [&]() -> int32_t {
    ZQ_LOGD(kTag, "init");
    std::lock_guard<std::mutex> lock(g_callLock);
    if (!CheckHandle(handle)) return YINVALID_HANDLE;
    if (config == nullptr) {
      ZQ_LOGE(kTag, "init: nullptr config");
      return YINVALID_PARAM;
    }
    zq::RTDofServer& server = *handle->server;
    // All three steps, whatever the first two give; they log their own
    // refusals (no configuration buffer or no calibration is not an error).
    server.setMecpData(MecpBuffer{config->mecpData, config->mecpSize});
    server.setCalibData(config->calibData, config->calibSize);
    const int result = server.setModel(config->modelPath, nullptr, 0);
    ZQ_LOGD(kTag, "init end");
    return result == 0 ? YSUCCESS : YFAILED;
  });
}

int32_t Run(_YRTDofHandle* handle, const YRTDofRunParams* params, YImage* main, YImage* aux,
            YImage* out) noexcept {
  return Guarded("run", YFAILED, [&]() -> int32_t {
    ZQ_LOGD(kTag, "run");
    std::lock_guard<std::mutex> lock(g_callLock);
    if (!CheckHandle(handle)) return YINVALID_HANDLE;
    if (params == nullptr) {
      ZQ_LOGE(kTag, "run: nullptr params");
      return YINVALID_PARAM;
    }
    const YRTDofRunParams frame = *params;
    const YImageApis* images = zq::GetImageApis();
    if (images == nullptr) return YFAILED;  // logged by GetImageApis
    if (images->IsEmpty(main) != 0 || images->IsEmpty(aux) != 0) {
      ZQ_LOGE("", "[RTDOF] run.invalid in image handle");
      return YINVALID_PARAM;
    }
    if (images->IsEmpty(out) != 0) {
      ZQ_LOGE("", "[RTDOF] run.invalid out image handle");
      return YINVALID_PARAM;
    }

    // The caller's face records are read only within the documented bound.
    if (frame.faceCount > YRTDOF_MAX_FACES) {
      ZQ_LOGE(kTag, "run: face count %d above the maximum %d", frame.faceCount, YRTDOF_MAX_FACES);
      return YINVALID_PARAM;
    }
    // A NaN f-number has no value in [1, 16] to be clamped to.
    if (std::isnan(frame.fNumber)) {
      ZQ_LOGE(kTag, "run: f-number %.2f is not a number", frame.fNumber);
      return YINVALID_PARAM;
    }
    std::vector<YFace> faces;
    if (frame.faceCount >= 1 && frame.faces != nullptr) {
      faces.assign(frame.faces, frame.faces + frame.faceCount);
    }
    zq::RTDofServer& server = *handle->server;
    if (server.setFaces(faces.empty() ? nullptr : faces.data(), frame.faceCount,
                        frame.phoneAngle) != 0) {
      return YINVALID_PARAM;
    }

    LogImage(*images, "main", main);
    LogImage(*images, "aux", aux);
    zq::Image mainImage;
    zq::Image auxImage;
    zq::Image outImage;
    if (zq::imageHandleToImage(main, mainImage) != 0 ||
        zq::imageHandleToImage(aux, auxImage) != 0 || zq::imageHandleToImage(out, outImage) != 0) {
      return YINVALID_PARAM;
    }
    // A handle whose planes the table does not hand out (a record written
    // behind the table's back) describes no image either.
    if (mainImage.empty() || auxImage.empty()) {
      ZQ_LOGE("", "[RTDOF] run.invalid in image handle");
      return YINVALID_PARAM;
    }
    if (outImage.empty()) {
      ZQ_LOGE("", "[RTDOF] run.invalid out image handle");
      return YINVALID_PARAM;
    }
    // What the pipelines can take: 8-bit 4:2:0 frames, and an output of the
    // main frame's type.
    if (!IsPipelineFrame(mainImage) || !IsPipelineFrame(auxImage) || !IsPipelineFrame(outImage) ||
        outImage.imageType() != mainImage.imageType()) {
      ZQ_LOGE("",
              "[RTDOF] run.unsupported image: type/data type main %d/%d, aux %d/%d, out %d/%d "
              "(8-bit NV12, NV21, I420 or YV12; out of the main type)",
              images->GetImageType(main), images->GetDataType(main), images->GetImageType(aux),
              images->GetDataType(aux), images->GetImageType(out), images->GetDataType(out));
      return YINVALID_PARAM;
    }
    server.setImages(mainImage, auxImage);
    LogImage(*images, "refocused data", out);
    return server.run(frame.focusX, frame.focusY, &outImage, frame.fNumber) == 0 ? YSUCCESS
                                                                                 : YFAILED;
  });
}

int32_t OnFocused(_YRTDofHandle* handle) noexcept {
  return Guarded("onFocused", YFAILED, [&] {
    return WithPinnedServer(handle, YINVALID_HANDLE, [](zq::RTDofServer& server) {
      server.onFocused();
      return YSUCCESS;
    });
  });
}

int32_t GetDetectStatus(_YRTDofHandle* handle) noexcept {
  return Guarded("getDetectStatus", YFAILED, [&] {
    return WithPinnedServer(handle, YFAILED, [](zq::RTDofServer& server) {
      return static_cast<int32_t>(server.getDetectStatus());
    });
  });
}

// The handle is never read: the text depends on the fixed version parts only.
const char* GetVersion(_YRTDofHandle* handle) noexcept {
  if (handle == nullptr) return kNoHandleVersion;
  try {
    return VersionText().c_str();
  } catch (...) {
    return kNoHandleVersion;
  }
}

}  // namespace

extern "C" ZYR_EXPORT int32_t zyr_rtdof_get_apis_lite(YRTDofApis* apis, int32_t size,
                                                      const char* version) {
  try {
    if (apis == nullptr) {
      ZQ_LOGE(kTag, "ERROR: NULL be needed by created rtdof obj");
      return 0;
    }
    ZQ_LOGD(kTag, "addr: %p, api size: %d, ver: %s", static_cast<void*>(apis), size,
            version != nullptr ? version : "(null)");
    if (size != kTableSize || version == nullptr || std::strcmp(version, kTableVersion) != 0) {
      ZQ_LOGE(kTag, "ERROR: unidentification header file, api version: %s",
              version != nullptr ? version : "(null)");
      return 0;
    }
    apis->create = Create;
    apis->release = Release;
    apis->init = Init;
    apis->run = Run;
    apis->onFocused = OnFocused;
    apis->getDetectStatus = GetDetectStatus;
    apis->getVersion = GetVersion;
    return 1;
  } catch (...) {
    return 0;
  }
}
