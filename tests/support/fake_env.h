// A test Env over the real POSIX one that hides the temporary-directory variables, can fix the
// random source and the current folder, refuses opens under chosen folders, and records every
// open, write and unlink. Safe for use from several threads.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/env.h"

namespace testing_support {

class FakeEnv : public platform::EnvWrapper {
 public:
  FakeEnv() : EnvWrapper(platform::posix_env()) {}

  // Values for TMPDIR, TEMP and TMP; those not given are unset.
  std::map<std::string, std::string> vars;
  std::string cwd;  // empty: the real one
  // Fills random bytes; null: the real source.
  std::function<void(unsigned char*, size_t)> random;
  // Opens of paths starting with the first member fail with errno = the second.
  std::vector<std::pair<std::string, int>> refused;

  std::vector<std::string> opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
  }
  std::vector<std::string> unlinked() const {
    std::lock_guard lock(mutex_);
    return unlinked_;
  }
  std::map<std::string, std::string> written() const {
    std::lock_guard lock(mutex_);
    return written_;
  }

  std::unique_ptr<platform::File> open(const std::string& path,
                                       const platform::OpenOptions& options) override {
    {
      std::lock_guard lock(mutex_);
      opened_.push_back(path);
      for (const auto& [prefix, code] : refused) {
        if (path.starts_with(prefix)) platform::raise_os_error(path, code);
      }
    }
    return std::make_unique<RecordingFile>(target().open(path, options), *this, path);
  }

  void unlink(const std::string& path) override {
    {
      std::lock_guard lock(mutex_);
      unlinked_.push_back(path);
    }
    target().unlink(path);
  }

  std::optional<std::string> getenv(const std::string& name) override {
    if (name == "TMPDIR" || name == "TEMP" || name == "TMP") {
      auto it = vars.find(name);
      if (it == vars.end()) return std::nullopt;
      return it->second;
    }
    return target().getenv(name);
  }

  std::string current_dir() override { return cwd.empty() ? target().current_dir() : cwd; }

  void random_bytes(void* out, size_t size) override {
    if (random) {
      random(static_cast<unsigned char*>(out), size);
    } else {
      target().random_bytes(out, size);
    }
  }

 private:
  class RecordingFile : public platform::File {
   public:
    RecordingFile(std::unique_ptr<platform::File> file, FakeEnv& env, std::string path)
        : file_(std::move(file)), env_(env), path_(std::move(path)) {}
    size_t read(char* buf, size_t size) override { return file_->read(buf, size); }
    void write(std::string_view data) override {
      file_->write(data);
      std::lock_guard lock(env_.mutex_);
      env_.written_[path_] += data;
    }
    std::int64_t seek(std::int64_t o, platform::Whence w) override { return file_->seek(o, w); }
    std::int64_t tell() override { return file_->tell(); }
    void truncate(std::int64_t size) override { file_->truncate(size); }
    void sync() override { file_->sync(); }
    void close() override { file_->close(); }
    bool closed() const override { return file_->closed(); }
    int fd() const override { return file_->fd(); }
    std::optional<platform::FileInfo> info() override { return file_->info(); }

   private:
    std::unique_ptr<platform::File> file_;
    FakeEnv& env_;
    std::string path_;
  };

  mutable std::mutex mutex_;
  std::vector<std::string> opened_;
  std::vector<std::string> unlinked_;
  std::map<std::string, std::string> written_;
};

// A fresh, empty folder under the test framework's temporary folder, removed with its files.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = ::testing::TempDir() + "brenvik-tempf-XXXXXX";
    char* made = ::mkdtemp(pattern.data());
    if (!made) throw std::runtime_error("mkdtemp failed");
    path_ = made;
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }
  // Names inside the folder.
  std::vector<std::string> list() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path_)) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

 private:
  std::string path_;
};

}  // namespace testing_support
