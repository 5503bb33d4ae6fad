/*
 * Runs the local file system on real temporary folders and checks both what its items report and
 * what ends up on the disk, the latter mostly through standard-library and system calls that
 * bypass the code under test. Items come from a lookup or a listing and carry the attributes read
 * at that moment; streams opened from them replace a file only on close, while appends go straight
 * to it. Failures that are hard to provoke are injected by an environment that wraps the real one
 * and is installed for a scope. Many tests concern symbolic links, which lookups, listings, reads
 * and writes treat differently.
 */
#include "vesk/fs/disk_posix.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "support/fixed_zone_env.h"
#include "support/temp_dir.h"
#include "vesk/errors.h"
#include "vesk/format.h"
#include "vesk/fs/fileref.h"
#include "vesk/iterstreams/file_stream.h"
#include "vesk/tz/zones.h"

namespace vesk::fs {
namespace {

namespace stdfs = std::filesystem;
using testing_support::TempDir;

// The stream is a temporary, so the file is flushed and closed when the statement ends and the
// next line of a test may read it.
void write_file(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

// Gives an empty string for a file that cannot be opened, so a match with non-empty text also
// shows that the file is there.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

std::string read_all(const StreamPtr& stream) {
  return stream->read();
}

// Writes `data` through a stream and closes it (new content counts only once it is closed).
void put(StreamPtr stream, const std::string& data) {
  stream->write(data);
  stream->close();
}

// Collected into a set, so tests do not depend on the order in which the disk lists entries.
std::set<std::string> paths_of(const std::vector<ItemPtr>& items) {
  std::set<std::string> out;
  for (const ItemPtr& item : items) out.insert(item->path());
  return out;
}

// Fails chosen calls with an errno value, so that permission failures can be shown while the
// tests run as root; every other call reaches the real disk.
class FaultEnv : public platform::EnvWrapper {
 public:
  FaultEnv() : EnvWrapper(platform::posix_env()) {}

  std::string stat_fails;  // path, compared without a trailing "/"
  std::string list_fails;
  int code = EACCES;
  int removals = 0;  // unlink and rmdir calls that reached this Env

  std::optional<platform::FileInfo> stat(const std::string& path, bool follow) override {
    if (bare(path) == bare(stat_fails)) platform::raise_os_error(path, code);
    return target().stat(path, follow);
  }
  std::vector<std::string> list_dir(const std::string& path) override {
    if (bare(path) == bare(list_fails)) platform::raise_os_error(path, code);
    return target().list_dir(path);
  }
  void unlink(const std::string& path) override {
    ++removals;
    target().unlink(path);
  }
  void rmdir(const std::string& path) override {
    ++removals;
    target().rmdir(path);
  }

 private:
  // Drops one trailing separator but keeps "/" itself, so that a fault set for "/x" also meets
  // "/x/" and one set for the root still names the root.
  static std::string bare(const std::string& path) {
    return path.size() > 1 && path.back() == '/' ? path.substr(0, path.size() - 1) : path;
  }
};

// A temporary folder (`dir_`, a folder path ending with "/") on the real disk.
class PosixDiskTest : public ::testing::Test {
 protected:
  PosixDiskTest() : dir_(tmp_.path() + "/") {}
  std::string at(const std::string& rel) const { return dir_ + rel; }
  ItemPtr folder() const { return localfs()->lookup(dir_); }

  // Must stay in front of dir_: members are initialised in the order of declaration, and dir_ is
  // built from the path of tmp_.
  TempDir tmp_;
  const std::string dir_;
};

TEST(PosixDiskPaths, NormalisationKeepsValidPathsAndRefusesTheRest) {
  const struct {
    const char* name;
    // A std::string and not a C string, since the case with the zero byte needs its length of 4.
    std::string path;
    const char* error;  // nullptr: valid, returned unchanged
  } cases[] = {
      {"root", "/", nullptr},
      {"file", "/home/bob/a.txt", nullptr},
      {"folder keeps its separator", "/home/bob/", nullptr},
      {"dots inside names", "/a/..b/c.d/.hidden", nullptr},
      {"spaces and non-ASCII", "/a b/\xc3\xa9t\xc3\xa9", nullptr},
      {"empty", "", "Path should start with '/' ('')"},
      {"relative", "home/bob", "Path should start with '/' ('home/bob')"},
      {"dot relative", "./a", "Path should start with '/' ('./a')"},
      {"NUL byte", std::string("/a\0b", 4), "Invalid path: '/a\\x00b'"},
      {"double separator", "/a//b", "Invalid path segment: '' (/a//b)"},
      {"two trailing separators", "/a/b//", "Invalid path segment: '' (/a/b//)"},
      {"only separators", "//", "Invalid path segment: '' (//)"},
      {"parent segment", "/a/../b", "Invalid path segment: '..' (/a/../b)"},
      {"trailing parent", "/a/..", "Invalid path segment: '..' (/a/..)"},
      {"current segment", "/./a", "Invalid path segment: '.' (/./a)"},
  };
  auto fs = localfs();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.error) {
      EXPECT_EQ(fs->normpath(c.path), c.path);
      continue;
    }
    try {
      fs->normpath(c.path);
      ADD_FAILURE() << "accepted";
    } catch (const ValueError& e) {
      EXPECT_STREQ(e.what(), c.error);
    }
    // Lookup, containment and references all apply it.
    EXPECT_THROW(fs->lookup(c.path), ValueError);
    EXPECT_THROW(fs->contains(c.path), ValueError);
    EXPECT_THROW(fs->ref(c.path), ValueError);
  }
}

TEST(PosixDiskPaths, RootIsTheFolderSlashAndCannotBeDeleted) {
  auto fs = localfs();
  // Both this check and the next compare pointers: localfs() gives the same object again, and a
  // lookup of "/" gives the root item itself.
  EXPECT_EQ(localfs(), fs);
  EXPECT_EQ(fs->lookup("/"), fs->root());
  EXPECT_EQ(fs->root()->path(), "/");
  EXPECT_TRUE(fs->root()->is_folder());
  EXPECT_TRUE(fs->contains("/"));
  EXPECT_EQ(fs->repr(), "<PosixFilesystem()>");

  // Refused before anything reaches the disk: a recursive remove must not start on the children.
  FaultEnv env;
  // Were a remove to list the children first, this fault would surface instead of the expected
  // message; the counter checked at the end shows that no unlink or rmdir was tried either.
  env.list_fails = "/";
  platform::ScopedEnv scoped(env);
  for (auto op : {&ItemBase::delete_empty, &ItemBase::remove}) {
    try {
      (fs->root().get()->*op)();
      ADD_FAILURE() << "root deleted";
    } catch (const RuntimeError& e) {
      EXPECT_STREQ(e.what(), "Impossible to delete an entire drive");
    }
  }
  EXPECT_EQ(env.removals, 0);
}

TEST_F(PosixDiskTest, LookupMakesFilesAndFolders) {
  write_file(at("x.txt"), "12345");
  stdfs::create_directory(at("sub"));
  auto fs = localfs();

  ItemPtr file = fs->lookup(at("x.txt"));
  EXPECT_TRUE(file->is_file());
  EXPECT_EQ(file->path(), at("x.txt"));
  EXPECT_EQ(file->size(), 5);
  // A folder is found with or without its separator and always gets one.
  for (const std::string& path : {at("sub"), at("sub/")}) {
    SCOPED_TRACE(path);
    ItemPtr sub = fs->lookup(path);
    EXPECT_TRUE(sub->is_folder());
    EXPECT_EQ(sub->path(), at("sub/"));
    EXPECT_TRUE(fs->contains(path));
  }
  EXPECT_EQ(file->parent()->path(), dir_);
}

TEST_F(PosixDiskTest, MissingPathsAndFilesNamedAsFolders) {
  write_file(at("x.txt"), "x");
  auto fs = localfs();
  try {
    fs->lookup(at("x.txt/"));
    FAIL();
  } catch (const NotFoundError& e) {
    EXPECT_STREQ(e.what(), "It's a file, not a folder as the path suggests");
  }
  try {
    fs->lookup(at("missing.txt"));
    FAIL();
  } catch (const NotFoundError& e) {
    EXPECT_EQ(e.what(), "No such file or directory: " + at("missing.txt"));
  }
  // "x.txt/below" runs through a file and "nodir/missing.txt" through a missing folder. contains()
  // answers false for both instead of passing on the disk's error, unlike a refused permission,
  // which leaves the question open.
  for (const std::string& path : {at("x.txt/"), at("missing.txt"), at("nodir/missing.txt"),
                                  at("x.txt/below"), at("nodir/")}) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(fs->contains(path));
    EXPECT_THROW(fs->lookup(path), NotFoundError);
  }
  EXPECT_TRUE(fs->contains(at("x.txt")));
}

TEST_F(PosixDiskTest, PermissionDeniedPropagatesFromContainmentOnly) {
  stdfs::create_directory(at("locked"));
  FaultEnv env;
  env.stat_fails = at("locked");
  platform::ScopedEnv scoped(env);
  auto fs = localfs();
  // contains() must not say false when the disk refuses to answer, because a caller would take the
  // path to be unused. lookup() does turn the refusal into NotFoundError, so there the cause
  // survives in the message.
  for (const std::string& path : {at("locked"), at("locked/")}) {
    SCOPED_TRACE(path);
    try {
      fs->contains(path);
      ADD_FAILURE() << "no error";
    } catch (const NotFoundError&) {
      ADD_FAILURE() << "reported as missing";
    } catch (const IOError& e) {
      EXPECT_EQ(e.code(), EACCES);
    }
    try {
      fs->lookup(path);
      ADD_FAILURE() << "found";
    } catch (const NotFoundError& e) {
      EXPECT_EQ(e.what(), "Permission denied: " + path);
    }
  }
  // References ask the store, so they see the same failure.
  EXPECT_THROW(fs->ref(at("locked")).exists(), IOError);
}

TEST_F(PosixDiskTest, ListingShowsEntriesWithoutDotEntries) {
  write_file(at("a.txt"), "a");
  write_file(at(".hidden"), "h");
  stdfs::create_directory(at("sub"));
  write_file(at("sub/deep.txt"), "d");
  std::vector<ItemPtr> items = folder()->items();
  EXPECT_EQ(paths_of(items), (std::set<std::string>{at("a.txt"), at(".hidden"), at("sub/")}));
  for (const ItemPtr& item : items) {
    EXPECT_NE(item->basename(), ".");
    EXPECT_NE(item->basename(), "..");
  }
  // The root lists too, without dot entries.
  for (const ItemPtr& item : localfs()->root()->items()) {
    EXPECT_NE(item->path(), "/./");
    EXPECT_NE(item->path(), "/../");
  }
}

TEST_F(PosixDiskTest, ListingFailuresAreDiskErrors) {
  stdfs::create_directory(at("sub"));
  write_file(at("sub/f"), "f");
  FaultEnv env;
  platform::ScopedEnv scoped(env);
  const struct {
    const char* name;
    // Points at the field of env that the case sets. It is cleared at the end of each round, so
    // that only one fault is active at a time.
    std::string* field;
    std::string value;
    std::string path;  // the path the error names
  } cases[] = {
      {"folder unreadable", &env.list_fails, at("sub/"), at("sub/")},
      {"entry unreadable", &env.stat_fails, at("sub/f"), at("sub/f")},
  };
  ItemPtr sub = localfs()->lookup(at("sub/"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    *c.field = c.value;
    try {
      // A single entry that cannot be examined fails the whole listing, and the error then names
      // that entry rather than the folder.
      sub->items();
      ADD_FAILURE() << "listed";
    } catch (const DiskError& e) {
      EXPECT_EQ(e.code(), EACCES);
      EXPECT_EQ(e.umsg(), "Permission denied");
      EXPECT_EQ(e.path(), c.path);
      EXPECT_EQ(e.what(), "Permission denied (" + c.path + ")");
      EXPECT_TRUE(e.type().derives_from(IOError::static_type()));
    }
    c.field->clear();
  }
}

TEST_F(PosixDiskTest, ModifiedIsWholeSecondsInTheLocalZone) {
  testing_support::FixedZoneEnv env(testing_support::utc_seconds(2021, 6, 20));
  testing_support::ScopedZoneEnv zone(env);
  write_file(at("t.txt"), "t");
  // The modification time is 10:15:30.7 UTC. The fraction is dropped, not rounded up to 31, and
  // the zone two hours ahead turns it into 12:15:30. UTIME_OMIT leaves the access time alone.
  const timespec times[2] = {
      {0, UTIME_OMIT},
      {static_cast<time_t>(testing_support::utc_seconds(2021, 6, 15, 10, 15) + 30), 700'000'000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, at("t.txt").c_str(), times, 0), 0);

  for (const ItemPtr& item : {localfs()->lookup(at("t.txt")), folder()->items().front()}) {
    tz::DateTime modified = item->modified();
    EXPECT_EQ(modified.zone(), &tz::local_tz());
    EXPECT_EQ(modified.astimezone(tz::utc()), tz::utc().make(2021, 6, 15, 10, 15, 30));
    EXPECT_EQ(modified, tz::local_tz().make(2021, 6, 15, 12, 15, 30));  // summer time, UTC+2
  }
}

// A file's identity to the nanosecond, the same whether the listing, a lookup or the open file
// tells it, and the system's own.
TEST_F(PosixDiskTest, IdentityIsTheSystemsFromEveryLook) {
  write_file(at("t.bin"), "twelve bytes");
  const timespec times[2] = {{0, UTIME_OMIT}, {1600000000, 123456789}};
  ASSERT_EQ(::utimensat(AT_FDCWD, at("t.bin").c_str(), times, 0), 0);
  struct stat st {};
  ASSERT_EQ(::stat(at("t.bin").c_str(), &st), 0);

  // The items are kept in variables because the raw pointers from dynamic_cast do not own them; a
  // temporary would be gone before its info() is read.
  const ItemPtr listed_item = folder()->items().front();
  const ItemPtr looked_up_item = localfs()->lookup(at("t.bin"));
  auto* listed = dynamic_cast<PosixFile*>(listed_item.get());
  auto* looked_up = dynamic_cast<PosixFile*>(looked_up_item.get());
  ASSERT_TRUE(listed && looked_up);
  StreamPtr stream = looked_up->open_read();
  auto* file = dynamic_cast<iterstreams::FileStream*>(stream.get());
  ASSERT_TRUE(file);
  std::optional<platform::FileInfo> opened = file->file_info();
  ASSERT_TRUE(opened);
  for (const platform::FileInfo& info : {listed->info(), looked_up->info(), *opened}) {
    EXPECT_TRUE(info.is_file);
    EXPECT_EQ(info.size, 12);
    EXPECT_EQ(info.mtime, 1600000000);
    EXPECT_EQ(info.mtime_ns, 1600000000123456789);
    // The change time cannot be chosen with utimensat(), which itself updates it, so the expected
    // value comes from the system's stat. Seconds times 1000000000 plus the rest gives the
    // nanosecond form, as in 1600000000123456789 for the modification time above.
    EXPECT_EQ(info.ctime_ns, std::int64_t{st.st_ctim.tv_sec} * 1000000000 + st.st_ctim.tv_nsec);
    EXPECT_EQ(info.inode, st.st_ino);
    EXPECT_EQ(info.device, st.st_dev);
  }
}

TEST_F(PosixDiskTest, RefreshRereadsAttributes) {
  write_file(at("f"), "abc");
  ItemPtr file = localfs()->lookup(at("f"));
  write_file(at("f"), "abcdef");
  EXPECT_EQ(file->size(), 3);  // read once, at lookup
  file->refresh();
  EXPECT_EQ(file->size(), 6);

  stdfs::remove(at("f"));
  try {
    file->refresh();
    FAIL();
  } catch (const DiskError& e) {
    EXPECT_EQ(e.code(), ENOENT);
    EXPECT_EQ(e.what(), "No such file or directory (" + at("f") + ")");
  }
  EXPECT_EQ(file->size(), 6);  // the last good record stays
}

// A tree with every kind of entry the disk may hold besides plain files and folders.
class PosixDiskLinksTest : public PosixDiskTest {
 protected:
  PosixDiskLinksTest() {
    write_file(at("target.txt"), "hello");
    stdfs::create_directory(at("sub"));
    write_file(at("sub/inner.txt"), "inner");
    // The targets are relative and resolve from the folder that holds the link, not from the
    // working directory.
    stdfs::create_symlink("target.txt", at("file_link"));
    stdfs::create_directory_symlink("sub", at("folder_link"));
    stdfs::create_directory_symlink("..", at("up_link"));  // would be a cycle
    stdfs::create_symlink("nowhere", at("dangling"));
    stdfs::create_symlink("loop_b", at("loop_a"));
    stdfs::create_symlink("loop_a", at("loop_b"));
    // EXPECT_EQ rather than ASSERT_EQ, because the latter contains a return statement that a
    // constructor cannot hold.
    EXPECT_EQ(::mkfifo(at("fifo").c_str(), 0600), 0);
    stdfs::create_symlink("fifo", at("fifo_link"));
  }
};

// A listing never leads out of its tree: links are left out whatever they point to, and so is
// what is neither a file nor a folder. The folder tells what it left out and why.
TEST_F(PosixDiskLinksTest, ListingShowsFilesAndFoldersOnlyAndTellsWhatItLeftOut) {
  ItemPtr listed = folder();
  EXPECT_TRUE(left_out_of(*listed).empty()) << "nothing before the first listing";
  EXPECT_EQ(paths_of(listed->items()), (std::set<std::string>{at("target.txt"), at("sub/")}));

  using Reason = LeftOut::Reason;
  // A link is judged before what it leads to, so fifo_link counts as a link although its target is
  // the special file. When following fails, the entry is a broken link and the reason carries the
  // system's text: no such file for a missing target, too many levels for the two links that point
  // at each other.
  const struct {
    std::string path;
    Reason reason;
    std::string why;
  } expected[] = {
      {at("file_link"), Reason::kLink, "symbolic link, not followed"},
      {at("folder_link"), Reason::kLink, "symbolic link, not followed"},
      {at("up_link"), Reason::kLink, "symbolic link, not followed"},
      {at("fifo_link"), Reason::kLink, "symbolic link, not followed"},
      {at("dangling"), Reason::kBrokenLink, "dangling symbolic link (No such file or directory)"},
      {at("loop_a"), Reason::kBrokenLink,
       "dangling symbolic link (Too many levels of symbolic links)"},
      {at("loop_b"), Reason::kBrokenLink,
       "dangling symbolic link (Too many levels of symbolic links)"},
      {at("fifo"), Reason::kSpecial, "neither a file nor a folder"},
  };
  std::map<std::string, LeftOut> reported;
  // emplace() keeps the first of two entries with the same path, so the size checked next counts
  // distinct paths.
  for (const LeftOut& entry : left_out_of(*listed)) reported.emplace(entry.path, entry);
  EXPECT_EQ(reported.size(), std::size(expected));
  for (const auto& e : expected) {
    SCOPED_TRACE(e.path);
    auto it = reported.find(e.path);
    ASSERT_NE(it, reported.end());
    EXPECT_EQ(it->second.reason, e.reason);
    EXPECT_EQ(it->second.why, e.why);
  }

  // Each listing reports its own: once the links are gone, nothing is left out.
  for (const char* name : {"file_link", "folder_link", "up_link", "fifo_link", "dangling", "loop_a",
                           "loop_b", "fifo"}) {
    stdfs::remove(at(name));
  }
  listed->items();
  EXPECT_TRUE(left_out_of(*listed).empty());
  EXPECT_TRUE(left_out_of(*localfs()->lookup(at("sub/"))).empty()) << "never listed";
}

// A file listed in one run and swapped for a link to a file elsewhere before it is read: reading
// the listed item refuses the link instead of reading the other file.
TEST_F(PosixDiskTest, AListedFileSwappedForALinkIsNotReadThrough) {
  write_file(at("secret"), "outside the tree");
  stdfs::create_directory(at("tree"));
  write_file(at("tree/notes.txt"), "notes");
  std::vector<ItemPtr> listed = localfs()->lookup(at("tree/"))->items();
  ASSERT_EQ(listed.size(), 1u);
  // Reading once before the swap shows that the refusal below is due to the link and not to the
  // item.
  EXPECT_EQ(read_all(listed[0]->open_read()), "notes");
  stdfs::remove(at("tree/notes.txt"));
  stdfs::create_symlink(at("secret"), at("tree/notes.txt"));
  try {
    listed[0]->open_read();
    ADD_FAILURE() << "read through the link";
  } catch (const IOError& e) {
    // ELOOP is what open() reports when it is told not to follow links and the last segment is
    // one.
    EXPECT_EQ(e.code(), ELOOP);
  }
  EXPECT_TRUE(localfs()->lookup(at("tree/"))->items().empty());
}

TEST_F(PosixDiskLinksTest, FileLinkReadsAsTheFileButIsNotWrittenThrough) {
  ItemPtr link = localfs()->lookup(at("file_link"));
  EXPECT_TRUE(link->is_file());
  // This is the size of the target, "hello"; the link itself would count the 10 characters of the
  // path it holds.
  EXPECT_EQ(link->size(), 5);
  EXPECT_EQ(read_all(link->open_read()), "hello");
  // Both ways of writing are refused at opening, before a byte could reach the target, although
  // the read above went through the same link.
  EXPECT_THROW(link->open_write(), IOError);
  EXPECT_THROW(link->open_append(), IOError);
  EXPECT_EQ(read_file(at("target.txt")), "hello");
  link->remove();  // the link goes, the file stays
  EXPECT_FALSE(stdfs::is_symlink(at("file_link")));
  EXPECT_EQ(read_file(at("target.txt")), "hello");
}

TEST_F(PosixDiskLinksTest, OtherEntriesCannotBeLookedUp) {
  // Unlike file_link, none of these is accepted as an item, with or without a trailing separator.
  // contains() answers false for them instead of passing on an error, even for the loop.
  const struct {
    const char* name;
    std::string path;
  } cases[] = {
      {"folder link", at("folder_link")},
      {"folder link as folder", at("folder_link/")},
      {"cycle", at("up_link/")},
      {"dangling", at("dangling")},
      {"loop", at("loop_a")},
      {"fifo", at("fifo")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(localfs()->lookup(c.path), NotFoundError);
    EXPECT_FALSE(localfs()->contains(c.path));
  }
}

TEST_F(PosixDiskLinksTest, RecursiveRemoveNeverDeletesThroughAFolderLink) {
  stdfs::create_directory(at("tree"));
  write_file(at("tree/own.txt"), "own");
  stdfs::create_directory_symlink(at("sub"), at("tree/link"));
  // The listing leaves the link out, so remove() deletes own.txt, does not see the link and then
  // fails on the folder that still holds it. The call therefore throws after part of its work is
  // done: own.txt is gone, while inner.txt behind the link is still there.
  EXPECT_THROW(localfs()->lookup(at("tree/"))->remove(), IOError);  // the link keeps it non-empty
  EXPECT_FALSE(stdfs::exists(at("tree/own.txt")));
  EXPECT_EQ(read_file(at("sub/inner.txt")), "inner");
}

TEST_F(PosixDiskTest, HostileNamesAreRefusedBeforeTheDiskIsTouched) {
  stdfs::create_directory(at("inbox"));
  ItemPtr inbox = localfs()->lookup(at("inbox/"));
  // The last name carries a zero byte and is built with its length of 3, as a C string would end
  // after the first letter.
  const std::string names[] = {"", ".", "..", "a/b", "../escape", "/abs", std::string("a\0b", 3)};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    try {
      inbox->open_create(name);
      ADD_FAILURE() << "file created";
    } catch (const ValueError& e) {
      EXPECT_EQ(e.what(), "Invalid file name: " + repr_text(name));
    }
    EXPECT_THROW(inbox->create_folder(name), ValueError);
    EXPECT_THROW(inbox->child(name), ValueError);
  }
  // The first check shows that nothing was made inside inbox, the second that "../escape" left
  // nothing beside it.
  EXPECT_TRUE(stdfs::is_empty(at("inbox")));
  EXPECT_EQ(paths_of(folder()->items()), std::set<std::string>{at("inbox/")});

  // Odd but harmless names are fine.
  for (std::string name : {"..a", " lead", "\xe6\x96\x87"}) {
    put(inbox->open_create(name), "x");
    EXPECT_EQ(inbox->create_folder(name + "_d")->path(), at("inbox/") + name + "_d/");
  }
}

TEST_F(PosixDiskTest, PlantedLinksDoNotRedirectWrites) {
  stdfs::create_directory(at("outside"));
  write_file(at("outside/victim"), "original");
  stdfs::create_directory(at("restore"));
  stdfs::create_symlink(at("outside/victim"), at("restore/existing"));
  stdfs::create_symlink(at("outside/fresh"), at("restore/dangling"));
  stdfs::create_directory_symlink(at("outside"), at("restore/dir"));
  ItemPtr restore = localfs()->lookup(at("restore/"));
  const struct {
    const char* name;
    // The whole chain of opening and writing runs inside this call, so the test does not fix which
    // of the two steps refuses.
    std::function<void()> write;
  } cases[] = {
      {"open_create over a link", [&] { restore->open_create("existing")->write("evil"); }},
      {"open_create over a dangling link",
       [&] { restore->open_create("dangling")->write("evil"); }},
      {"reference over a link",
       [&] { localfs()->ref(at("restore/existing")).open_write()->write("evil"); }},
      {"reference over a dangling link",
       [&] { localfs()->ref(at("restore/dangling")).open_write()->write("evil"); }},
      {"create_folder over a folder link", [&] { restore->create_folder("dir"); }},
      {"mkdir through a folder link", [&] { localfs()->ref(at("restore/dir/new/")).mkdir(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(c.write(), IOError);
  }
  // Three ways a write could have got out: changing the file behind a link, creating the target
  // that a dangling link points to, and making a folder on the other side of a folder link.
  EXPECT_EQ(read_file(at("outside/victim")), "original");
  EXPECT_FALSE(stdfs::exists(at("outside/fresh")));
  EXPECT_FALSE(stdfs::exists(at("outside/new")));
}

TEST_F(PosixDiskTest, CreateAndDelete) {
  ItemPtr base = folder();
  ItemPtr made = base->create_folder("made");
  EXPECT_EQ(made->path(), at("made/"));
  EXPECT_TRUE(stdfs::is_directory(at("made")));
  // The bytes include a zero and a CR LF pair: content has to arrive without being cut or
  // translated.
  put(made->open_create("f.bin"), std::string("a\0\r\n", 4));
  write_file(at("made/g"), "previous content");
  put(made->open_create("g"), "new");  // an existing file is replaced
  EXPECT_EQ(read_file(at("made/f.bin")), std::string("a\0\r\n", 4));
  EXPECT_EQ(read_file(at("made/g")), "new");

  ItemPtr g = localfs()->lookup(at("made/g"));
  // The temporary stream is not closed explicitly, yet "er" is there on the next line: an append
  // changes the file itself and has no replacement step to wait for.
  g->open_append()->write("er");
  EXPECT_EQ(read_file(at("made/g")), "newer");
  put(g->open_write(), "w");
  EXPECT_EQ(read_file(at("made/g")), "w");

  EXPECT_THROW(made->delete_empty(), IOError);  // not empty
  made->remove();
  EXPECT_FALSE(stdfs::exists(at("made")));
}

TEST_F(PosixDiskTest, ChildIsTheExactNameOnly) {
  write_file(at("Readme"), "upper");
  write_file(at("readme"), "lower");
  write_file(at("Notes"), "notes");
  ItemPtr base = folder();
  // Both spellings exist, so a match that ignored case could return the wrong file.
  EXPECT_EQ(base->child("readme")->path(), at("readme"));
  EXPECT_EQ(base->child("Readme")->path(), at("Readme"));
  // Names are case-sensitive here: "notes" is another file, which a restore must not overwrite.
  EXPECT_THROW(base->child("notes"), NotFoundError);
  EXPECT_FALSE(localfs()->ref(at("notes")).exists());
  EXPECT_THROW(base->child("missing"), NotFoundError);
}

// New content replaces a file only when complete: a download that fails half-way (the stream is
// destroyed without close) leaves the old file as it was, or no file at all.
TEST_F(PosixDiskTest, NewContentReplacesTheFileOnlyOnClose) {
  write_file(at("kept.txt"), "old content");
  ::chmod(at("kept.txt").c_str(), 0640);
  ItemPtr base = folder();
  const struct {
    const char* name;
    // The same file is opened through its item, through its folder and through a reference, and
    // each of them has to keep the old content until close.
    std::function<StreamPtr()> open;
  } cases[] = {
      {"open_write of the file", [&] { return localfs()->lookup(at("kept.txt"))->open_write(); }},
      {"open_create over the file", [&] { return base->open_create("kept.txt"); }},
      {"reference to the file", [&] { return localfs()->ref(at("kept.txt")).open_write(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      // Declared in a scope of its own, so that the destructor runs before the checks below and
      // stands for an interrupted download. The bytes written so far sit in a temporary file,
      // which has to go away together with the stream.
      StreamPtr stream = c.open();
      EXPECT_TRUE(stream->caps().has("replace-on-close"));
      stream->write("partial");
      EXPECT_EQ(read_file(at("kept.txt")), "old content") << "nothing replaced before the end";
    }  // destroyed without close: an aborted download
    EXPECT_EQ(read_file(at("kept.txt")), "old content");
    EXPECT_EQ(paths_of(base->items()), std::set<std::string>{at("kept.txt")})
        << "the temporary file is gone";
  }
  put(localfs()->lookup(at("kept.txt"))->open_write(), "new content");
  EXPECT_EQ(read_file(at("kept.txt")), "new content");
  // The mask leaves the nine permission bits; 0640 is read and write for the owner and read for
  // the group, as set with chmod above.
  EXPECT_EQ(stdfs::status(at("kept.txt")).permissions() & stdfs::perms::all,
            stdfs::perms::owner_read | stdfs::perms::owner_write | stdfs::perms::group_read)
      << "the replaced file's permissions are kept";

  { base->open_create("fresh.txt")->write("partial"); }
  EXPECT_FALSE(stdfs::exists(at("fresh.txt"))) << "a new file appears only when complete";
  put(base->open_create("fresh.txt"), "whole");
  EXPECT_EQ(read_file(at("fresh.txt")), "whole");
  EXPECT_EQ(paths_of(base->items()), (std::set<std::string>{at("kept.txt"), at("fresh.txt")}));
}

// A file read from the disk tells its time and permission bits; new content given attributes
// takes them when it replaces the file (after its last write, so the time stays), and never a
// set-user-ID, set-group-ID or sticky bit. Without them it keeps what it had.
TEST_F(PosixDiskTest, AttributesAreToldByReadsAndTakenByReplacingContent) {
  write_file(at("source.sh"), "#!/bin/sh\n");
  ::chmod(at("source.sh").c_str(), 04751);
  const struct timespec times[2] = {{1500000000, 123456789}, {1500000000, 123456789}};
  ASSERT_EQ(::utimensat(AT_FDCWD, at("source.sh").c_str(), times, 0), 0);
  const auto told = localfs()->lookup(at("source.sh"))->open_read()->file_attributes();
  ASSERT_TRUE(told);
  // A read reports the mode in full, set-user-ID bit included; dropping that bit is left to the
  // writing side, which turns 04751 into 0751 below.
  EXPECT_EQ(told->mode, 04751u);
  EXPECT_EQ(told->mtime_ns, 1500000000123456789);

  // A time alone leaves the mode at the 0640 of the old file, and a mode alone leaves the time of
  // the write. The time before 1970 is 86400 seconds back plus 1 nanosecond forward, so it has to
  // be split into -86400 and 1; a division that cuts towards zero would give -86399 and a negative
  // nanosecond part, which the system does not take.
  const struct {
    const char* name;
    iterstreams::FileAttributes given;
    unsigned mode;
    std::int64_t mtime_ns;  // 0: not set, about now
  } cases[] = {
      {"both", {1500000000123456789, 04751}, 0751, 1500000000123456789},
      {"a time before 1970", {-86399999999999, 0600}, 0600, -86399999999999},
      {"time only", {42000000001, std::nullopt}, 0640, 42000000001},
      {"mode only", {std::nullopt, 0700}, 0700, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(at("copy.sh"), "old");
    ::chmod(at("copy.sh").c_str(), 0640);
    StreamPtr out = localfs()->lookup(at("copy.sh"))->open_write();
    out->keep_attributes(c.given);
    out->write("#!/bin/sh\n");
    out->close();
    struct stat st {};
    ASSERT_EQ(::stat(at("copy.sh").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.mode);
    const std::int64_t mtime_ns = st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
    if (c.mtime_ns) {
      EXPECT_EQ(mtime_ns, c.mtime_ns);
    } else {
      // No exact value is known when only the mode is given; being later than the source file's
      // time is enough to show a fresh one.
      EXPECT_GT(mtime_ns, 1500000000123456789) << "the time of the write";
    }
    EXPECT_EQ(read_file(at("copy.sh")), "#!/bin/sh\n");
  }
  EXPECT_FALSE(localfs()->lookup(at("copy.sh"))->open_write()->file_attributes())
      << "only reads tell";
}

// A backup rule's own folder may be a link to a folder (a linked ~/Documents); the user named it,
// so lookup_followed() follows it where lookup() and listings don't.
TEST_F(PosixDiskLinksTest, LookupFollowedFollowsALinkAtTheLastSegmentOnly) {
  ItemPtr linked = localfs()->lookup_followed(at("folder_link/"));
  EXPECT_TRUE(linked->is_folder());
  EXPECT_EQ(linked->path(), at("folder_link/")) << "the path the user gave";
  // Children are named below the link's path and not below sub, so later lookups by these paths
  // keep the name the user gave.
  EXPECT_EQ(paths_of(linked->items()), std::set<std::string>{at("folder_link/inner.txt")});
  EXPECT_EQ(localfs()->lookup_followed(at("folder_link"))->path(), at("folder_link/"));
  EXPECT_EQ(localfs()->lookup_followed(at("sub/"))->path(), at("sub/"));
  EXPECT_TRUE(localfs()->lookup_followed(at("file_link"))->is_file());
  EXPECT_THROW(localfs()->lookup(at("folder_link/")), NotFoundError);
  for (const char* refused : {"dangling", "loop_a", "fifo", "missing/"}) {
    SCOPED_TRACE(refused);
    EXPECT_THROW(localfs()->lookup_followed(at(refused)), NotFoundError);
  }
}

TEST_F(PosixDiskTest, ReferencesThroughTheDisk) {
  FileRef base = localfs()->ref(dir_);
  FileRef nested = base.join("a/b/c/");
  // mkdir() makes the missing folders a and a/b on the way and returns the item of the last one.
  ItemPtr made = nested.mkdir();
  EXPECT_EQ(made->path(), at("a/b/c/"));
  EXPECT_TRUE(stdfs::is_directory(at("a/b/c")));
  EXPECT_TRUE(nested.exists());

  FileRef file = nested.join("new.txt");
  // A reference may name a file that is not there yet. open_write() then creates it in the parent
  // folder but does not make that folder, which is why the last check, with a missing parent, ends
  // in NotFoundError.
  EXPECT_FALSE(file.exists());
  put(file.open_write(), "made through the parent");
  EXPECT_EQ(read_all(file.open_read()), "made through the parent");
  file.open_append()->write("!");
  EXPECT_EQ(read_file(at("a/b/c/new.txt")), "made through the parent!");

  // relative() gives the path below base without a leading separator, the form that join() takes.
  EXPECT_EQ(file.relative(base), "a/b/c/new.txt");
  EXPECT_EQ(file.upref()->path(), at("a/b/c/"));
  EXPECT_EQ(nested.mkdir(true)->path(), at("a/b/c/"));  // already there
  // Joined parts are checked like whole paths: ".." is refused and not resolved.
  EXPECT_THROW(base.join("a/../x"), ValueError);
  EXPECT_THROW(base.join("missing/x.txt").open_write(), NotFoundError);  // parent must exist
}

}  // namespace
}  // namespace vesk::fs
