// The local disk as a file system: backup sources, downloads and restores, and the folder trees of
// the job editor and the navigation panel all reach the disk through localfs().
//
// Paths are absolute, "/"-separated UTF-8 (or whatever bytes the disk holds); the root is the
// folder "/" and its items are the entries of "/". A folder's path ends with "/", a file's does
// not. normpath() refuses rather than repairs: a path must start with "/", hold no NUL byte and
// have no empty, "." or ".." segment ("/a//b" and "/a/../b" are refused), so that a path names
// exactly one place and two spellings of a place can't slip past a containment check.
//
// What the disk shows:
// - Regular files and folders, with their size and last-change time read from the system.
// - Listings (items()) show nothing else. Symbolic links are left out whatever they point to, so
//   a walk over the tree never leaves the tree it started in: a link to a folder would lead into
//   another tree (or round in a cycle), a link to a file would upload a file from elsewhere. A
//   file that is swapped for a link after it was listed is not followed either: reading a listed
//   file refuses a link at its name. What a listing left out, and why, the folder keeps until its
//   next listing (PosixFolder::left_out(), left_out_of()); the disk itself logs it at debug level.
// - An explicit lookup of a symbolic link to a regular file shows that file: size and time are the
//   target's, reading reads the target (the user named the link himself). Writing through it is
//   refused (see below); remove() removes the link, not the target.
// - A symbolic link to a folder can't be looked up (NotFoundError), except through
//   lookup_followed(), which serves places the user named, such as a backup rule's source folder.
//   So a recursive remove() never deletes through a link. Links in the middle of a path the caller
//   names are resolved by the system as usual (a home folder reached through a linked /home still
//   works); only the last segment is examined.
// - Dangling links (and links whose target can't be read, loops among them) are left out of
//   listings; looking one up fails with NotFoundError.
// - FIFOs, sockets and device nodes are left out of listings and can't be looked up: opening a
//   FIFO for reading would wait for a writer forever and stall a backup run.
//
// Writing never follows a symbolic link at the name being written: open_create and open_write
// refuse a link at the name, open_append opens with O_NOFOLLOW, so a link planted at the name
// (dangling or not) makes the open fail instead of sending the bytes elsewhere. open_create and
// open_write replace the file only when the stream is closed (replacing_file.h): a download that
// fails half-way leaves the old file, or no file, never a truncated one. Names given to open_create
// and create_folder come from outside during a restore (bucket keys), so a name that could leave
// the folder (empty, ".",
// "..", holding "/" or NUL) is refused with ValueError before the disk is touched.
//
// POSIX has no sharing violations: a file held open (even for writing) by another program can
// still be read and its attributes read. Nor do long paths need a special form or prefix: the
// system takes them as they are, up to its own limits (ENAMETOOLONG surfaces as an IOError).
//
// Errors: lookup turns any failure into NotFoundError; containment answers false only for a
// missing path and lets other failures (permission denied) propagate; a failed listing or refresh
// raises DiskError; opening, creating and deleting raise the system's own IOError/NotFoundError.
//
// Thread-safety: the file system holds no state besides its root item, and an item's attribute
// record is guarded by the item's own lock, so both may be used from several threads. Streams
// are not safe for concurrent use. Nothing locks the disk itself: calls go straight to the system.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/env.h"
#include "vesk/errors.h"
#include "vesk/fs/base.h"

namespace vesk::fs {

// A failed listing or attribute read: errno `code()`, the system's message `umsg()` (trailing
// white space removed) and the `path()` concerned. Text form "%s (%s)" (message, path).
class DiskError : public IOError {
 public:
  DiskError(int code, std::string path);

  const std::string& umsg() const { return umsg_; }
  const std::string& path() const { return path_; }

  static const TypeInfo& static_type();
  const TypeInfo& type() const override { return static_type(); }

 private:
  DiskError(int code, std::string umsg, std::string path);

  std::string umsg_;
  std::string path_;
};

class PosixFolder;

// An entry of a folder that a listing left out, and why.
struct LeftOut {
  enum class Reason {
    kLink,        // a symbolic link to a file or a folder: not followed
    kBrokenLink,  // a symbolic link whose target is missing or can't be read (a loop, say)
    kSpecial,     // a FIFO, socket or device node
  };
  std::string path;  // the entry's path, without a trailing "/"
  Reason reason;
  std::string why;  // for people: "symbolic link, not followed", "dangling symbolic link (No such
                    // file or directory)", "neither a file nor a folder"
};

// What the last listing of `folder` left out: PosixFolder::left_out() for a folder of the disk,
// nothing for any other item (other stores leave nothing out).
std::vector<LeftOut> left_out_of(const ItemBase& folder);

class PosixFilesystem : public FilesystemBase {
 public:
  // A file system with its root folder "/"; localfs() is the one the program uses.
  static std::shared_ptr<PosixFilesystem> create();

  // ValueError "Path should start with '/' (%r)", "Invalid path: %r" (NUL byte) or "Invalid path
  // segment: %r (%s)" (segment, path); otherwise the path unchanged.
  std::string normpath(const std::string& path) const override;
  ItemPtr root() override;
  // "/" is the root. NotFoundError "%s: %s" (system message, path) for a missing or unreadable
  // path, "It's a file, not a folder as the path suggests" for a folder path naming a file, and
  // NotFoundError for what the disk doesn't show (see the top of this file).
  ItemPtr lookup(const std::string& path) override;
  // As lookup(), but a symbolic link at the last segment is followed: the item is the link's
  // target, under the link's path (listing it lists the target's entries). Links inside what it
  // lists are treated as everywhere else.
  ItemPtr lookup_followed(const std::string& path) override;
  // True for the root and for what lookup finds; false for a missing path (or missing parent)
  // and for what lookup refuses; permission denied and other system errors propagate.
  bool contains(const std::string& path) override;
  std::string repr() const override { return "<PosixFilesystem()>"; }

  // Use create(); public for make_shared.
  PosixFilesystem() = default;

 private:
  std::shared_ptr<PosixFolder> root_;
};

// The disk's file system, created at first use and never destroyed (items and references made
// from it stay valid while static destructors run).
const std::shared_ptr<PosixFilesystem>& localfs();

// What the items of the disk have in common: the attribute record (size and time of last change)
// read at construction and again by refresh().
class PosixItemBase : public ItemBase {
 public:
  // Last change in whole seconds (fractions dropped), in the local zone. When the record could
  // not be read at construction it is read now (DiskError on failure).
  tz::DateTime modified() override;
  // Re-reads the record; DiskError on failure (the previous record is kept).
  void refresh() override;
  // The record as read at construction (by the listing that made the item) or by the last
  // refresh(); read now when there is none yet (DiskError on failure).
  platform::FileInfo info();

 protected:
  // `info` is the record when the caller has it (links already resolved); otherwise it is read
  // now and a failure is ignored.
  PosixItemBase(const FsPtr& fs, std::string path, std::optional<platform::FileInfo> info);
  // The path without its trailing "/", the form every system call gets.
  std::string bare_path() const;

 private:
  mutable std::mutex mutex_;
  std::optional<platform::FileInfo> info_;
};

class PosixFile : public PosixItemBase {
 public:
  // `through_link`: the item was looked up by a name that is a symbolic link (reading follows it);
  // otherwise reading refuses a link at the name.
  PosixFile(const FsPtr& fs, std::string path, std::optional<platform::FileInfo> info = {},
            bool through_link = false);

  bool is_folder() const override { return false; }
  std::int64_t size() override;
  StreamPtr open_read(const OpenOptions& options = {}) override;
  // open_write: new content that replaces the file when the stream is closed (keeping the file's
  // permissions); open_append: appends in place. Both create the file again if it vanished, and
  // refuse a symbolic link.
  StreamPtr open_write(const OpenOptions& options = {}) override;
  StreamPtr open_append(const OpenOptions& options = {}) override;
  // Unlinks the file (a link itself, never its target).
  void remove() override;

 protected:
  const char* class_name() const override { return "PosixFile"; }

 private:
  bool through_link_;
};

class PosixFolder : public PosixItemBase {
 public:
  // `path` ends with "/".
  PosixFolder(const FsPtr& fs, std::string path, std::optional<platform::FileInfo> info = {});

  bool is_folder() const override { return true; }
  // The entries the disk shows (see the top of this file), never "." or "..". DiskError when the
  // folder can't be listed or its entries can't be examined.
  std::vector<ItemPtr> items() override;
  // The entries the last completed items() call on this object left out, in listing order; empty
  // before the first. A caller that walks a tree (the backup run) lists each folder object once
  // and reads this right after; two threads listing the same object at once see either listing.
  std::vector<LeftOut> left_out() const;
  // The entry named exactly `name` (names are case-sensitive here); NotFoundError otherwise.
  ItemPtr child(const std::string& name) override;
  // Opens new content for the file `name` in this folder, which appears under the name (or
  // replaces what stands there) when the stream is closed.
  StreamPtr open_create(const std::string& name, const OpenOptions& options = {}) override;
  ItemPtr create_folder(const std::string& name) override;
  // Removes the folder, which must be empty. The root refuses with RuntimeError "Impossible to
  // delete an entire drive", and so does remove() before it touches any child.
  void delete_empty() override;
  void remove() override;

 protected:
  const char* class_name() const override { return "PosixFolder"; }

 private:
  bool is_root() const { return path() == "/"; }
  // The child path for an entry name from outside; ValueError "Invalid file name: %r".
  std::string child_path(const std::string& name) const;

  mutable std::mutex left_out_mutex_;
  std::vector<LeftOut> left_out_;
};

}  // namespace vesk::fs
