// The preview parameters of the current generation: reads the document
// "preview_params" and fills NNDepthInitParams, NNDepthRuntimeParams and
// zq::KRTBokehInitParams.
//
// The text comes from the decoded packed configuration buffer (MecpHelper,
// data type 18) when there is one, with no fall-back to the built-in document
// when the buffer lacks a preview entry; without a decoded buffer it is the
// built-in document. A document is parsed on the first load of a name, again
// when a packed buffer has been decoded since the last load, and kept
// otherwise; a cleared buffer does not bring the built-in document back until
// Reset.
//
// Thread-safe: one mutex serialises loading, the reads of the held document
// and Reset. The document text is a private copy.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "config/document_reload.h"
#include "engines/i_preview_params.h"

struct cJSON;

namespace zq {

class JsonParser;

namespace rtdofparams {

class KestrinPreviewParams final : public IPreviewParams {
 public:
  // Loads "preview_params" (the answer is ignored).
  KestrinPreviewParams();
  ~KestrinPreviewParams() override;
  KestrinPreviewParams(const KestrinPreviewParams&) = delete;
  KestrinPreviewParams& operator=(const KestrinPreviewParams&) = delete;

  // The process-wide reader, created on first use.
  static KestrinPreviewParams& Instance();

  bool LoadConfig(const char* name);

  bool GetDepthInitParams(NNDepthInitParams* params, const char* name) override;
  bool GetDepthRuntimeParams(NNDepthRuntimeParams* params) override;
  bool GetBlurInitParams(zq::KRTBokehInitParams* params, const char* name,
                         const char* ratioKey) override;
  bool GetBlurRuntimeParams(zq::KRTBokehRuntimeParams* params) override;
  void Reset() override;

 private:
  bool LoadConfigLocked(const char* name);
  // Resolves the name ("default" and null: "preview_params") and loads it.
  bool LoadForRead(const char* name);
  // The object `section` of the held document's "Kestrin" object (mutex_
  // held). Null after a warning: the default-one text when there is no
  // document or no "Kestrin" object, `missingText` when it has no `section`.
  const cJSON* KestrinSection(const char* section, const char* missingText);
  // The "Coc" and "Refocus" objects of the bokeh section; false after a
  // warning when the section or either object is missing.
  bool FindCocAndRefocus(const cJSON* bokeh, const cJSON** coc, const cJSON** refocus);
  bool ReadBokehV30(const cJSON* bokeh, const char* ratioKey, zq::KRTBokehInitParams* params);
  bool ReadBokehV31(const cJSON* bokeh, zq::KRTBokehInitParams* params);

  std::shared_ptr<zq::JsonParser> parser_;  // guarded by mutex_
  internal::DocumentReload reload_;         // guarded by mutex_; name and origin of the document
  std::mutex mutex_;
  std::vector<char> text_;  // guarded by mutex_; the text handed to the parser
};

// The per-ratio sub-object of `parent` (the root when null) named by the
// member `ratioKey` ("default" and null: "0.7500") of the root's
// "IMAGE_RATIO_MAP"; null after a warning when either is missing.
cJSON* GetImageRatioKey(const zq::JsonParser& parser, const cJSON* parent, const char* ratioKey);

// The preview document's text, copied into *copy: the decoded packed buffer's
// type-18 entry (null when it has none), else the built-in document. Answers
// copy->data() or null.
const char* GetPreviewConfigText(const char* name, std::vector<char>* copy);

}  // namespace rtdofparams
}  // namespace zq
