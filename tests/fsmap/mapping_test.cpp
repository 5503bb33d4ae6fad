// The source tree and the target index of a job, over real folders and a real file database.
#include <gtest/gtest.h>

#include "fsmap/job_fixture.h"
#include "vesk/errors.h"
#include "vesk/format.h"

namespace fsmap::testing {
namespace {

using Lines = std::set<std::string>;

// One setup for both sides: the rules build the source tree over the local files, and the target
// index is then built over the stored ones. Paths in local and stored are relative, while the
// expected lines start with "/". A trailing slash makes an empty folder.
struct MappingCase {
  const char* name;
  std::vector<std::string> local;
  std::vector<RuleSpec> rules;
  std::vector<std::string> excluded;  // relative local folders
  std::vector<std::string> stored;
  // A set, so the order of a listing doesn't matter. Each line is a target path, then "<-" and the
  // local path behind it, "virtual" for a folder that only leads to a rule's target, or "missing"
  // for a rule whose source is no folder.
  Lines source;              // when source_error is empty
  std::string source_error;  // the ConsistencyError the source walk raises ("$T": local folder)
  Lines target;
};

// The %s takes the inner rule's source, while "$T" stays until local_text() puts the local folder
// in: "C/" gives '$T/C/'. The rest is fixed, so it suits only rows that map A/ to /PC1/A and an
// inner source to /PC1/A/B.
const char* const kCoveredByOuter =
    "Rule targets location covered by another include: {'source_path': '$T/%s', 'target_path': "
    "'/PC1/A/B', 'exclude_masks': []}, covered by {'source_path': '$T/A/', 'target_path': "
    "'/PC1/A', 'exclude_masks': []}; path='/PC1/A/B/'";

std::string covered_by_outer(const char* inner_source) {
  return vesk::format(kCoveredByOuter, inner_source);
}

// In the first row no rule targets /PC1/, /PC2/ or /PC2/docs/, so the source shows them as
// virtual. The target holds old.txt, which has no local file, and lacks A/empty/, which has no
// stored copy: each side lists what it has itself, filtered by the same rules. A rule onto "/"
// needs no virtual folder, and the root gets no line.
const MappingCase kCases[] = {
    {"rules map local folders onto their targets",
     {"A/x.txt", "A/sub/y.txt", "A/empty/", "D/d.txt"},
     {{"A/", "/PC1/A"}, {"D/", "/PC2/docs/D"}},
     {},
     {"PC1/A/x.txt", "PC1/A/sub/y.txt", "PC1/A/old.txt", "PC2/docs/D/d.txt"},
     {"/PC1/ virtual", "/PC1/A/ <- A/", "/PC1/A/x.txt <- A/x.txt", "/PC1/A/sub/ <- A/sub/",
      "/PC1/A/sub/y.txt <- A/sub/y.txt", "/PC1/A/empty/ <- A/empty/", "/PC2/ virtual",
      "/PC2/docs/ virtual", "/PC2/docs/D/ <- D/", "/PC2/docs/D/d.txt <- D/d.txt"},
     "",
     {"/PC1/", "/PC1/A/", "/PC1/A/x.txt", "/PC1/A/sub/", "/PC1/A/sub/y.txt", "/PC1/A/old.txt",
      "/PC2/", "/PC2/docs/", "/PC2/docs/D/", "/PC2/docs/D/d.txt"}},

    {"a rule may target the root",
     {"A/x.txt", "A/sub/y.txt"},
     {{"A/", "/"}},
     {},
     {"x.txt", "old.txt", "sub/y.txt"},
     {"/x.txt <- A/x.txt", "/sub/ <- A/sub/", "/sub/y.txt <- A/sub/y.txt"},
     "",
     {"/x.txt", "/old.txt", "/sub/", "/sub/y.txt"}},

    {"an inner rule over the folder the outer rule maps there takes it over, with its masks",
     {"A/a.doc", "A/a.log", "A/B/b.doc", "A/B/b.log"},
     {{"A/", "/PC1/A", {"*.DOC"}}, {"A/B/", "/PC1/A/B", {"*.LOG"}}},
     {},
     {"PC1/A/a.doc", "PC1/A/a.log", "PC1/A/B/b.doc", "PC1/A/B/b.log"},
     {"/PC1/ virtual", "/PC1/A/ <- A/", "/PC1/A/a.log <- A/a.log", "/PC1/A/B/ <- A/B/",
      "/PC1/A/B/b.doc <- A/B/b.doc"},
     "",
     {"/PC1/", "/PC1/A/", "/PC1/A/a.log", "/PC1/A/B/", "/PC1/A/B/b.doc"}},

    {"an inner rule from elsewhere where the outer folder has that child fails",
     {"A/B/x.txt", "C/c.txt"},
     {{"A/", "/PC1/A"}, {"C/", "/PC1/A/B"}},
     {},
     {"PC1/A/B/c.txt"},
     {},
     covered_by_outer("C/"),
     {"/PC1/", "/PC1/A/", "/PC1/A/B/", "/PC1/A/B/c.txt"}},

    {"an inner rule from elsewhere fills its place when the outer folder has no such child",
     {"A/x.txt", "C/c.txt"},
     {{"A/", "/PC1/A"}, {"C/", "/PC1/A/B"}},
     {},
     {"PC1/A/B/c.txt"},
     {"/PC1/ virtual", "/PC1/A/ <- A/", "/PC1/A/x.txt <- A/x.txt", "/PC1/A/B/ <- C/",
      "/PC1/A/B/c.txt <- C/c.txt"},
     "",
     {"/PC1/", "/PC1/A/", "/PC1/A/B/", "/PC1/A/B/c.txt"}},

    // Local names are case-sensitive: the rule names A/b/, so the local A/B/ is another folder
    // (taking one for the other would back b up twice and B never).
    {"an inner rule whose source differs from the local child in case only fails",
     {"A/B/upper.txt", "A/b/lower.txt"},
     {{"A/", "/PC1/A"}, {"A/b/", "/PC1/A/B"}},
     {},
     {},
     {},
     covered_by_outer("A/b/"),
     {}},

    {"globally excluded names are left out at any depth, on both sides",
     {"A/Temp/t.txt", "A/sub/temp/t.txt", "A/sub/TEMP/t.txt", "A/tmp", "A/.cache/c",
      "A/lost+found/", "A/.Trash-1000/f", "A/$RECYCLE.BIN/f", "A/keep.txt", "A/Temporary/k.txt"},
     {{"A/", "/PC1/A"}},
     {},
     {"PC1/A/Temp/t.txt", "PC1/A/sub/TEMP/t.txt", "PC1/A/keep.txt", "PC1/A/tmp"},
     {"/PC1/ virtual", "/PC1/A/ <- A/", "/PC1/A/sub/ <- A/sub/", "/PC1/A/keep.txt <- A/keep.txt",
      "/PC1/A/Temporary/ <- A/Temporary/", "/PC1/A/Temporary/k.txt <- A/Temporary/k.txt"},
     "",
     {"/PC1/", "/PC1/A/", "/PC1/A/sub/", "/PC1/A/keep.txt"}},

    {"masks leave names out in every subfolder, on both sides",
     {"A/a.tmp", "A/deep/er/B.Tmp", "A/deep/c.txt", "A/x.tmpl"},
     {{"A/", "/PC1/A", {"*.TMP"}}},
     {},
     {"PC1/A/a.tmp", "PC1/A/deep/er/B.Tmp", "PC1/A/deep/c.txt"},
     {"/PC1/ virtual", "/PC1/A/ <- A/", "/PC1/A/deep/ <- A/deep/",
      "/PC1/A/deep/c.txt <- A/deep/c.txt", "/PC1/A/deep/er/ <- A/deep/er/",
      "/PC1/A/x.tmpl <- A/x.tmpl"},
     "",
     {"/PC1/", "/PC1/A/", "/PC1/A/deep/", "/PC1/A/deep/c.txt", "/PC1/A/deep/er/"}},

    // The target differs from the local layout, so the store side must map back to find A/skip/.
    {"an excluded folder is left out on both sides, a namesake elsewhere is not",
     {"A/skip/s.txt", "A/keep/k.txt", "A/keep/skip/n.txt"},
     {{"A/", "/PC1/Docs"}},
     {"A/skip/"},
     {"PC1/Docs/skip/s.txt", "PC1/Docs/keep/k.txt", "PC1/Docs/keep/skip/n.txt"},
     {"/PC1/ virtual", "/PC1/Docs/ <- A/", "/PC1/Docs/keep/ <- A/keep/",
      "/PC1/Docs/keep/k.txt <- A/keep/k.txt", "/PC1/Docs/keep/skip/ <- A/keep/skip/",
      "/PC1/Docs/keep/skip/n.txt <- A/keep/skip/n.txt"},
     "",
     {"/PC1/", "/PC1/Docs/", "/PC1/Docs/keep/", "/PC1/Docs/keep/k.txt", "/PC1/Docs/keep/skip/",
      "/PC1/Docs/keep/skip/n.txt"}},

    {"stored items outside every rule target never take part",
     {"A/x.txt"},
     {{"A/", "/PC1/A"}},
     {},
     {"Other/o.txt", "PC1/stray.txt", "PC1/B/b.txt", "PC1/A/x.txt"},
     {"/PC1/ virtual", "/PC1/A/ <- A/", "/PC1/A/x.txt <- A/x.txt"},
     "",
     {"/PC1/", "/PC1/A/", "/PC1/A/x.txt"}},

    // B belongs to the outer rule locally, but in the store /PC1/A/B/ sits on a node without a
    // rule, so only C takes part there: the stored X is never compared (nor deleted).
    {"nested targets: the way to the inner target",
     {"A/a.txt", "A/B/X", "A/B/C/c.txt"},
     {{"A/", "/PC1/A"}, {"A/B/C/", "/PC1/A/B/C"}},
     {},
     {"PC1/A/a.txt", "PC1/A/B/X", "PC1/A/B/C/c.txt"},
     {"/PC1/ virtual", "/PC1/A/ <- A/", "/PC1/A/a.txt <- A/a.txt", "/PC1/A/B/ <- A/B/",
      "/PC1/A/B/X <- A/B/X", "/PC1/A/B/C/ <- A/B/C/", "/PC1/A/B/C/c.txt <- A/B/C/c.txt"},
     "",
     {"/PC1/", "/PC1/A/", "/PC1/A/a.txt", "/PC1/A/B/", "/PC1/A/B/C/", "/PC1/A/B/C/c.txt"}},

    {"a folder left out by the outer rule's masks still leads to the inner target",
     {"A/B/other.txt", "C/c.txt"},
     {{"A/", "/PC1/A", {"B"}}, {"C/", "/PC1/A/B/C"}},
     {},
     {"PC1/A/B/other.txt", "PC1/A/B/C/c.txt"},
     {"/PC1/ virtual", "/PC1/A/ <- A/", "/PC1/A/B/ virtual", "/PC1/A/B/C/ <- C/",
      "/PC1/A/B/C/c.txt <- C/c.txt"},
     "",
     {"/PC1/", "/PC1/A/", "/PC1/A/B/", "/PC1/A/B/C/", "/PC1/A/B/C/c.txt"}},

    {"an excluded folder still leads to the inner target",
     {"A/B/other.txt", "C/c.txt"},
     {{"A/", "/PC1/A"}, {"C/", "/PC1/A/B/C"}},
     {"A/B/"},
     {"PC1/A/B/other.txt", "PC1/A/B/C/c.txt"},
     {"/PC1/ virtual", "/PC1/A/ <- A/", "/PC1/A/B/ virtual", "/PC1/A/B/C/ <- C/",
      "/PC1/A/B/C/c.txt <- C/c.txt"},
     "",
     {"/PC1/", "/PC1/A/", "/PC1/A/B/", "/PC1/A/B/C/", "/PC1/A/B/C/c.txt"}},

    {"a local file where another rule needs a virtual folder fails",
     {"A/B", "C/c.txt"},
     {{"A/", "/PC1/A"}, {"C/", "/PC1/A/B/C"}},
     {},
     {},
     {},
     "File masks virtual folder requred by another include rule: "
     "<PosixFile(<PosixFilesystem()>, '$T/A/B')> '/PC1/A/B/'",
     {}},

    // Stored copies of a vanished source stay in the target index; the backup run keeps them
    // because the source folder's listing fails.
    {"a rule whose source folder is gone, or is a file",
     {"A/x.txt", "f.txt"},
     {{"A/", "/PC1/A"}, {"Gone/", "/PC1/Gone"}, {"f.txt", "/PC1/F"}},
     {},
     {"PC1/Gone/g.txt"},
     {"/PC1/ virtual", "/PC1/A/ <- A/", "/PC1/A/x.txt <- A/x.txt", "/PC1/Gone/ missing",
      "/PC1/F/ missing"},
     "",
     {"/PC1/", "/PC1/Gone/", "/PC1/Gone/g.txt"}},
};

class MappingTest : public JobFixture {};

// The source tree is walked first, then the target index built from it. The rows share one
// fixture, so whatever a row leaves behind would turn up in the results of the next.
TEST_F(MappingTest, SourceTreeAndTargetIndexFollowTheRules) {
  for (const MappingCase& c : kCases) {
    SCOPED_TRACE(c.name);
    // Each case in a fresh local folder and database.
    std::filesystem::remove_all(local());
    // remove_all() took the folder itself along with its contents, so it has to exist again before
    // files are made in it.
    std::filesystem::create_directory(local());
    // Without this, one row's stored files would still be in the next row's target index.
    for (const filedb::DbItemPtr& item : top_->items()) item->remove();

    make_local(c.local);
    make_stored(c.stored);
    // Building the tree has to succeed in the failing rows too. Their conflicts depend on what the
    // local folders contain, so they come up only when the walk lists them.
    auto source = source_tree(c.rules, c.excluded);
    if (c.source_error.empty()) {
      EXPECT_EQ(walk(source->root()), c.source);
    } else {
      try {
        walk(source->root());
        // Reached only if the walk returned normally. ADD_FAILURE() records that and goes on, so
        // the target side of the row is still checked.
        ADD_FAILURE() << "no error";
      } catch (const vesk::ConsistencyError& e) {
        EXPECT_EQ(e.message(), local_text(c.source_error));
      }
    }
    // The index works on the stored items, so it can be walked even after the source walk has
    // thrown. The row with C/ aimed at /PC1/A/B relies on this: its source fails, yet four target
    // lines are expected.
    EXPECT_EQ(walk(target_index(*source)->root()), c.target);
  }
}

// Two rules for one target are refused by source_tree() itself, before anything is walked.
// "/PC1/X" and "/PC1/X/" count as the same target, and different masks don't set the rules apart.
TEST_F(MappingTest, DuplicateTargetsFailWhenTheTreeIsBuilt) {
  make_local({"A/", "B/"});
  try {
    source_tree({{"A/", "/PC1/X"}, {"B/", "/PC1/X/", {"*.TMP"}}});
    ADD_FAILURE() << "no error";
  } catch (const vesk::ConsistencyError& e) {
    // The message repeats both rules in their given order and as they were written, so the second
    // keeps the slash that the comparison ignored.
    EXPECT_EQ(e.message(), local_text("Duplicate rule targets: {'source_path': '$T/A/', "
                                      "'target_path': '/PC1/X', 'exclude_masks': []}, "
                                      "{'source_path': '$T/B/', 'target_path': '/PC1/X/', "
                                      "'exclude_masks': ['*.TMP']}"));
  }
}

TEST_F(MappingTest, MissingSourceFolderFailsOnlyItsOwnListing) {
  auto source = source_tree({{"Gone/", "/PC1/Gone"}});
  vesk::fs::ItemPtr missing = source->lookup("/PC1/Gone/");
  ASSERT_TRUE(std::dynamic_pointer_cast<MissingFolder>(missing));
  try {
    // Returning an empty list here would look the same as a source whose files had all been
    // deleted, so the listing has to throw.
    missing->items();
    ADD_FAILURE() << "no error";
  } catch (const vesk::IOError& e) {
    EXPECT_EQ(e.message(), local_text("Source folder is missing: $T/Gone/"));
  }
  // A path below the missing folder is answered with false; the listing's IOError doesn't come out
  // of contains().
  EXPECT_FALSE(source->contains("/PC1/Gone/x.txt"));
}

// The source tree's files are the local files: read through it, never written through it.
TEST_F(MappingTest, SourceFilesAreTheLocalFiles) {
  make_local({"A/sub/x.txt"});
  auto source = source_tree({{"A/", "/PC1/Docs"}});

  vesk::fs::ItemPtr file = source->lookup("/PC1/Docs/sub/x.txt");
  vesk::fs::ItemPtr local_file = vesk::fs::localfs()->lookup(local() + "/A/sub/x.txt");
  // make_local() writes a file's own name as its contents, and "x.txt" is five bytes.
  EXPECT_EQ(file->size(), 5);
  EXPECT_EQ(file->modified(), local_file->modified());
  EXPECT_EQ(file->open_read()->read(), "x.txt");
  // The parent is named by the tree's own path, under the rule's target, and not by the local
  // folder A/sub/.
  EXPECT_EQ(file->parent()->path(), "/PC1/Docs/sub/");
  // Writing, removing and creating are each refused, the last one on a folder, since a file has no
  // children to create.
  EXPECT_THROW(file->open_write(), vesk::NotImplementedError);
  EXPECT_THROW(file->remove(), vesk::NotImplementedError);
  EXPECT_THROW(source->lookup("/PC1/Docs/sub/")->create_folder("new"), vesk::NotImplementedError);
}

// A rule's own folder may be a link and is followed; links inside it lead out of the tree and are
// left out, to a file or to a folder. The backup run learns what was left out from the local
// folder behind the source folder it listed.
TEST_F(MappingTest, LinksInsideARuleFolderAreLeftOutAndTheLocalFolderSaysWhich) {
  // Outside/ is covered by no rule, so its contents can turn up in the tree only if a link is
  // followed.
  make_local({"A/x.txt", "Outside/secret.txt", "Outside/sub/"});
  // Linked and A are the same folder, so the two links put into A/ below are met when the rule
  // lists Linked/.
  std::filesystem::create_directory_symlink(local() + "/A", local() + "/Linked");
  std::filesystem::create_symlink(local() + "/Outside/secret.txt", local() + "/A/file_link");
  std::filesystem::create_directory_symlink(local() + "/Outside/sub", local() + "/A/folder_link");
  auto source = source_tree({{"Linked/", "/PC1/Docs"}});

  EXPECT_EQ(walk(source->root()), (std::set<std::string>{"/PC1/ virtual", "/PC1/Docs/ <- Linked/",
                                                         "/PC1/Docs/x.txt <- Linked/x.txt"}));

  vesk::fs::ItemPtr docs = source->lookup("/PC1/Docs/");
  // The source folder wraps the local one, which item() gives. This is a plain pointer into docs,
  // so docs has to stay alive while it is used.
  auto* backup = dynamic_cast<BackupSourceItem*>(docs.get());
  ASSERT_TRUE(backup);
  // Called for the listing alone: left_out_of() below asks the local folder what was skipped.
  docs->items();
  std::set<std::string> left_out;
  for (const vesk::fs::LeftOut& entry : vesk::fs::left_out_of(*backup->item())) {
    EXPECT_EQ(entry.reason, vesk::fs::LeftOut::Reason::kLink) << entry.path;
    left_out.insert(entry.path);
  }
  // These are the paths of the links themselves, named through Linked/ as the rule does, and not
  // the places they lead to.
  EXPECT_EQ(left_out, (std::set<std::string>{local() + "/Linked/file_link",
                                             local() + "/Linked/folder_link"}));
}

}  // namespace
}  // namespace fsmap::testing
