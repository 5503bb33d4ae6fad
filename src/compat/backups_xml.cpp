/*
 * Turns the text of backups.xml into backup job records. The importer parses the text, walks the
 * root's direct children and hands each Job element to job_of(), which reads its rules and puts
 * paths and masks through the small helpers above it. No state is shared between calls, and an
 * exception from one job ends the whole import, so the caller gets either the full result or none.
 */
#include "compat/backups_xml.h"

#include "vesk/errors.h"
#include "vesk/etree/parser.h"
#include "vesk/format.h"

namespace compat {

namespace {

// Only a missing attribute throws; one that is present but empty is returned as an empty string.
std::string required(const vesk::etree::Element& element, const char* attribute) {
  std::optional<std::string> value = element.get(attribute);
  if (!value) {
    throw vesk::ValueError(vesk::format("backups.xml: a %s element without the attribute %r",
                                        element.tag(), attribute));
  }
  return *value;
}

// "/a" and "/a/" both give "/a/", and an empty path becomes "/".
std::string folder_path(std::string path) {
  if (path.empty() || path.back() != '/') path += '/';
  return path;
}

std::string trimmed(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(first, last - first + 1));
}

// "*.tmp; *.bak" -> {"*.tmp", "*.bak"}; empty pieces go.
std::vector<std::string> masks(std::string_view text) {
  std::vector<std::string> out;
  size_t pos = 0;
  // For "a;b" the pieces start at 0 and 2, then pos becomes 4, past the size of 3, and the loop
  // ends.
  while (pos <= text.size()) {
    size_t end = text.find(';', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string mask = trimmed(text.substr(pos, end - pos));
    if (!mask.empty()) out.push_back(std::move(mask));
    pos = end + 1;
  }
  return out;
}

fsmap::JobRecord job_of(const vesk::etree::Element& element) {
  fsmap::JobRecord job;
  job.name = required(element, "name");
  job.propagate_deletes = true;
  // Engine is looked at only when Filesystem is absent, so with both present the Engine rules are
  // ignored.
  const vesk::etree::Element* rules = element.find("Filesystem");
  if (!rules) rules = element.find("Engine");
  if (!rules) {
    throw vesk::ValueError(
        vesk::format("backups.xml: the job %r has no Filesystem or Engine element", job.name));
  }
  for (const vesk::etree::Element& rule : rules->children()) {
    const std::string& tag = rule.tag();
    if (tag == "Include" || tag == "IncludePath") {
      fsmap::RuleRecord record;
      record.source_path = folder_path(required(rule, "path"));
      record.target_path = required(rule, "target");
      // "Docs" becomes "/Docs" and an empty target becomes "/".
      if (record.target_path.empty() || record.target_path.front() != '/') {
        record.target_path.insert(0, 1, '/');
      }
      // The comparison is exact: "true" or a missing attribute still makes the masks exclusions.
      if (rule.get("mask_include").value_or("False") != "True") {
        record.exclude_masks = masks(rule.get("mask").value_or(""));
      }
      job.include_folders.push_back(std::move(record));
    } else if (tag == "Exclude" || tag == "ExcludePath") {
      job.exclude_folders.push_back(folder_path(required(rule, "path")));
    }
  }
  return job;
}

}  // namespace

fsmap::BackupJobs import_backups_xml(std::string_view xml) {
  std::shared_ptr<vesk::etree::Element> root;
  try {
    root = vesk::etree::parse(xml);
  } catch (const vesk::ValueError& e) {
    // Only the parse is inside the try, so errors from job_of() keep their own message.
    throw vesk::ValueError(vesk::format("backups.xml is not well-formed XML: %s", e.what()));
  }
  fsmap::BackupJobs jobs;
  for (const vesk::etree::Element& element : root->children()) {
    if (element.tag() == "Job") jobs.emplace(fsmap::new_job_id(), job_of(element));
  }
  return jobs;
}

}  // namespace compat
