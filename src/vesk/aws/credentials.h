// The storage account's access key pair, as a context service without a default instance: the
// application's settings activate it, and every request reads the one current in its thread.
//
//   AwsCredentials::activate("AKIA...", secret);
//   std::string sig = AwsCredentials::get()->sign(string_to_sign);
//
// The secret never leaves the object in any readable form: no accessor answers it, the text form
// shows the id only ("<AwsCredentials('AKIA...', ...)>"), and what the signing operations answer
// are HMACs keyed with it. Instances are immutable and safe to share between threads.
#pragma once

#include <string>
#include <string_view>

#include "vesk/context/service.h"

namespace vesk::aws {

class AwsCredentials : public context::ServiceStub<AwsCredentials> {
 public:
  static constexpr const char* kServiceName = "AwsCredentials";

  // Byte strings (UTF-8 text is taken as its bytes).
  AwsCredentials(std::string id, std::string secret);

  const std::string& id() const { return id_; }
  // "<AwsCredentials('ID', ...)>".
  std::string repr() const;

  // The older request signature: Base64 (padded, 28 characters) of HMAC-SHA1 over `data`.
  std::string sign(std::string_view data) const;

  // The newer request signature: lower-case hex HMAC-SHA256 over `string_to_sign` with the key
  // derived from the secret for `date` ("YYYYMMDD"), `region` and `service`.
  std::string sign_v4(std::string_view string_to_sign, std::string_view date,
                      std::string_view region, std::string_view service = "s3") const;

 private:
  std::string id_;
  std::string secret_;
};

}  // namespace vesk::aws
