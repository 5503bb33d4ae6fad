// The backup target as the engine uses it: the listing cache over the hashing layer over the
// bucket's file-system view. The settings build one stack each time they are applied.
//
//   auto target = make_target_fs(Bucket::get(name), options, get_filedb(engine, "S3:" + name));
//
// Ownership: the stack owns its layers; the hashing layer keeps the file database alive through
// `filedb_folder`. Thread use as the layers say (caching: shared by the transfer and GUI threads).
#pragma once

#include <memory>

#include "filedb/api2.h"
#include "vesk/aws/s3/objects.h"
#include "vesk/aws/s3fs/codecs.h"
#include "vesk/fs/mw/cache.h"

namespace filedb {

// `filedb_folder` is the target's top-level folder in the file database.
std::shared_ptr<vesk::fs::mw::CachingMiddleware> make_target_fs(
    vesk::aws::s3::Bucket& bucket, const vesk::aws::s3fs::CodecOptions& codec_options,
    DbFolderPtr filedb_folder);

}  // namespace filedb
