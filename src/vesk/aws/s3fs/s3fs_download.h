// Downloading one stored object: fetched, counted and decoded as it arrives, in a few attempts.
//
//   auto target = tempf::mem_file();
//   download_object_progress(object, *target, &progress);   // target holds the file's bytes
//
// Thread-safety: a call works on the caller's object record, target and progress only; calls on
// different records may run in parallel. Retry waits go through platform::Env::sleep.
#pragma once

#include <cstdint>

#include "vesk/aws/s3/objects.h"
#include "vesk/fs/base.h"
#include "vesk/iterstreams/stream.h"

namespace vesk::aws::s3fs {

inline constexpr long kDownloadAttempts = 5;

// Downloads `object` (a plain GET, which refreshes its size, etag and metadata), decodes it by
// its metadata (codecs.h) and writes the file's bytes to `target` from its current position,
// leaving it open. `progress` (null: none) gets the stored size as total and every arriving
// chunk's length as done: stored, still encoded bytes.
//
// Up to `max_attempts` attempts (ValueError when below 1). Network and protocol failures and the
// retried service errors (s3/retry.h) start another attempt, after its wait; before it, `target`
// is sought back to where it was at the call and progress.done set back to its value at the
// start of the failed attempt, so a success leaves exactly one copy and an exact count. Other
// service errors end the call at once, and so do codec errors (wrong password, unknown format,
// damaged data): another attempt would meet them again. Malformed metadata raises
// StoredObjectError naming the object's key and what is wrong ("Stored object 'docs/a.txt':
// metadata entry 'encryption-iv' has an odd number of hexadecimal digits: 'abc'"), an error of
// this one object that a transfer counts as one failed file. A failed call leaves `target`
// holding what the last attempt wrote after the starting position.
void download_object_progress(s3::Object& object, iterstreams::Stream& target,
                              fs::ProgressSink* progress = nullptr,
                              long max_attempts = kDownloadAttempts);

}  // namespace vesk::aws::s3fs
