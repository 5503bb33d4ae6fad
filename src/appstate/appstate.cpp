/*
 * Turns an applied configuration into running services: init_state() hands each typed setting to
 * the service or context key that uses it, and make_target() assembles the target stack for the
 * bucket. Config::replace() calls init_state() while the new state is current and not yet frozen,
 * so what is set here lands in that state. The file-database engine must be set before a
 * configuration with a bucket is applied, because make_target() reads it.
 */
#include "appstate/appstate.h"

#include "appstate/upload_states.h"
#include "filedb/api2.h"
#include "planning/plan.h"
#include "vesk/app/app.h"
#include "vesk/aws/credentials.h"
#include "vesk/aws/s3/objects.h"
#include "vesk/aws/s3/service.h"
#include "vesk/aws/s3fs/multipart_upload.h"
#include "vesk/errors.h"
#include "vesk/http/bandwidth.h"
#include "vesk/immortal.h"
#include "vesk/passwords/passwords.h"

namespace appstate {

const vesk::context::Setting<filedb::TargetStack>& target() {
  static const vesk::context::Setting<filedb::TargetStack> setting("target", {});
  return setting;
}

const vesk::context::Setting<std::shared_ptr<const filedb::Engine>>& filedb_engine() {
  static const vesk::context::Setting<std::shared_ptr<const filedb::Engine>> setting(
      "filedb_engine");
  return setting;
}

void MyConfig::init_state(const nlohmann::json& data) {
  // The record read here is the one replace() has just stored in the new state, so it matches
  // `data`.
  std::shared_ptr<const Settings> parsed = settings();
  vesk::aws::AwsCredentials::activate(parsed->keys.id, parsed->keys.secret);
  vesk::aws::s3::S3::activate(parsed->rrs, parsed->endpoint);
  vesk::aws::s3::storage_class().set(parsed->storage_class);
  planning::transfers_setting().set(parsed->transfers);
  // Scaled by 1024: a setting of 100 becomes 102400, and 0 stays 0.
  vesk::http::bandwidth_limit_setting().set(parsed->bandwidth_limit * 1024);
  vesk::aws::s3fs::MultipartSettings::activate(parsed->multipart_threshold);
  vesk::aws::s3fs::UploadStates::activate<FileUploadStates>(vesk::app::App::get()->config_dir() +
                                                            "/" + kUploadStatesFolder);
  std::shared_ptr<vesk::passwords::Passwords> passwords = vesk::passwords::Passwords::get();
  passwords->remember(parsed->keys.secret);
  passwords->remember(opt_text(data, kPassword));
  passwords->remember(opt_text(data, kEncryptionKey));
  // make_target() throws without a bucket, so the key is then left unset and target() falls back
  // to its empty default.
  if (parsed->bucket) target().set(make_target(*parsed));
}

MyConfig& cfg() {
  struct Holder {
    MyConfig config;
    Holder()
        : config(vesk::app::App::get()->config_fn(kConfigFileName),
                 ConfigKeyFile(vesk::app::App::get()->config_fn(kConfigKeyName))) {}
  };
  return vesk::immortal<Holder>().config;
}

filedb::TargetStack make_target(const Settings& settings) {
  if (!settings.bucket) throw vesk::ValueError("No bucket is set");
  vesk::aws::s3::Bucket& bucket = vesk::aws::s3::Bucket::get(*settings.bucket);
  filedb::DbFolderPtr folder = filedb::get_filedb(filedb_engine().get(), settings.filedb_key());
  return filedb::make_target_stack(bucket, settings.codec_options(), std::move(folder));
}

bool drop_app_password(MyConfig& config) {
  const std::shared_ptr<const Settings> settings = config.settings();
  if (!settings->password) return false;
  if (settings->encrypt && !settings->encryption_key) return false;
  const std::string password = *settings->password;
  nlohmann::json data = config.copy();
  data.erase(kPassword);
  // The new record starts unreleased, so this true makes save() throw even if the old record had
  // been released.
  data[kImmutable] = true;
  config.replace(data);
  // The same text may also be one of the passwords the store must keep.
  if (password != settings->encryption_key && password != settings->keys.secret) {
    // replace() only adds passwords, through init_state(), so one remembered earlier has to be
    // taken out explicitly. An unset encryption key compares unequal to every text and doesn't
    // hold this back.
    vesk::passwords::Passwords::get()->forget(password);
  }
  return true;
}

vesk::context::State::Ptr new_thread_state() {
  return cfg().new_thread_state();
}

}  // namespace appstate
