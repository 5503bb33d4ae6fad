// The configuration object: configured states, edits, immutability, and what a failed save or a
// failed activation leaves behind.
#include "appstate/config.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <thread>

#include "appstate/values.h"
#include "config_fixture.h"
#include "platform/env.h"
#include "vesk/errors.h"

namespace appstate {
namespace {

using appstate_tests::exists;
using appstate_tests::slurp;
using nlohmann::json;
using vesk::context::State;

// A configuration whose activation fails for data that asks it to.
class FailingConfig : public Config {
 public:
  using Config::Config;
  // Stands in for an activation step that can fail. The flag is read from the data itself, so a
  // test picks the moment of failure by putting "fail" into what it passes on; data without that
  // key activates normally.
  void init_state(const json& data) override {
    if (data.value("fail", false)) throw vesk::ValueError("activation failed");
  }
};

// Each test gets a new configuration over the base fixture's folder. The object is a FailingConfig
// in every test, but it behaves differently only in the one test that sets "fail".
class ConfigTest : public appstate_tests::ConfigTestBase {
 protected:
  // The base state has to be pushed before any settings are applied: configured states are made as
  // its children, and replace() throws without one.
  void SetUp() override {
    ConfigTestBase::SetUp();
    config_ = std::make_unique<FailingConfig>(fn(), ConfigKeyFile(key_path()));
    config_->push_base_state();
    config_->init_default_config();
  }
  std::vector<std::string> folder_names() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      names.push_back(entry.path().filename().string());
    }
    // directory_iterator gives no fixed order, so the names are sorted to let tests compare them
    // with a literal list such as config.json, config.key.
    std::sort(names.begin(), names.end());
    return names;
  }
  std::unique_ptr<FailingConfig> config_;
};

TEST_F(ConfigTest, DefaultsAreAppliedButNotWritten) {
  EXPECT_EQ((*config_)["compress"], true);
  EXPECT_EQ((*config_)["bucket"], nullptr);
  EXPECT_EQ((*config_)["s3_cred"], json({{"id", ""}, {"secret", ""}}));
  // An unknown key reads as null instead of throwing, so the null for "bucket" above doesn't tell
  // an empty setting from an absent one.
  EXPECT_EQ((*config_)["no such key"], nullptr);
  EXPECT_TRUE(folder_names().empty());
}

TEST_F(ConfigTest, AnEditThatChangesNothingWritesNothing) {
  EXPECT_FALSE(config_->edit([](json&) {}));
  // The callback does assign here, but "compress" is already true by default. The decision rests
  // on comparing the data, not on whether the callback touched it.
  EXPECT_FALSE(config_->edit([](json& data) { data["compress"] = true; }));
  EXPECT_TRUE(folder_names().empty()) << "neither the settings file nor its key";

  EXPECT_TRUE(config_->edit([](json& data) { data["rrs"] = true; }));
  EXPECT_EQ(folder_names(), (std::vector<std::string>{"config.json", "config.key"}));
  // The bytes are compared, not the parsed settings: a needless save could hold equal settings and
  // still show up here.
  std::string written = slurp(fn());
  EXPECT_FALSE(config_->edit([](json& data) { data["rrs"] = true; }));
  EXPECT_EQ(slurp(fn()), written) << "a second IV would have changed the file";
}

TEST_F(ConfigTest, AnEditThatRaisesAppliesNothing) {
  EXPECT_THROW(config_->edit([](json& data) {
    // The change comes before the throw on purpose. If callbacks worked on the live data instead
    // of a copy, "changed" would be visible afterwards.
    data["bucket"] = "changed";
    throw vesk::ValueError("stop");
  }),
               vesk::ValueError);
  EXPECT_EQ((*config_)["bucket"], nullptr);
  EXPECT_FALSE(exists(fn()));
}

TEST_F(ConfigTest, EachConfiguredStateIsAFrozenChildOfTheBase) {
  State::Ptr base = config_->base_state();
  config_->edit([](json& data) { data["bucket"] = "one"; });
  State::Ptr first = State::get();
  config_->edit([](json& data) { data["bucket"] = "two"; });
  State::Ptr second = State::get();
  EXPECT_NE(first, second);
  // Both states hang directly from the base. The second isn't a child of the first, so repeated
  // edits don't build an ever longer chain of parents.
  EXPECT_EQ(first->parent(), base);
  EXPECT_EQ(second->parent(), base);
  EXPECT_TRUE(second->frozen());
  EXPECT_TRUE(base->frozen());
}

TEST_F(ConfigTest, AThreadKeepsTheConfigurationItWasStartedWith) {
  config_->edit([](json& data) { data["bucket"] = "old"; });
  // Taken between the two edits, so it carries "old". Taking it after the second edit would leave
  // nothing to tell apart.
  State::Ptr for_worker = config_->new_thread_state();
  config_->edit([](json& data) { data["bucket"] = "new"; });
  json seen;
  // The worker writes "seen" and the test reads it only after join(), so no lock is needed.
  std::thread worker([&] {
    vesk::context::StateScope scope(for_worker);
    seen = (*config_)["bucket"];
  });
  worker.join();
  EXPECT_EQ(seen, "old");
  EXPECT_EQ((*config_)["bucket"], "new");
}

TEST_F(ConfigTest, AFailedActivationLeavesThePreviousStateCurrent) {
  config_->edit([](json& data) { data["bucket"] = "kept"; });
  State::Ptr before = State::get();
  // copy() returns separate data: setting "fail" and "bucket" in it has no effect until replace()
  // tries to activate it.
  json data = config_->copy();
  data["fail"] = true;
  data["bucket"] = "lost";
  EXPECT_THROW(config_->replace(data), vesk::ValueError);
  // The same state object must still be current, not merely an equal one, so a failed activation
  // can't have swapped states and then rebuilt the old values.
  EXPECT_EQ(State::get(), before);
  EXPECT_EQ((*config_)["bucket"], "kept");
}

TEST_F(ConfigTest, ReplaceNeedsTheBaseState) {
  // Makes a fresh child of the root current. It doesn't descend from the pushed base, so the
  // configuration can find no base from here, for replacing or for reading.
  State::root()->child()->swap();
  try {
    config_->replace(default_config());
    ADD_FAILURE() << "replaced without a base";
  } catch (const vesk::RuntimeError& e) {
    EXPECT_STREQ(e.what(), "The configuration has no base state");
  }
  EXPECT_THROW((*config_)["bucket"], vesk::RuntimeError);
}

TEST_F(ConfigTest, DataWithAPasswordIsImmutableUntilReleased) {
  config_->edit([](json& data) {
    data["password"] = "secret";
    data["bucket"] = "b";
  });
  // The password alone doesn't make this test's point; it is reading the saved file back that
  // marks the data as immutable.
  config_->load();
  EXPECT_TRUE(config_->immutable());
  EXPECT_EQ((*config_)["__immutable__"], true);
  const std::string before = slurp(fn());

  try {
    config_->save();
    ADD_FAILURE() << "saved";
  } catch (const vesk::RuntimeError& e) {
    EXPECT_STREQ(e.what(), "This config was loaded as immutable");
  }
  EXPECT_THROW(config_->edit([](json& data) { data["bucket"] = "c"; }), vesk::RuntimeError);
  EXPECT_EQ((*config_)["bucket"], "b") << "the refused edit is not applied";
  EXPECT_EQ(slurp(fn()), before);

  // A thread that carries the loaded state sees the release too: the record is shared.
  State::Ptr for_worker = config_->new_thread_state();
  // Must come after new_thread_state(): the worker's state was made while the data was still
  // immutable, so it can see the release only through a shared record.
  config_->release_immutable();
  // Starts as true, so the check below passes only if the worker really read the released value.
  bool worker_immutable = true;
  std::thread worker([&] {
    vesk::context::StateScope scope(for_worker);
    worker_immutable = config_->immutable();
  });
  worker.join();
  EXPECT_FALSE(worker_immutable);
  EXPECT_TRUE(config_->edit([](json& data) { data["bucket"] = "c"; }));
  // The marker belongs to the running program. Were it written out, it would become part of the
  // saved settings.
  EXPECT_FALSE(json::parse(slurp(fn())).contains("__immutable__"));
}

TEST_F(ConfigTest, AnEditMayLiftImmutabilityInItsOwnCopy) {
  config_->edit([](json& data) { data["password"] = "secret"; });
  config_->load();
  EXPECT_TRUE(config_->edit([](json& data) {
    // The marker is part of the data the callback receives, so clearing it there lets this one
    // edit through without a call to release_immutable().
    data["__immutable__"] = false;
    data["backup_jobs"] = {{"id", {{"name", "Imported"}}}};
  }));
  EXPECT_EQ(json::parse(slurp(fn()))["backup_jobs"]["id"]["name"], "Imported");
}

// An Env whose writes into one folder fail as on a full disk.
class FullDiskEnv : public platform::EnvWrapper {
 public:
  explicit FullDiskEnv(std::string folder)
      : EnvWrapper(platform::posix_env()), folder_(std::move(folder)) {}
  std::unique_ptr<platform::File> open(const std::string& path,
                                       const platform::OpenOptions& options) override {
    auto file = target().open(path, options);
    // Reads, and writes outside the folder, get the real file. The test is a plain text prefix, so
    // a sibling path that begins with the same characters would match too.
    if (!options.write || !path.starts_with(folder_)) return file;
    return std::make_unique<FullFile>(std::move(file));
  }

 private:
  struct FullFile : platform::File {
    explicit FullFile(std::unique_ptr<platform::File> f) : file(std::move(f)) {}
    size_t read(char* b, size_t n) override { return file->read(b, n); }
    // Half the data reaches the disk before the error: of 100 bytes, 50 are written. A save that
    // wrote straight into config.json would therefore leave it cut short, which is what the test
    // must be able to notice.
    void write(std::string_view data) override {
      file->write(data.substr(0, data.size() / 2));
      platform::raise_os_error("write", ENOSPC);
    }
    std::int64_t seek(std::int64_t o, platform::Whence w) override { return file->seek(o, w); }
    std::int64_t tell() override { return file->tell(); }
    void truncate(std::int64_t s) override { file->truncate(s); }
    void sync() override { file->sync(); }
    void close() override { file->close(); }
    bool closed() const override { return file->closed(); }
    int fd() const override { return file->fd(); }
    std::unique_ptr<platform::File> file;
  };
  std::string folder_;
};

TEST_F(ConfigTest, AFullDiskLeavesTheFileWholeAndTheSettingsUnchanged) {
  // Saved through the normal Env, so config.json and config.key both exist before writes begin to
  // fail.
  config_->edit([](json& data) { data["bucket"] = "before"; });
  const std::string before = slurp(fn());
  {
    // Declared before the ScopedEnv that refers to it, so it is destroyed after it.
    FullDiskEnv env(dir_.path());
    platform::ScopedEnv scoped(env);
    try {
      config_->edit([](json& data) { data["bucket"] = "after"; });
      ADD_FAILURE() << "saved on a full disk";
    } catch (const vesk::IOError& e) {
      EXPECT_EQ(e.code(), ENOSPC);
    }
  }
  EXPECT_EQ(slurp(fn()), before);
  EXPECT_EQ(folder_names(), (std::vector<std::string>{"config.json", "config.key"}))
      << "no temporary file is left";
  EXPECT_EQ((*config_)["bucket"], "before") << "the running program keeps what the file holds";
}

}  // namespace
}  // namespace appstate
