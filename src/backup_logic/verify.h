// Checking what a target holds without restoring anything: every stored file below a folder, or
// a random sample of them, is downloaded and decoded in full (so wrong passwords, damaged bzip2
// data, cut bodies and bytes that don't match their integrity tag all show), its decoded size
// compared with the file database's record, and the result reported per file and in total.
//
//   VerifySummary summary = verify_stored(target, {"/PC1/docs/", 10}, on_file);
//   if (!summary.all_well()) ...
//
// Nothing is written anywhere: decoded bytes are counted and dropped. Files are checked one after
// the other, in key order, on the calling thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "filedb/target_stack.h"

namespace backup_logic {

struct VerifyOptions {
  std::string path = "/";       // a target folder ("/PC1/docs/") or file
  double sample_percent = 100;  // in (0, 100]: that share of the files, picked at random
};

struct VerifiedFile {
  std::string path;  // in the target
  bool ok = true;
  std::string problem;                   // why not, when not ok
  bool tagged = false;                   // its bytes were compared with an integrity tag
  bool recorded = false;                 // the file database has a record of it
  std::optional<std::int64_t> size;      // bytes decoded, when it could be decoded
};

struct VerifySummary {
  std::int64_t stored = 0;   // files below the path
  std::int64_t checked = 0;  // of them, checked
  std::int64_t failed = 0;
  std::int64_t untagged = 0;    // checked ones without an integrity tag (older copies)
  std::int64_t unrecorded = 0;  // checked ones the file database has no record of
  std::int64_t bytes = 0;       // decoded
  bool cancelled = false;

  bool all_well() const { return failed == 0 && !cancelled; }
};

// `on_file` (may be empty) sees each file when it has been checked, with the totals so far;
// answering false stops the check, which then counts as cancelled. ValueError for a sample
// share outside (0, 100] or a target that is not a bucket; NotFoundError for a path that holds
// nothing. Failures of single files are results, not errors; a cancel (ProcessCancelled) and
// errors of the listing itself propagate.
using VerifyCallback = std::function<bool(const VerifiedFile&, const VerifySummary&)>;
VerifySummary verify_stored(const filedb::TargetStack& target, const VerifyOptions& options,
                            const VerifyCallback& on_file = {});

// "Checked 12 of 40 stored files (3.4 MB): 11 OK, 1 failed." followed, where it applies, by
// " 2 without an integrity tag." and " 1 not in the file database." and " Stopped early."
std::string describe(const VerifySummary& summary);

}  // namespace backup_logic
