/*
 * Covers the creation of unnamed temporary files and the search for the directory that holds them.
 * A fake environment supplies variables, random bytes and refused opens, and records the paths
 * opened and unlinked, so tests can count attempts while real files appear in a scratch folder.
 * The chosen directory is cached across calls, which is why the fixture resets it before and after
 * each test. A test that changes the variables and wants a new search must reset it again.
 */
#include "vesk/tempf/temp_file.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <thread>

#include "vesk/errors.h"
#include "support/fake_env.h"

namespace vesk::tempf {
namespace {

using testing_support::FakeEnv;
using testing_support::ScratchDir;

// Random source that answers the same bytes 1, 2, 3, ... on every call.
void repeating_bytes(unsigned char* out, size_t size) {
  // Ten such bytes in hex make the name part 0102030405060708090a, which the tests below rely on.
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<unsigned char>(i + 1);
}

void touch(const std::string& path) {
  std::ofstream(path) << "taken";
}

class TempFileTest : public ::testing::Test {
 protected:
  void SetUp() override { reset_temp_dir_cache(); }
  void TearDown() override { reset_temp_dir_cache(); }

  ScratchDir dir_;
  FakeEnv env_;
  platform::ScopedEnv scoped_{env_};
};

TEST_F(TempFileTest, FileIsPrivateNamelessAndNotInherited) {
  auto file = temp_file(".part", dir_.path());
  struct stat st {};
  ASSERT_EQ(::fstat(file->fd(), &st), 0);
  // The mask drops the file type bits and keeps the permissions: read and write for the owner,
  // nothing for others.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // With no link left, the file lives only through its open descriptor and its space is freed when
  // that closes.
  EXPECT_EQ(st.st_nlink, 0u) << "the name must be removed right after creation";
  EXPECT_TRUE(dir_.list().empty());
  int flags = ::fcntl(file->fd(), F_GETFD);
  ASSERT_NE(flags, -1);
  // The descriptor closes on exec, so a program started by this process does not inherit it.
  EXPECT_TRUE(flags & FD_CLOEXEC);

  EXPECT_TRUE(file->caps().has("read"));
  EXPECT_TRUE(file->caps().has("write"));
  EXPECT_TRUE(file->caps().has("seek"));
  file->write("some body");
  file->seek(5);
  EXPECT_EQ(file->read(), "body");
}

TEST_F(TempFileTest, NameIsFolderPrefixTwentyHexDigitsAndSuffix) {
  auto file = temp_file(".part", dir_.path());
  ASSERT_EQ(env_.opened().size(), 1u);
  EXPECT_THAT(env_.opened()[0], ::testing::MatchesRegex(dir_.path() + "/tmp-[0-9a-f]{20}\\.part"));
  // The one path opened is also the one path unlinked, yet name() goes on reporting it.
  EXPECT_EQ(env_.unlinked(), env_.opened());
  EXPECT_EQ(file->name(), env_.opened()[0]);

  env_.random = repeating_bytes;
  // The trailing slash on the folder must not be doubled in the resulting name.
  auto fixed = temp_file("", dir_.path() + "/");
  EXPECT_EQ(fixed->name(), dir_.path() + "/tmp-0102030405060708090a");
}

TEST_F(TempFileTest, ExistingNameIsSkipped) {
  int call = 0;
  // Fills the whole buffer with the call number, so the first name is all 00 and collides with the
  // file made below, while the second is all 01 and is free.
  env_.random = [&call](unsigned char* out, size_t size) {
    for (size_t i = 0; i < size; ++i) out[i] = static_cast<unsigned char>(call);
    ++call;
  };
  const std::string taken = dir_.path() + "/tmp-00000000000000000000";
  touch(taken);
  auto file = temp_file("", dir_.path());
  EXPECT_EQ(file->name(), dir_.path() + "/tmp-01010101010101010101");
  EXPECT_EQ(env_.opened().size(), 2u);
  EXPECT_EQ(dir_.list(), std::vector<std::string>{"tmp-00000000000000000000"})
      << "the existing file must stay";
}

TEST_F(TempFileTest, GivesUpAfterOneHundredExistingNames) {
  // Every attempt now produces the same name, which already exists, so the loop can end only by
  // reaching its attempt limit.
  env_.random = repeating_bytes;
  touch(dir_.path() + "/tmp-0102030405060708090a");
  try {
    temp_file("", dir_.path());
    FAIL() << "expected AssertionError";
  } catch (const AssertionError& e) {
    EXPECT_EQ(e.message(), "No usable temporary file name found");
  }
  EXPECT_EQ(env_.opened().size(), static_cast<size_t>(kMaxNameAttempts));
}

TEST_F(TempFileTest, OtherOpenErrorsAreRaisedAtOnce) {
  EXPECT_THROW(temp_file("", dir_.path() + "/missing"), NotFoundError);
  // Only an existing name leads to another attempt; a missing folder ends the call after a single
  // open.
  EXPECT_EQ(env_.opened().size(), 1u);

  env_.refused = {{dir_.path(), EACCES}};
  try {
    temp_file("", dir_.path());
    FAIL() << "expected IOError";
  } catch (const IOError& e) {
    EXPECT_EQ(e.code(), EACCES);
  }
  // The count includes the open from the first call, so the refused one was not retried either.
  EXPECT_EQ(env_.opened().size(), 2u);
}

TEST_F(TempFileTest, DefaultFolderIsTheTemporaryDirectory) {
  env_.vars["TMPDIR"] = dir_.path();
  auto file = temp_file();
  EXPECT_THAT(file->name(), ::testing::StartsWith(dir_.path() + "/tmp-"));
}

TEST_F(TempFileTest, CandidatesComeFromTheVariablesMadeAbsoluteThenSystemFolders) {
  env_.cwd = "/base/dir";
  // The relative value is joined to the working directory and normalized: "." goes, "x/.." cancels
  // out and the end slash is dropped, giving /base/dir/rel/y. The empty TEMP adds no candidate,
  // and "/abs//t/" becomes /abs/t.
  env_.vars = {{"TMPDIR", "rel/./x/../y/"}, {"TEMP", ""}, {"TMP", "/abs//t/"}};
  EXPECT_EQ(temp_dir_candidates(), (std::vector<std::string>{"/base/dir/rel/y", "/abs/t", "/tmp",
                                                             "/var/tmp", "/usr/tmp"}));
  env_.vars = {};
  EXPECT_EQ(temp_dir_candidates(), (std::vector<std::string>{"/tmp", "/var/tmp", "/usr/tmp"}));
}

TEST_F(TempFileTest, FirstUsableCandidateIsChosen) {
  ScratchDir other;
  const std::string file_path = dir_.path() + "/plain-file";
  touch(file_path);
  struct Case {
    const char* name;
    std::map<std::string, std::string> vars;
    std::string expected;
  };
  const std::string unwritable = dir_.path() + "/unwritable";
  // Mode 0500 lets the owner list and enter the folder but not create files in it.
  ASSERT_EQ(::mkdir(unwritable.c_str(), 0500), 0);
  // Running as root ignores permission bits, so the refusal also comes from the Env.
  env_.refused = {{unwritable + "/", EACCES}};
  const Case cases[] = {
      {"TMPDIR usable", {{"TMPDIR", other.path()}, {"TEMP", dir_.path()}}, other.path()},
      {"TMPDIR unwritable", {{"TMPDIR", unwritable}, {"TEMP", other.path()}}, other.path()},
      {"TMPDIR missing", {{"TMPDIR", dir_.path() + "/gone"}, {"TMP", other.path()}}, other.path()},
      {"TMPDIR is a file", {{"TMPDIR", file_path}, {"TEMP", other.path()}}, other.path()},
      {"empty values skipped", {{"TMPDIR", ""}, {"TEMP", ""}, {"TMP", other.path()}}, other.path()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without a reset, each later case would just get the first case's directory back.
    reset_temp_dir_cache();
    env_.vars = c.vars;
    EXPECT_EQ(temp_dir(), c.expected);
  }
}

TEST_F(TempFileTest, CheckFileHoldsOneByteAndIsRemoved) {
  env_.vars["TMPDIR"] = dir_.path();
  EXPECT_EQ(temp_dir(), dir_.path());
  ASSERT_EQ(env_.opened().size(), 1u);
  // A candidate is tried out by creating a file in it, writing one byte and removing it again. The
  // path is kept to look up what was written.
  const std::string check = env_.opened()[0];
  EXPECT_THAT(check, ::testing::MatchesRegex(dir_.path() + "/tmp-check-[0-9a-f]{16}"));
  EXPECT_EQ(env_.written().at(check), "x");
  EXPECT_EQ(env_.unlinked(), std::vector<std::string>{check});
  EXPECT_TRUE(dir_.list().empty());
}

TEST_F(TempFileTest, NoUsableDirectoryNamesTheCandidates) {
  env_.vars["TMPDIR"] = "/nowhere/a";
  // Each candidate is an absolute path, so refusing "/" makes all of them fail, the system folders
  // included.
  env_.refused = {{"/", EACCES}};
  try {
    temp_dir();
    FAIL() << "expected AssertionError";
  } catch (const AssertionError& e) {
    EXPECT_EQ(e.message(),
              "No usable temporary directory found in ['/nowhere/a', '/tmp', '/var/tmp', "
              "'/usr/tmp']");
  }
}

TEST_F(TempFileTest, DirectoryIsSearchedOnceUntilReset) {
  env_.vars["TMPDIR"] = dir_.path();
  EXPECT_EQ(temp_dir(), dir_.path());
  // The cached answer wins over the changed variable, and no second check file is opened.
  env_.vars["TMPDIR"] = "/elsewhere";
  EXPECT_EQ(temp_dir(), dir_.path());
  EXPECT_EQ(env_.opened().size(), 1u);

  reset_temp_dir_cache();
  // An empty value counts as unset, so the new search goes on to the system folders and takes
  // /tmp.
  env_.vars["TMPDIR"] = "";
  EXPECT_EQ(temp_dir(), "/tmp");
}

TEST_F(TempFileTest, ConcurrentFirstCallsShareOneSearch) {
  env_.vars["TMPDIR"] = dir_.path();
  constexpr int kThreads = 8;
  std::vector<std::string> results(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // Each thread writes only its own element, so no lock is needed; i is captured by value
    // because the loop goes on changing it.
    threads.emplace_back([&results, i] { results[i] = temp_dir(); });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(std::set<std::string>(results.begin(), results.end()),
            std::set<std::string>{dir_.path()});
  // One check file for eight callers shows that the other threads used the first search's result
  // instead of starting their own.
  EXPECT_EQ(env_.opened().size(), 1u);
}

}  // namespace
}  // namespace vesk::tempf
