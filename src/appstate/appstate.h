// The application's configuration object `cfg` and the context keys it fills.
//
// MyConfig applies a configuration by activating, from the record's typed Settings (values.h),
// in the new configured state: the storage account's key pair (AwsCredentials), the storage service
// settings (S3: reduced redundancy and the endpoint), the candidate passwords (the secret access
// key, the application password and the encryption password, remembered by the Passwords service
// current there) and, when a bucket is set, the target stack (`target`): the listing cache over the
// hashing layer over the bucket's view, built by make_target().
//
// cfg() is the process's one configuration object: its settings file and key file are those of
// the settings folder of the App service current when cfg() is first called (the application
// entry calls it after activating App). It lives until the process ends. See config.h for the
// rules on threads.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>

#include "appstate/config.h"
#include "appstate/values.h"
#include "filedb/database.h"
#include "filedb/target_stack.h"
#include "vesk/context/setting.h"

namespace appstate {

inline constexpr const char* kConfigFileName = "config.json";

// The target stack of a configured state with a bucket; empty elsewhere.
const vesk::context::Setting<filedb::TargetStack>& target();
// The file-database engine, set in the base state by the application entry; no default.
const vesk::context::Setting<std::shared_ptr<const filedb::Engine>>& filedb_engine();

class MyConfig : public Config {
 public:
  using Config::Config;
  void init_state(const nlohmann::json& data) override;
};

// The process's configuration object (created on first use, see above).
MyConfig& cfg();

// The target stack for `settings`: its codec options, the bucket's view, the file-database folder
// named by filedb_key() from `filedb_engine`, the hashing layer with that folder and the listing
// cache on top. `settings` must name a bucket (ValueError).
filedb::TargetStack make_target(const Settings& settings);

// For job mode, which asks for no application password and so need not hold one: applies the
// calling thread's configuration again without the member "password" and makes the password store
// forget it. The new data is unsaveable ("__immutable__" true), so the settings file keeps its
// password whatever the run does. The password stays where it is the encryption password of
// stored objects (encryption on, no encryption password set): runs need it for that. Answers
// whether it was dropped.
bool drop_app_password(MyConfig& config);

// A frozen clone of the calling thread's configured state of cfg(), for a thread to run with.
vesk::context::State::Ptr new_thread_state();

}  // namespace appstate
