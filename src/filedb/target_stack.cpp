/*
 * Builds the target's layers from the bottom up, because each is created around the one beneath
 * it.
 */
#include "filedb/target_stack.h"

#include "vesk/aws/s3fs/s3fs.h"

namespace filedb {

TargetStack make_target_stack(vesk::aws::s3::Bucket& bucket,
                              const vesk::aws::s3fs::CodecOptions& codec_options,
                              DbFolderPtr filedb_folder) {
  auto view = vesk::aws::s3fs::S3Filesystem::create(bucket, codec_options);
  TargetStack stack;
  stack.hashing = HashingMiddleware::create(std::move(view), std::move(filedb_folder));
  // Passed as a copy, so the stack keeps its own handle to the hashing layer.
  stack.fs = vesk::fs::mw::CachingMiddleware::create(stack.hashing);
  return stack;
}

}  // namespace filedb
