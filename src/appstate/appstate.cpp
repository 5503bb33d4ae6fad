#include "appstate/appstate.h"

#include "appstate/values.h"
#include "filedb/api2.h"
#include "filedb/target_stack.h"
#include "vesk/app/app.h"
#include "vesk/aws/credentials.h"
#include "vesk/aws/s3/objects.h"
#include "vesk/aws/s3/service.h"
#include "vesk/aws/s3fs/codecs.h"
#include "vesk/errors.h"
#include "vesk/immortal.h"
#include "vesk/passwords/passwords.h"

namespace appstate {

const vesk::context::Setting<vesk::fs::FsPtr>& target_fs() {
  static const vesk::context::Setting<vesk::fs::FsPtr> setting("target_fs", nullptr);
  return setting;
}

const vesk::context::Setting<std::shared_ptr<const filedb::Engine>>& filedb_engine() {
  static const vesk::context::Setting<std::shared_ptr<const filedb::Engine>> setting(
      "filedb_engine");
  return setting;
}

void MyConfig::init_state(const nlohmann::json& data) {
  AccessKeys keys = s3_cred(data);
  vesk::aws::AwsCredentials::activate(keys.id, keys.secret);
  vesk::aws::s3::S3::activate(flag(data, kRrs, false), s3_endpoint(data));
  std::shared_ptr<vesk::passwords::Passwords> passwords = vesk::passwords::Passwords::get();
  passwords->remember(keys.secret);
  passwords->remember(opt_text(data, kPassword));
  passwords->remember(opt_text(data, kEncryptionKey));
  if (nonempty_text(data, kBucket)) target_fs().set(make_fs(data));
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

vesk::aws::s3fs::CodecOptions codec_options(const nlohmann::json& data) {
  vesk::aws::s3fs::CodecOptions options;
  options.compress = flag(data, kCompress, true);
  if (!flag(data, kEncrypt, true)) return options;
  options.encrypt = true;
  options.passwd = nonempty_text(data, kEncryptionKey);
  if (!options.passwd) options.passwd = nonempty_text(data, kPassword);
  if (!options.passwd) {
    std::string secret = s3_cred(data).secret;
    if (!secret.empty()) options.passwd = std::move(secret);
  }
  return options;
}

vesk::fs::FsPtr make_fs(const nlohmann::json& data) {
  std::optional<std::string> bucket_name = nonempty_text(data, kBucket);
  if (!bucket_name) throw vesk::ValueError("No bucket is set");
  vesk::aws::s3::Bucket& bucket = vesk::aws::s3::Bucket::get(*bucket_name);
  filedb::DbFolderPtr folder = filedb::get_filedb(filedb_engine().get(), "S3:" + bucket.name());
  return filedb::make_target_fs(bucket, codec_options(data), std::move(folder));
}

vesk::context::State::Ptr new_thread_state() {
  return cfg().new_thread_state();
}

}  // namespace appstate
