/*
 * Exercises the file-backed stream against real files in a scratch folder, and the in-memory
 * stream that is meant to behave the same way. The tests cover which operations an open mode
 * allows, when the descriptor is given back, and how position and size move independently of each
 * other. A small fake file stands in where a test needs a particular descriptor number.
 */
#include "vesk/iterstreams/file_stream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

#include "vesk/errors.h"
#include "vesk/iterstreams/bytes_stream.h"
#include "support/fake_env.h"

namespace vesk::iterstreams {
namespace {

using testing_support::ScratchDir;

// Creation follows the write flag, so a writable open makes a missing file, while a test that
// opens for reading has to create the file first.
platform::OpenOptions mode(bool read, bool write) {
  platform::OpenOptions options;
  options.read = read;
  options.write = write;
  options.create = write;
  return options;
}

// A file that claims a chosen descriptor number, to check the standard descriptors.
class NumberedFile : public platform::File {
 public:
  // The number is merely reported and never passed to the system, so claiming 0, 1 or 2 does not
  // touch the real standard streams of the test process.
  explicit NumberedFile(int fd) : fd_(fd) {}
  size_t read(char*, size_t) override { return 0; }
  void write(std::string_view) override {}
  std::int64_t seek(std::int64_t, Whence) override { return 0; }
  std::int64_t tell() override { return 0; }
  void truncate(std::int64_t) override {}
  void sync() override {}
  void close() override { closed_ = true; }
  bool closed() const override { return closed_; }
  int fd() const override { return fd_; }

 private:
  int fd_;
  bool closed_ = false;
};

TEST(FileStream, CapabilitiesFollowDescriptorAndOpenMode) {
  ScratchDir dir;
  const std::string path = dir.path() + "/f";
  std::ofstream(path) << "data";
  struct Case {
    bool read, write;
  };
  for (const Case c : {Case{true, false}, Case{false, true}, Case{true, true}}) {
    SCOPED_TRACE(testing::Message() << "read=" << c.read << " write=" << c.write);
    auto stream = FileStream::open(path, mode(c.read, c.write));
    EXPECT_EQ(stream->caps().has("read"), c.read);
    EXPECT_EQ(stream->caps().has("write"), c.write);
    EXPECT_TRUE(stream->caps().has("seek"));
  }
  for (int fd : {0, 1, 2, 3}) {
    SCOPED_TRACE(fd);
    FileStream stream(std::make_unique<NumberedFile>(fd), true, true);
    // The fake's seek would succeed for each of these numbers, so the missing capability for 0 to
    // 2 is decided by the number alone.
    EXPECT_EQ(stream.caps().has("seek"), fd > 2);
  }
}

TEST(FileStream, OperationsOutsideTheModeFail) {
  ScratchDir dir;
  const std::string path = dir.path() + "/f";
  std::ofstream(path) << "data";
  auto read_only = FileStream::open(path, mode(true, false));
  EXPECT_THROW(read_only->write("x"), IOError);
  EXPECT_THROW(read_only->truncate(0), IOError);
  EXPECT_EQ(read_only->read(), "data");

  platform::OpenOptions append = mode(false, true);
  append.append = true;
  auto write_only = FileStream::open(path, append);
  EXPECT_THROW(write_only->read(), IOError);
  write_only->write("more");
  write_only->close();
  // The earlier read left this stream at the end of the old content. Going back to the start shows
  // that the append added to "data" instead of replacing it.
  read_only->seek(0);
  EXPECT_EQ(read_only->read(), "datamore");
}

TEST(FileStream, ClosingReleasesTheDescriptor) {
  ScratchDir dir;
  auto stream = FileStream::open(dir.path() + "/f", mode(true, true));
  const int fd = stream->fd();
  stream->close();
  stream->close();  // idempotent
  EXPECT_TRUE(stream->closed());
  // fcntl fails on a closed descriptor. The check must follow the close directly, since a newly
  // opened file could take over the same number.
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
  // Use after close raises ValueError, unlike the IOError for an operation outside the mode.
  EXPECT_THROW(stream->read(), ValueError);
  EXPECT_THROW(stream->write("x"), ValueError);
  EXPECT_THROW(stream->seek(0), ValueError);

  auto dropped = FileStream::open(dir.path() + "/g", mode(true, true));
  const int dropped_fd = dropped->fd();
  // Destroying the stream without calling close must release the descriptor too.
  dropped.reset();
  EXPECT_EQ(::fcntl(dropped_fd, F_GETFD), -1);
}

TEST(FileStream, TruncateKeepsThePosition) {
  ScratchDir dir;
  auto stream = FileStream::open(dir.path() + "/f", mode(true, true));
  stream->write("0123456789");
  stream->seek(4);
  // Without an argument the cut is made at the current position, leaving "0123".
  stream->truncate();
  EXPECT_EQ(stream->tell(), 4);
  stream->truncate(2);
  // After cutting to 2 bytes, seeking to the end reveals the new size.
  EXPECT_EQ(stream->seek(0, Whence::kEnd), 2);
  stream->seek(0);
  EXPECT_EQ(stream->readline(), "01");
}

TEST(BytesStream, BehavesLikeAFile) {
  BytesStream stream("line one\nline two");
  EXPECT_EQ(stream.readline(), "line one\n");
  EXPECT_EQ(stream.readline(4), "line");
  EXPECT_EQ(stream.read(), " two");
  EXPECT_EQ(stream.read(), "");
  stream.seek(20);
  stream.write("!");
  // The text is 17 bytes long, so writing at 20 fills positions 17 to 19 with zero bytes and ends
  // at 21. The explicit length is needed because a plain C string would stop at the first zero
  // byte.
  EXPECT_EQ(stream.contents(), std::string("line one\nline two\0\0\0!", 21));
  stream.seek(-1, Whence::kCur);
  EXPECT_EQ(stream.tell(), 20);
  EXPECT_THROW(stream.seek(-1, Whence::kSet), ValueError);
  stream.truncate(4);
  EXPECT_EQ(stream.contents(), "line");
  // Truncating does not pull the position back, even when it now lies past the end.
  EXPECT_EQ(stream.tell(), 20);
  stream.close();
  EXPECT_THROW(stream.read(), ValueError);
}

}  // namespace
}  // namespace vesk::iterstreams
