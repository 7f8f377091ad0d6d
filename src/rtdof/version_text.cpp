/*
 * Joins the parts of a server's version with build constants fixed at compile time. The full text
 * starts with the short one, so a change to the short layout shows up in both.
 */
#include "rtdof/version_text.h"

namespace zq {

namespace {

constexpr const char* kBuildStamp = "21062314";
constexpr const char* kCommitId = "70f67d0e";
constexpr const char* kEdition = "TamoHigh";
constexpr const char* kEditionRelease = "TamoHigh.R1";
constexpr const char* kCustomerTag = "OrlethTamo";
constexpr const char* kClosingLine = "Licensed for the named product only; not for redistribution.";

}  // namespace

std::string BuildVersionText(const BaseVersion& version) {
  std::string text;
  text += version.getVersionName();
  text += ".";
  text += version.getVersionCode();
  text += ".";
  text += version.getVersionTag();
  text += version.getSubVersionCode();
  text += "+";
  text += "r";
  text += kBuildStamp;
  text += ".";
  text += kCommitId;
  return text;
}

std::string BuildFullVersionText(const BaseVersion& version) {
  std::string text = BuildVersionText(version);
  text += "_";
  text += kEdition;
  text += ".";
  text += kEditionRelease;
  // The edition stands twice on the first line, once alone and once as the start of
  // kEditionRelease. The last line ends without a newline.
  text += "\n";
  text += kBuildStamp;
  text += "\n";
  text += "Only to ";
  text += kCustomerTag;
  text += " ";
  text += kEdition;
  text += "\n";
  text += kClosingLine;
  return text;
}

}  // namespace zq
