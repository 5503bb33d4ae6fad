// The backup target as the engine uses it: the listing cache over the hashing layer over the
// bucket's file-system view. The settings build one stack each time they are applied.
//
//   TargetStack target = make_target_stack(Bucket::get(name), options, get_filedb(engine, key));
//   target.fs->lookup("/HOST/home/bob/");          // what browsing, restores and uploads use
//   target.hashing->filedb();                       // the records the backup run compares with
//
// Ownership: the stack owns its layers; the hashing layer keeps the file database alive through
// `filedb_folder`. Thread use as the layers say (caching: shared by the transfer and GUI threads).
#pragma once

#include <memory>

#include "filedb/api2.h"
#include "filedb/hashing_mw.h"
#include "vesk/aws/s3/objects.h"
#include "vesk/aws/s3fs/codecs.h"
#include "vesk/fs/mw/cache.h"

namespace filedb {

// A value: copies share the layers.
struct TargetStack {
  // The top of the stack, through which everything reads and writes the target.
  std::shared_ptr<vesk::fs::mw::CachingMiddleware> fs;
  // The layer below the cache that keeps the file database in step with the store.
  std::shared_ptr<HashingMiddleware> hashing;

  explicit operator bool() const { return fs != nullptr; }
};

// `filedb_folder` is the target's top-level folder in the file database.
TargetStack make_target_stack(vesk::aws::s3::Bucket& bucket,
                              const vesk::aws::s3fs::CodecOptions& codec_options,
                              DbFolderPtr filedb_folder);

}  // namespace filedb
