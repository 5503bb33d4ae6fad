/*
 * Saved records are dropped at once, so load() answers none even after a save() for the same
 * target.
 */
#include "vesk/aws/s3fs/upload_state.h"

namespace vesk::aws::s3fs {

// The default instance keeps nothing.

std::optional<PendingUpload> UploadStates::load(const UploadTarget&) {
  return std::nullopt;
}

void UploadStates::save(const PendingUpload&) {}

void UploadStates::forget(const UploadTarget&) {}

std::vector<PendingUpload> UploadStates::all() {
  return {};
}

}  // namespace vesk::aws::s3fs
