// The target path the job editor proposes for a newly picked source folder: "/" followed by the
// computer's host name and the segments of the folder's local path, joined by "/", without a
// trailing "/". Backups of several computers into one bucket so stay apart, and a folder's place
// in the bucket reads like its place on the disk:
//
//   /home/bob/Documents/ on host "HOST"  ->  /HOST/home/bob/Documents
//   /                    on host "HOST"  ->  /HOST
//
// The user may change the proposal; nothing relies on a target having this form.
#pragma once

#include <string>

#include "fsmap/rules.h"

namespace fsmap {

// `source_path` is a local-disk path (ValueError when the local disk refuses it). The host name
// comes from platform::Env::hostname().
std::string default_target_path(const std::string& source_path);

// A rule for `source_path` with the default target and no masks.
RuleRecord new_rule(const std::string& source_path);

}  // namespace fsmap
