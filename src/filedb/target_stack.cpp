#include "filedb/target_stack.h"

#include "filedb/hashing_mw.h"
#include "vesk/aws/s3fs/s3fs.h"

namespace filedb {

std::shared_ptr<vesk::fs::mw::CachingMiddleware> make_target_fs(
    vesk::aws::s3::Bucket& bucket, const vesk::aws::s3fs::CodecOptions& codec_options,
    DbFolderPtr filedb_folder) {
  auto view = vesk::aws::s3fs::S3Filesystem::create(bucket, codec_options);
  auto hashing = HashingMiddleware::create(std::move(view), std::move(filedb_folder));
  return vesk::fs::mw::CachingMiddleware::create(std::move(hashing));
}

}  // namespace filedb
