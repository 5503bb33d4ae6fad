// The storage service's settings (S3) and the request signer (S3Auth), both context services.
//
//   S3::activate(/*reduced_redundancy=*/false, endpoint);   // by the application's settings
//   auto signed_req = S3Auth::get()->authorize("GET", &bucket, host, "/key", headers);
//
// S3 holds the reduced-redundancy option, the endpoint settings and the connector (the HTTP or
// HTTPS client by the endpoint's scheme; tests give their own). S3Auth signs with the current
// AwsCredentials by the endpoint's signature version and keeps what the service taught about
// signing regions. Both are safe for concurrent use.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vesk/aws/endpoint.h"
#include "vesk/context/service.h"
#include "vesk/context/setting.h"
#include "vesk/http/http.h"

namespace vesk::etree {
class Element;
}

namespace vesk::aws::s3 {

class Bucket;

// The storage class new objects are written in (the "x-amz-storage-class" of object PUTs and of
// the start of a multipart upload); "STANDARD" sends nothing. The reduced-redundancy option of S3
// wins over it. Only classes whose objects can be read at once are offered (storage_classes()).
const context::Setting<std::string>& storage_class();

struct StorageClass {
  std::string_view name;   // as the service names it
  std::string_view label;  // as the settings show it
};
// STANDARD, STANDARD_IA, INTELLIGENT_TIERING and GLACIER_IR, in that order.
const std::vector<StorageClass>& storage_classes();
// The class named `text` (any case, "-" and "_" alike), by its service name; ValueError naming
// the classes offered for anything else.
std::string parse_storage_class(std::string_view text);

class S3 : public context::Service<S3> {
 public:
  static constexpr const char* kServiceName = "S3";
  // The connection for "host" or "host:port".
  using Connector = std::function<std::shared_ptr<http::Connection>(const std::string& host)>;

  S3() : S3(false) {}
  // ValueError when the endpoint settings can't be used (S3Endpoint::validate). A null
  // connector selects the HTTP or HTTPS service of the caller's context by the scheme.
  explicit S3(bool reduced_redundancy, S3Endpoint endpoint = {}, Connector connector = nullptr);

  bool reduced_redundancy() const { return reduced_redundancy_; }
  const S3Endpoint& endpoint() const { return endpoint_; }
  // The endpoint's host, with its port when that is not the scheme's default.
  std::string service_host() const { return endpoint_.service_host(); }
  std::shared_ptr<http::Connection> connector(const std::string& host) const;

  // Whether `bucket`'s requests go to a host of its own (virtual-host style) rather than to the
  // service host with the bucket in the path. Dotted bucket names go path style over TLS.
  bool virtual_host(const Bucket& bucket) const;

 private:
  const bool reduced_redundancy_;
  const S3Endpoint endpoint_;
  const Connector connector_;
};

class S3Auth : public context::Service<S3Auth> {
 public:
  static constexpr const char* kServiceName = "S3Auth";

  struct Signed {
    std::string path;       // the path to send (the newer signature sends it in canonical form)
    http::Headers headers;  // the headers with the date and "Authorization" added
    std::string region;     // the signing region of the newer signature; "" for the older one
  };

  virtual ~S3Auth() = default;

  // Signs a request for `path` (with query) on `host` (as prepare_path answered) of `bucket`
  // (null: the service). Older signature: adds "Date" (asctime form, unless a "Date" entry is
  // there) and "Authorization: AWS id:signature"; the path stays as given. Newer signature: adds
  // "host", "x-amz-date", "x-amz-content-sha256" (UNSIGNED-PAYLOAD unless given) and the
  // "Authorization" header. The time comes from platform::Env::now().
  virtual Signed authorize(const std::string& method, const Bucket* bucket, const std::string& host,
                           const std::string& path, const http::Headers& headers);

  // The signing region for a request of `bucket` (null: the service) on `host`: the endpoint's
  // region, else what the service named earlier, else kDefaultRegion.
  std::string region_for(const Bucket* bucket, const std::string& host) const;

  // After an error answer to a request signed with the newer signature for `signed_region`:
  // when the answer names another region (the "x-amz-bucket-region" header or a "Region"
  // element of the error document) and the endpoint settings fix none, remembers it for the
  // bucket (or the host) and answers true: the request is worth repeating.
  bool learn_region(Bucket* bucket, const std::string& host, const std::string& signed_region,
                    const http::Response& response, const etree::Element* error_doc);

 private:
  Signed authorize_v2(const std::string& method, const Bucket* bucket, const std::string& path,
                      http::Headers headers) const;
  Signed authorize_v4(const std::string& method, const Bucket* bucket, const std::string& host,
                      const std::string& path, http::Headers headers) const;

  mutable std::mutex mutex_;
  std::map<std::string, std::string> host_regions_;  // learned for requests without a bucket
};

}  // namespace vesk::aws::s3
