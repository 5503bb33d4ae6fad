/*
 * Turns the key pair into request signatures, either padded Base64 of an HMAC-SHA1 or the result
 * of the sigv4 helpers, with the secret serving only as key material.
 */
#include "vesk/aws/credentials.h"

#include "vesk/aws/base64.h"
#include "vesk/aws/s3/sigv4.h"
#include "vesk/crypto/hmac.h"
#include "vesk/format.h"

namespace vesk::aws {

AwsCredentials::AwsCredentials(std::string id, std::string secret)
    : id_(std::move(id)), secret_(std::move(secret)) {}

std::string AwsCredentials::repr() const {
  return format("<%s(%r, ...)>", kServiceName, id_);
}

std::string AwsCredentials::sign(std::string_view data) const {
  // The 20-byte digest encodes to 27 characters; b64_padded() adds one "=" to reach 28.
  return b64_padded(crypto::hmac_sha1(secret_, data));
}

std::string AwsCredentials::sign_v4(std::string_view string_to_sign, std::string_view date,
                                    std::string_view region, std::string_view service) const {
  return s3::sigv4::signature(s3::sigv4::signing_key(secret_, date, region, service),
                              string_to_sign);
}

}  // namespace vesk::aws
