// The settings folder's files: crash-safe replacement, publishing without replacing, and the key
// file that must never change once it exists.
#include "appstate/files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <thread>
#include <vector>

#include "appstate/config_key.h"
#include "config_fixture.h"
#include "vesk/errors.h"

namespace appstate {
namespace {

using appstate_tests::file_mode;
using appstate_tests::slurp;
using appstate_tests::spit;

// Counts whatever is in the folder, so a forgotten temporary file of any name shows up as one
// entry too many.
size_t entries(const std::string& folder) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++n;
  return n;
}

TEST(FilesTest, ReplaceFileSwapsTheWholeContentAndLeavesNoTemporaryFile) {
  testing_support::TempDir dir;
  std::string path = dir / "config.json";
  replace_file(path, "first");
  EXPECT_EQ(slurp(path), "first");
  EXPECT_EQ(file_mode(path), 0600u);
  replace_file(path, "second, longer");
  EXPECT_EQ(slurp(path), "second, longer");
  EXPECT_EQ(entries(dir.path()), 1u);
}

TEST(FilesTest, ReplaceFileIntoAMissingFolderFailsWithoutLeavingAnything) {
  testing_support::TempDir dir;
  // The missing folder isn't created on the way, as the count of 0 below confirms.
  EXPECT_THROW(replace_file(dir / "missing/config.json", "x"), vesk::NotFoundError);
  EXPECT_EQ(entries(dir.path()), 0u);
}

TEST(FilesTest, CreateFileExclusivelyNeverReplaces) {
  testing_support::TempDir dir;
  std::string path = dir / "config.key";
  EXPECT_TRUE(create_file_exclusively(path, "mine"));
  // An existing file is an ordinary outcome, reported as false and not thrown, so the loser of a
  // race can go on to read the winner's file.
  EXPECT_FALSE(create_file_exclusively(path, "theirs"));
  EXPECT_EQ(slurp(path), "mine");
  EXPECT_EQ(entries(dir.path()), 1u);
}

TEST(ConfigKeyFileTest, IsMadeOnceWithOwnerOnlyPermissionsAndThenOnlyRead) {
  testing_support::TempDir dir;
  ConfigKeyFile key_file(dir / "config.key");
  // Reading alone never makes a key; a missing file gives nullopt.
  EXPECT_EQ(key_file.read(), std::nullopt);
  std::string key = key_file.get_or_create();
  EXPECT_EQ(key.size(), 32u);
  EXPECT_EQ(slurp(key_file.path()), key);
  EXPECT_EQ(file_mode(key_file.path()), 0600u);
  EXPECT_EQ(key_file.get_or_create(), key);
  // A second object has no memory of the first, so this key must come from the disk.
  EXPECT_EQ(ConfigKeyFile(dir / "config.key").read(), key);
}

TEST(ConfigKeyFileTest, ADamagedKeyFileIsReportedAndLeftAlone) {
  testing_support::TempDir dir;
  ConfigKeyFile key_file(dir / "config.key");
  // One byte short of the 32 a key has.
  spit(key_file.path(), std::string(31, 'k'));
  EXPECT_THROW(key_file.read(), vesk::ValueError);
  // Making a new key here would overwrite what is left of the old one, so damage is an error and
  // not treated like a missing file.
  EXPECT_THROW(key_file.get_or_create(), vesk::ValueError);
  EXPECT_EQ(slurp(key_file.path()), std::string(31, 'k'));
}

TEST(ConfigKeyFileTest, ConcurrentFirstUsesAgreeOnOneKey) {
  testing_support::TempDir dir;
  const int kThreads = 8;
  // Sized before the threads start: each writes only its own element and the vector never
  // reallocates, so no lock is needed.
  std::vector<std::string> keys(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // i is captured by value because the loop goes on changing it. Each thread has its own
    // ConfigKeyFile, so they can agree only through the file.
    threads.emplace_back([&, i] { keys[i] = ConfigKeyFile(dir / "config.key").get_or_create(); });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()).size(), 1u);
  EXPECT_EQ(slurp(dir / "config.key"), keys[0]);
  EXPECT_EQ(entries(dir.path()), 1u);
}

}  // namespace
}  // namespace appstate
