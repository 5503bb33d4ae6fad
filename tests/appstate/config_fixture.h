// Shared by the configuration tests: a fresh context chain with the App service active, a
// settings folder in a temporary folder, and helpers to look at the files there (tests only).
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string>

#include "appstate/appstate.h"
#include "appstate/config.h"
#include "filedb/database.h"
#include "support/temp_dir.h"
#include "vesk/app/app.h"
#include "vesk/context/state.h"
#include "vesk/passwords/passwords.h"

namespace appstate_tests {

// Runs a shell command and answers its standard output; the test fails on a non-zero status.
inline std::string run_command(const std::string& command) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) throw std::runtime_error("popen failed");
  std::string out;
  char buf[4096];
  while (size_t n = std::fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
  int status = ::pclose(pipe);
  EXPECT_EQ(status, 0) << command;
  return out;
}

inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void spit(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
}

inline bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

inline unsigned file_mode(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

inline std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Each test runs on its own context chain (with App active in its base) and restores the
// thread's previous state at the end, so configurations of different tests never meet.
class ConfigTestBase : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = vesk::context::State::get();
    vesk::context::State::root()->child()->swap();
    vesk::app::App::activate("Brenvik", "1.1 r3448");
  }
  void TearDown() override { previous_->swap(); }

  std::string fn() const { return dir_ / "config.json"; }
  std::string key_path() const { return dir_ / "config.key"; }
  nlohmann::json file_json() const { return nlohmann::json::parse(slurp(fn())); }

  testing_support::TempDir dir_;
  vesk::context::State::Ptr previous_;
};

// The application's configuration (MyConfig) on such a chain, with what the entry puts in the
// base before it: the password store and the file database.
class MyConfigTestBase : public ConfigTestBase {
 protected:
  void SetUp() override {
    ConfigTestBase::SetUp();
    vesk::passwords::Passwords::activate();
    appstate::filedb_engine().set(filedb::create_fdb_engine(dir_ / "filedb.db"));
    config_ = std::make_unique<appstate::MyConfig>(fn(), appstate::ConfigKeyFile(key_path()));
    config_->push_base_state();
  }
  std::unique_ptr<appstate::MyConfig> config_;
};

}  // namespace appstate_tests
