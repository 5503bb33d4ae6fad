// The jobs file of an earlier version, "backups.xml", read into backup job records:
//
//   <Backups>
//     <Job name="Documents">
//       <Filesystem>                                   (older files: <Engine>)
//         <Include path="/home/bob/Documents" target="Docs" mask="*.tmp; *.bak"/>
//         <IncludePath path="/home/bob/Photos" target="/Photos" mask="*.jpg" mask_include="True"/>
//         <Exclude path="/home/bob/Documents/Cache"/>  (or <ExcludePath .../>)
//       </Filesystem>
//     </Job>
//   </Backups>
//
// Pure: safe for concurrent use.
#pragma once

#include <string_view>

#include "fsmap/rules.h"

namespace compat {

// The jobs of the file, each under a new job id (fsmap::new_job_id()), in document order; every
// job carries local deletions over. Folder paths get a trailing "/" (the form exclusions are
// compared in), target paths a leading one; masks are split at ";" and trimmed, and a rule whose
// masks selected files ("mask_include" "True") keeps no masks. ValueError for text that is not
// well-formed XML or lacks a required element or attribute (the message says which).
fsmap::BackupJobs import_backups_xml(std::string_view xml);

}  // namespace compat
