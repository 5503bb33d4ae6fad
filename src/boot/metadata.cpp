/*
 * Keeps the revision in one function-local string that reads r0 until stamp_revision() replaces
 * it; version_text() reads it anew on each call.
 */
#include "boot/metadata.h"

namespace boot {

namespace {

std::string& stamped() {
  static std::string revision = kUnstampedRevision;
  return revision;
}

}  // namespace

const std::string& revision() {
  return stamped();
}

void stamp_revision(const std::string& revision) {
  stamped() = revision;
}

std::string version_text() {
  std::string text = kRelease;
  text.push_back(' ');
  text.append(revision());
  return text;
}

}  // namespace boot
