// A restore onto a disk that fills up: what can't be written whole is named and counted, nothing
// half-written stays, and the local files it would have replaced keep their content.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <filesystem>

#include "backup_fixture.h"

namespace backup_logic::testing {
namespace {

// Files opened for writing below `folder` share `budget` bytes; past it, writes fail as on a
// full disk (ENOSPC).
class FullDiskEnv : public platform::EnvWrapper {
 public:
  FullDiskEnv(std::string folder, std::int64_t budget)
      : EnvWrapper(platform::Env::get()), folder_(std::move(folder)), budget_(budget) {}

  std::unique_ptr<platform::File> open(const std::string& path,
                                       const platform::OpenOptions& options) override {
    std::unique_ptr<platform::File> file = target().open(path, options);
    if (!options.write || !path.starts_with(folder_)) return file;
    return std::make_unique<FillingFile>(std::move(file), path, budget_);
  }

 private:
  class FillingFile : public platform::File {
   public:
    FillingFile(std::unique_ptr<platform::File> inner, std::string path,
                std::atomic<std::int64_t>& budget)
        : inner_(std::move(inner)), path_(std::move(path)), budget_(budget) {}
    size_t read(char* buf, size_t size) override { return inner_->read(buf, size); }
    void write(std::string_view data) override {
      if (budget_.fetch_sub(static_cast<std::int64_t>(data.size())) <
          static_cast<std::int64_t>(data.size())) {
        platform::raise_os_error(path_, ENOSPC);
      }
      inner_->write(data);
    }
    std::int64_t seek(std::int64_t offset, platform::Whence whence) override {
      return inner_->seek(offset, whence);
    }
    std::int64_t tell() override { return inner_->tell(); }
    void truncate(std::int64_t size) override { inner_->truncate(size); }
    void sync() override { inner_->sync(); }
    void close() override { inner_->close(); }
    bool closed() const override { return inner_->closed(); }
    int fd() const override { return inner_->fd(); }
    std::optional<platform::FileInfo> info() override { return inner_->info(); }
    void set_mode(unsigned mode) override { inner_->set_mode(mode); }
    void set_mtime(std::int64_t mtime_ns) override { inner_->set_mtime(mtime_ns); }

   private:
    std::unique_ptr<platform::File> inner_;
    std::string path_;
    std::atomic<std::int64_t>& budget_;
  };

  std::string folder_;
  std::atomic<std::int64_t> budget_;
};

using RestoreFaultTest = BackupTest;

TEST_F(RestoreFaultTest, AFullDiskFailsTheFilesThatDontFitAndLeavesNothingHalfWritten) {
  std::map<std::string, std::string> files;
  for (int i = 0; i < 8; ++i) {
    std::string text(30000 + i * 1000, static_cast<char>('a' + i));
    files[vesk::format("f%d.bin", i)] = text;
    write_local(vesk::format("src/f%d.bin", i), text);
  }
  RunReport backup = run(job());
  ASSERT_EQ(backup.result.outcome, planning::TransferOutcome::kSucceeded) << backup.result.status;
  write_local("restored/src/f1.bin", "the local copy");

  planning::TransferResult result;
  {
    FullDiskEnv full(local("restored/"), 100000);
    platform::ScopedEnv scoped(full);
    result = restore_result("/PC1/src/", "restored/");
  }
  EXPECT_EQ(result.outcome, planning::TransferOutcome::kIncomplete) << result.status;
  ASSERT_GE(result.skipped, 4);
  std::set<std::string> named;
  for (const planning::Skip& skip : result.skips) {
    EXPECT_NE(skip.reason.find("No space left on device"), std::string::npos) << skip.reason;
    named.insert(skip.path.substr(skip.path.rfind('/') + 1));
  }
  for (const auto& [name, text] : files) {
    SCOPED_TRACE(name);
    const std::string path = local("restored/src/" + name);
    if (named.contains(name)) {
      if (name == "f1.bin") {
        EXPECT_EQ(read_local("restored/src/f1.bin"), "the local copy");
      } else {
        EXPECT_FALSE(std::filesystem::exists(path)) << "no file stands for one that didn't fit";
      }
    } else {
      EXPECT_EQ(read_local("restored/src/" + name), text) << "what fitted is whole";
    }
  }
  for (const auto& entry : std::filesystem::directory_iterator(local("restored/src"))) {
    EXPECT_FALSE(entry.path().filename().string().ends_with(".part")) << entry.path();
  }
}

}  // namespace
}  // namespace backup_logic::testing
