// The configuration: the user's settings (access keys, bucket, storage options, passwords,
// backup jobs), loaded from and saved to "config.json", and applied by building a context state
// in which the matching services are active.
//
//   appstate::cfg().push_base_state();          // once, at start-up, after the base services
//   appstate::cfg().load();                     // or init_default_config()
//   std::string bucket = appstate::cfg()["bucket"];
//   appstate::cfg().edit([](nlohmann::json& data) { data["rrs"] = true; });   // applies, saves
//
// States. push_base_state() freezes the calling thread's current state as the base. Every
// replace() builds a new child of the base holding a private copy of the data (under the key
// `cfg`), a weak reference to itself (under (`cfg`, "configured")) and whatever init_state()
// activates, makes it the calling thread's current state and freezes it. Other threads keep the
// state they carry (a thread started later gets a frozen clone of its starter's state, see
// new_thread_state()), so a settings change never disturbs running work.
//
// Immutability. Data loaded from a file that holds an application password carries
// "__immutable__" = true and can't be saved ("This config was loaded as immutable") until the
// password has been given (release_immutable()) or an edit sets "__immutable__" to false in its
// copy. "__immutable__" is never written to the file.
//
// Threads: replace, edit, save, load and init_default_config change the calling thread's current
// state only and take no lock; the program calls them from one thread (the main thread). Reading
// (operator[], copy, record) is safe from any thread: configured states are frozen and their data
// never changes, except for the atomic release of immutability.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "appstate/config_key.h"
#include "appstate/values.h"
#include "vesk/context/state.h"

namespace appstate {

// The data of one configured state. Shared by every thread that carries that state.
class ConfigRecord {
 public:
  // Reads the typed settings (ValueError "Invalid setting %r: %s" for a member of the wrong type).
  explicit ConfigRecord(nlohmann::json data)
      : data_(std::move(data)), settings_(Settings::parse(data_)) {}

  // The data as applied: read-only and never changed.
  const nlohmann::json& raw() const { return data_; }
  // The same data read into typed values once, for everything that uses the settings.
  const Settings& settings() const { return settings_; }
  // Whether the data can't be saved: "__immutable__" is true and not released.
  bool immutable() const;
  // Sets "__immutable__" to false for every thread that shares this record.
  void release() const { released_.store(true); }
  // A deep copy of the data, with "__immutable__" false once released.
  nlohmann::json copy() const;

 private:
  const nlohmann::json data_;
  const Settings settings_;
  mutable std::atomic<bool> released_{false};
};

class Config {
 public:
  // `fn`: the settings file; `key_file`: where the key of its encrypted members is kept.
  Config(std::string fn, ConfigKeyFile key_file);
  virtual ~Config() = default;
  Config(const Config&) = delete;
  Config& operator=(const Config&) = delete;

  const std::string& fn() const { return fn_; }
  // The folder of the settings file ("." for a bare file name).
  std::string folder() const {
    const size_t slash = fn_.rfind('/');
    return slash == std::string::npos ? "." : fn_.substr(0, slash);
  }
  const ConfigKeyFile& key_file() const { return key_file_; }
  // The record of a new installation (values.h).
  virtual nlohmann::json default_config() const;

  // Freezes the calling thread's current state as the base of every configured state, and makes
  // a new child of it current.
  void push_base_state();
  // Applies `data`: a new configured state on the base becomes the calling thread's current
  // state (see above). A member of the wrong type is refused (ValueError) before anything changes.
  // When init_state() fails, the previous state is current again and the error propagates.
  // RuntimeError when push_base_state() was not called.
  void replace(const nlohmann::json& data);
  // Activates in the calling thread's current state what `data` describes (called by replace()).
  virtual void init_state(const nlohmann::json& data);

  // The value of `key` in the calling thread's configured data; null when absent.
  // RuntimeError when no configuration was applied in the thread's state chain.
  nlohmann::json operator[](const std::string& key) const;
  // The current record, and a deep copy of its data.
  std::shared_ptr<const ConfigRecord> record() const;
  nlohmann::json copy() const;
  // The current record's typed settings.
  std::shared_ptr<const Settings> settings() const;
  bool immutable() const { return record()->immutable(); }
  // The application password was given: the current data may be saved again.
  void release_immutable() const { record()->release(); }

  // Hands `change` a deep copy of the current data. When it returns normally and the copy
  // differs from the current data, applies the copy and saves it; answers whether it did. When
  // `change` raises, nothing is applied. When saving fails (an immutable configuration, a full
  // disk), the previous state is current again and the error propagates: the running program
  // never holds settings that the file lost.
  bool edit(const std::function<void(nlohmann::json&)>& change);
  // Writes the current data to the settings file, replacing it atomically (files.h), with
  // "app_version" from the App service; makes the key file when there is none yet.
  // RuntimeError "This config was loaded as immutable" for immutable data (nothing is written).
  void save();
  // Reads the settings file over the defaults and applies it; "__immutable__" becomes true when
  // it holds an application password. ValueError "Can't read the settings file %s: %s" when the
  // file or its key can't be read or decrypted, "The settings file %s holds an invalid setting:
  // %s" when what it holds can't be applied; the file is left as it is.
  void load();
  // Applies the defaults; nothing is written until the first edit.
  void init_default_config();

  // The base state (RuntimeError when there is none).
  vesk::context::State::Ptr base_state() const;
  // A frozen clone of the calling thread's configured state, for a thread to run with.
  vesk::context::State::Ptr new_thread_state() const;

 private:
  const std::string fn_;
  const ConfigKeyFile key_file_;
  // Keys of the context states: (cfg), (cfg, "base"), (cfg, "configured").
  const vesk::context::TaggedKey data_key_;
  const vesk::context::TaggedKey base_key_;
  const vesk::context::TaggedKey configured_key_;
};

}  // namespace appstate
