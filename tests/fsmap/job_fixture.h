// A backup job over real folders and a real file database: a local tree in a fresh folder, the
// target's records in a database file next to it, the job's source tree and target index over
// them, and walks that render both trees as sorted lines (tests only).
//
// Local paths in a case are relative to the fresh folder ("A/x.txt", folders "A/sub/"); "$T" in
// an expected text stands for the fresh folder's path.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "filedb/api2.h"
#include "filedb/database.h"
#include "filedb/fsview.h"
#include "fsmap/source.h"
#include "fsmap/target.h"
#include "support/temp_dir.h"
#include "vesk/errors.h"
#include "vesk/fs/disk_posix.h"

namespace fsmap::testing {

struct RuleSpec {
  std::string source;  // relative local folder
  std::string target;
  std::vector<std::string> masks = {};
};

class JobFixture : public ::testing::Test {
 protected:
  JobFixture() : local_(dir_ / "local") {
    std::filesystem::create_directory(local_);
    top_ = filedb::get_filedb(filedb::create_fdb_engine(dir_ / "filedb.db"), "S3:bucket");
    view_ = filedb::fsview::FileDbFilesystem::create(top_);
  }

  // Makes local files and folders ("A/x.txt" holds "x.txt"; "A/sub/" is a folder).
  void make_local(const std::vector<std::string>& paths) {
    for (const std::string& path : paths) {
      const std::string full = local_ + "/" + path;
      if (path.ends_with("/")) {
        std::filesystem::create_directories(full);
        continue;
      }
      std::filesystem::create_directories(std::filesystem::path(full).parent_path());
      std::ofstream(full, std::ios::binary) << std::filesystem::path(path).filename().string();
    }
  }

  // Adds records of the target ("PC1/A/x.txt"; "PC1/A/sub/" is a folder).
  void make_stored(const std::vector<std::string>& paths) {
    for (const std::string& path : paths) {
      filedb::DbFolderPtr folder = top_;
      size_t start = 0;
      for (size_t slash; (slash = path.find('/', start)) != std::string::npos; start = slash + 1) {
        folder = folder->mkdir(path.substr(start, slash - start), true);
      }
      if (start < path.size()) folder->create_file(path.substr(start));
    }
  }

  RuleRecord rule(const RuleSpec& spec) const {
    return RuleRecord{local_ + "/" + spec.source, spec.target, spec.masks};
  }

  std::shared_ptr<SourceFilesystem> source_tree(const std::vector<RuleSpec>& rules,
                                                const std::vector<std::string>& excluded = {}) {
    std::vector<RuleRecord> records;
    for (const RuleSpec& spec : rules) records.push_back(rule(spec));
    std::vector<std::string> folders;
    for (const std::string& path : excluded) folders.push_back(local_ + "/" + path);
    return SourceFilesystem::create(vesk::fs::localfs(), *view_, records, folders);
  }

  std::shared_ptr<TargetFilesystem> target_index(const SourceFilesystem& source) {
    return TargetFilesystem::create(view_, source);
  }

  // Every item below the root as a line: "/PC1/ virtual", "/PC1/A/x.txt <- A/x.txt",
  // "/PC1/Z/ missing" (not listed) for the source tree; the path alone for the target index.
  // Listing errors propagate.
  std::set<std::string> walk(const vesk::fs::ItemPtr& root) const {
    std::set<std::string> lines;
    walk_into(root, lines);
    return lines;
  }

  // `text` with "$T" replaced by the local folder's path.
  std::string local_text(std::string text) const {
    for (size_t at; (at = text.find("$T")) != std::string::npos;) text.replace(at, 2, local_);
    return text;
  }

  const std::string& local() const { return local_; }

  testing_support::TempDir dir_;
  std::string local_;
  filedb::DbFolderPtr top_;
  std::shared_ptr<filedb::fsview::FileDbFilesystem> view_;

 private:
  void walk_into(const vesk::fs::ItemPtr& folder, std::set<std::string>& lines) const {
    for (const vesk::fs::ItemPtr& child : folder->items()) {
      lines.insert(line(*child));
      if (child->is_folder() && !std::dynamic_pointer_cast<MissingFolder>(child)) {
        walk_into(child, lines);
      }
    }
  }

  std::string line(const vesk::fs::ItemBase& item) const {
    if (dynamic_cast<const NonRuleFolder*>(&item)) return item.path() + " virtual";
    if (dynamic_cast<const MissingFolder*>(&item)) return item.path() + " missing";
    if (auto* backup = dynamic_cast<const BackupSourceItem*>(&item)) {
      return item.path() + " <- " + backup->item()->path().substr(local_.size() + 1);
    }
    return item.path();
  }
};

}  // namespace fsmap::testing
