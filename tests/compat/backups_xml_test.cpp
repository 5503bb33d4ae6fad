/*
 * Tests the import of the older backup job XML into job records. The main test has the oracle
 * write a file from a JSON description, imports its text and compares the result with records
 * built by hand, so writer and reader share no code. The other test feeds short XML texts straight
 * to the importer and checks the reason given for each refusal.
 */
#include "compat/backups_xml.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "legacy_state.h"
#include "support/temp_dir.h"
#include "vesk/errors.h"

namespace {

using fsmap::JobRecord;
using fsmap::RuleRecord;

// The jobs in name order (their ids are random).
std::vector<JobRecord> by_name(const fsmap::BackupJobs& jobs) {
  std::vector<JobRecord> out;
  for (const auto& [id, job] : jobs) {
    // A non-fatal check: a malformed id is reported, but the job still goes into the list and is
    // compared.
    EXPECT_EQ(id.size(), 36u) << "a UUID";
    out.push_back(job);
  }
  std::sort(out.begin(), out.end(),
            [](const JobRecord& a, const JobRecord& b) { return a.name < b.name; });
  return out;
}

std::string slurp(const std::string& path) {
  // Binary mode hands the importer the exact bytes the oracle wrote, with no line-end conversion.
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// One rule of the oracle's description: [tag, {attributes}] (a pair with a text first would read as
// an object member).
nlohmann::json rule(const char* tag, nlohmann::json attributes) {
  return nlohmann::json::array({tag, std::move(attributes)});
}

// Both spellings of each rule, rules under "Filesystem" or "Engine", masks excluding or
// selecting, targets with and without "/": the job records they stand for, written by the oracle.
TEST(BackupsXmlTest, EveryRuleKindImports) {
  testing_support::TempDir dir;
  using nlohmann::json;
  auto job = [](const char* name, const char* tag, json rules) {
    // Every element is a pair that starts with a string, so nlohmann::json builds an object here,
    // not an array.
    return json{{"name", name}, {"tag", tag}, {"rules", std::move(rules)}};
  };
  const json legacy_jobs =
      json::array({job("Documents", "Filesystem",
                       json::array({rule("Include", {{"path", "/home/bob/Documents"},
                                                     {"target", "backup/docs"},
                                                     {"mask", "*.tmp; *.bak"}}),
                                    rule("IncludePath", {{"path", "/home/bob/Photos/"},
                                                         {"target", "/Photos"},
                                                         {"mask", "*.jpg"},
                                                         {"mask_include", "True"}}),
                                    rule("Exclude", {{"path", "/home/bob/Documents/Cache"}}),
                                    rule("ExcludePath", {{"path", "/home/bob/Photos/tmp/"}}),
                                    rule("Comment", {{"text", "ignored"}})})),
                   job("Old & <odd> \xc3\xa9", "Engine",
                       json::array({rule("Include", {{"path", "/srv/data"},
                                                     {"target", "/data"},
                                                     {"mask", ""},
                                                     {"mask_include", "False"}})})),
                   job("Empty", "Filesystem", json::array())});
  compat_tests::write_legacy_state(dir.path(), {{"jobs", legacy_jobs}});
  const std::vector<JobRecord> jobs =
      by_name(compat::import_backups_xml(slurp(dir / "backups.xml")));

  JobRecord documents;
  documents.name = "Documents";
  documents.propagate_deletes = true;
  // Import evens out the spellings: folders gain a trailing "/" and targets a leading one, so
  // "backup/docs" becomes "/backup/docs". The mask "*.tmp; *.bak" is split at the semicolon and
  // trimmed into two patterns. The Photos mask "*.jpg" has mask_include "True", so it selects
  // files and must not land in this list of exclusions, which stays empty.
  documents.include_folders = {
      RuleRecord{"/home/bob/Documents/", "/backup/docs", {"*.tmp", "*.bak"}},
      RuleRecord{"/home/bob/Photos/", "/Photos", {}}};
  // Exclude and ExcludePath end up in the same list, in file order, also with a trailing "/". The
  // Comment rule leaves no trace in the record.
  documents.exclude_folders = {"/home/bob/Documents/Cache/", "/home/bob/Photos/tmp/"};
  JobRecord empty;
  empty.name = "Empty";
  empty.propagate_deletes = true;
  JobRecord odd;
  odd.name = "Old & <odd> \xc3\xa9";
  odd.propagate_deletes = true;
  odd.include_folders = {RuleRecord{"/srv/data/", "/data", {}}};
  // by_name puts "Documents" before "Empty" before "Old", whatever order the random ids gave the
  // map.
  EXPECT_EQ(jobs, (std::vector<JobRecord>{documents, empty, odd}));
}

TEST(BackupsXmlTest, FilesThatCantBeImportedAreRefused) {
  const std::string good =
      "<Backups><Job name='A'><Filesystem><Include path='/a' target='a' mask=''/>"
      "</Filesystem></Job></Backups>";
  // The intact text must import first; otherwise the refusal of its first half below would prove
  // nothing about the cut.
  ASSERT_EQ(compat::import_backups_xml(good).size(), 1u);
  const std::pair<std::string, std::string> cases[] = {
      {good.substr(0, good.size() / 2), "not well-formed"},
      {"", "not well-formed"},
      {"<Backups><Job><Filesystem/></Job></Backups>", "without the attribute 'name'"},
      {"<Backups><Job name='A'/></Backups>", "no Filesystem or Engine"},
      {"<Backups><Job name='A'><Engine><Include target='x'/></Engine></Job></Backups>",
       "without the attribute 'path'"},
      {"<Backups><Job name='A'><Engine><Include path='/x'/></Engine></Job></Backups>",
       "without the attribute 'target'"},
  };
  for (const auto& [xml, reason] : cases) {
    SCOPED_TRACE(xml);
    try {
      compat::import_backups_xml(xml);
      // Reached only when nothing was thrown. An exception of another type passes the handler and
      // fails the test as well.
      ADD_FAILURE() << "imported";
    } catch (const vesk::ValueError& e) {
      // Looks for the reason as a part of the message, so the importer may add details such as a
      // position around it.
      EXPECT_NE(std::string(e.what()).find(reason), std::string::npos) << e.what();
    }
  }
  // A root without jobs is a valid file with nothing in it, unlike the empty text above, which is
  // refused.
  EXPECT_TRUE(compat::import_backups_xml("<Backups/>").empty());
}

}  // namespace
