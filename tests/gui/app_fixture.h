// The program around the windows, as the application entry sets it up, for the window tests: the
// App identity with its settings folder in a temporary folder, the file database and the
// configuration's base state (once per test process), and a configuration naming a bucket of the
// local S3 server.
#pragma once

#include <stdlib.h>

#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "appstate/appstate.h"
#include "appstate/values.h"
#include "filedb/database.h"
#include "support/s3_server.h"
#include "support/temp_dir.h"
#include "vesk/app/app.h"
#include "vesk/aws/s3/objects.h"
#include "vesk/fs/fileref.h"

namespace gui_testing {

inline void ensure_app() {
  static bool done = false;
  if (done) return;
  done = true;
  static testing_support::TempDir settings;  // for the life of the test process
  setenv("XDG_CONFIG_HOME", settings.path().c_str(), 1);
  auto app = vesk::app::App::activate("Brenvik", "1.1 r3448",
                                      vesk::app::App::Fields{{"website", "https://example.org/"}});
  appstate::filedb_engine().set(filedb::create_fdb_engine(app->config_fn("filedb.db")));
  appstate::cfg().push_base_state();
  appstate::cfg().init_default_config();
}

// Applies settings with the server's key pair, its endpoint and `bucket` (made when missing),
// stored as they are (no compression, no encryption), unless `bucket` is empty: then no bucket
// is set.
inline void use_bucket(testing_support::S3Server& server, const std::string& bucket) {
  ensure_app();
  nlohmann::json data = appstate::cfg().default_config();
  data["s3_cred"] = {{"id", server.extra_keys().access_key},
                     {"secret", server.extra_keys().secret_key}};
  data["compress"] = false;
  data["encrypt"] = false;
  vesk::aws::S3Endpoint endpoint;
  endpoint.host = server.host();
  endpoint.scheme = "http";
  endpoint.port = server.port();
  endpoint.path_style = true;
  data["s3_endpoint"] = appstate::endpoint_to_json(endpoint);
  if (!bucket.empty()) data["bucket"] = bucket;
  appstate::cfg().replace(data);
  if (!bucket.empty()) vesk::aws::s3::Bucket::create(bucket);
}

// Applies settings for a scripted service on the local port `port` (a made-up key pair, path-style
// requests, no encoding), with `bucket` set unless it is empty.
inline void use_scripted_service(int port, const std::string& bucket = "") {
  ensure_app();
  nlohmann::json data = appstate::cfg().default_config();
  data["s3_cred"] = {{"id", "AKID"}, {"secret", "secret"}};
  if (!bucket.empty()) data["bucket"] = bucket;
  vesk::aws::S3Endpoint endpoint;
  endpoint.host = "127.0.0.1";
  endpoint.scheme = "http";
  endpoint.port = port;
  endpoint.path_style = true;
  data["s3_endpoint"] = appstate::endpoint_to_json(endpoint);
  appstate::cfg().replace(data);
}

// What the bucket holds in `folder`, read through a target stack of its own (no cache shared
// with the window): the names, folders with a final "/".
inline std::set<std::string> stored_names(const std::string& folder) {
  filedb::TargetStack fresh = appstate::make_target(*appstate::cfg().settings());
  std::set<std::string> names;
  for (const vesk::fs::ItemPtr& item : fresh.fs->lookup(folder)->items()) {
    names.insert(item->basename() + (item->is_folder() ? "/" : ""));
  }
  return names;
}

// Stores `content` at `path` through the configured target.
inline void store(const std::string& path, const std::string& content) {
  filedb::TargetStack target = appstate::target().get();
  vesk::fs::FileRef ref(target.fs, path);
  if (auto parent = ref.upref()) parent->mkdir(true);
  auto stream = ref.open_write();
  stream->write(content);
  stream->close();
}

}  // namespace gui_testing
