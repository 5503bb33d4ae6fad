// The program's picture of a bucket: bucket records (one per name in the whole process), object
// records, listings with paging, bucket creation in a region, deletion, access logging, and the
// streamed download of one object with its metadata. Requests go through actions.h.
//
//   Bucket& bucket = Bucket::get("my-backups");
//   for (auto it = bucket.iter_objects("photos/"); auto object = it.next();) use(*object);
//
// Thread-safety: bucket records are shared by all threads; their names never change, and
// `created`, the routing fields (endpoint, learned region) are guarded by a lock (last writer
// wins). Object records and iterators are values owned by one thread at a time.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vesk/aws/s3/actions.h"
#include "vesk/http/http.h"
#include "vesk/tz/datetime.h"

namespace vesk::aws::s3 {

class Bucket;

// The document namespace of the storage API, used in the documents this program writes. Answers
// are read by local names, so services that answer in another namespace or in none work too.
inline constexpr std::string_view kS3Namespace = "http://s3.amazonaws.com/doc/2006-03-01/";

// The timestamp form of the provider's listings (UTC, milliseconds always ".000").
inline constexpr std::string_view kS3TimeFormat = "%Y-%m-%dT%H:%M:%S.000Z";
// Reads a timestamp of exactly that form into a UTC date-time with whole seconds; ValueError for
// any other text. With `any_milliseconds` the three digits after the point may be any digits
// (dropped): compatible services state bucket creation and last-modified times to the
// millisecond, and neither the bucket list nor an object listing may fail over that.
tz::DateTime parse_datetime(std::string_view text, bool any_milliseconds = false);

class Object {
 public:
  Object(Bucket& bucket, std::string key);

  Bucket& bucket() const { return *bucket_; }
  const std::string& key() const { return key_; }
  // {"__path__": key} until a download adds the "x-amz-meta-" headers.
  std::map<std::string, std::string> metadata;
  // The construction time until a listing supplies the last-modified time.
  tz::DateTime created;
  // Byte count of the stored body; unknown until a listing or a download supplies it.
  std::optional<std::int64_t> size;
  // Entity tag: without its quotes from a listing, as the header carries it from a download.
  std::optional<std::string> etag;
  // What the listing entry got wrong (no size, or one that is not a count of bytes), as a phrase
  // after the object's name; none for a sound entry. The entry's page is read all the same; the
  // object is not to be read as a file (the file-system view refuses it, naming this).
  std::optional<std::string> fault;

  // A plain GET of the object (one request, no retry); the body has not been read. The fields
  // above are refreshed from the answer's headers first.
  std::unique_ptr<http::Response> iter_data();
  // size, etag and metadata from lower-case named response headers; ValueError for a
  // content-length that is not a number.
  void process_headers(const http::Headers& headers);
  // Deletes the object.
  void remove();

  // "<Object('key')>".
  std::string repr() const;

 private:
  Bucket* bucket_;
  std::string key_;
};

// One page of a listing.
struct ObjectPage {
  std::vector<Object> objects;
  std::vector<std::string> prefixes;       // the common prefixes (with a delimiter)
  std::optional<std::string> next_marker;  // where the next page starts; none after the last
};

// The page that a listing answer's body describes (ListBucketResult), its entries as objects of
// `bucket`. XMLSyntaxError for a body that is not XML; ValueError for an entry without a key or
// a readable last-modified time, and for a truncated page that names no next marker. A missing
// or invalid size is the entry's `fault` only.
ObjectPage read_object_page(Bucket& bucket, std::string body);

// One entry of the account's bucket list.
struct BucketEntry {
  std::string name;
  tz::DateTime created;
};

// The entries of a bucket list answer (ListAllMyBucketsResult), in its order. ValueError for an
// entry without a name or a creation date, or with a date that can't be read.
std::vector<BucketEntry> read_bucket_list(const etree::Element& root);

// A whole listing.
struct ObjectListing {
  std::vector<Object> objects;
  std::vector<std::string> prefixes;
};

// The markers one listing has paged through. A service that leads back to a marker it gave
// before (m1, m2, m1, …) would make paging run for ever: check() raises ValueError naming the
// prefix and the marker instead. Costs one string per page.
class MarkerTrail {
 public:
  void check(const Bucket& bucket, std::string_view prefix, const std::string& next);

 private:
  std::set<std::string> seen_;
};

// Every object under a prefix, fetched page by page as the consumer asks (one request per page,
// made when the previous page is used up). Request errors reach the next() that needed the page.
class ObjectIterator {
 public:
  ObjectIterator(Bucket& bucket, std::string prefix);
  // The next object, or none after the last.
  std::optional<Object> next();

 private:
  Bucket* bucket_;
  std::string prefix_;
  std::vector<Object> page_;
  size_t index_ = 0;
  std::optional<std::string> marker_;
  MarkerTrail trail_;
  bool done_ = false;
};

class Bucket {
 public:
  // The record for `name`, made on first use and kept for the life of the process. Creation is
  // atomic: threads asking for the same new name get the same record. A name beginning with
  // "xn--" is decoded from its IDNA form first, so both forms share one record. ValueError for a
  // name IDNA can't convert.
  static Bucket& get(std::string_view name);

  Bucket(const Bucket&) = delete;
  Bucket& operator=(const Bucket&) = delete;

  // The name (UTF-8 text).
  const std::string& name() const { return name_; }
  // The name's ASCII form (its IDNA form when it is not ASCII).
  const std::string& ascii_name() const { return ascii_name_; }
  // ascii_name() percent-encoded for use in request paths ("/" and "?" encoded too).
  const std::string& name_str() const { return name_str_; }
  // Whether the name suits virtual-host addressing (lower-case letters, digits, "-", ".").
  bool use_domain() const { return use_domain_; }

  tz::DateTime created() const;
  void set_created(const tz::DateTime& when);

  // The host this bucket's requests go to, or none: set by its first virtual-host request and
  // replaced by redirects. Each value remembers the service host it was learned under;
  // endpoint_for() answers it only while requests still go to that service host, so changing
  // the endpoint settings never sends a bucket to the previous provider.
  std::optional<std::string> endpoint() const;
  std::optional<std::string> endpoint_for(std::string_view service_host) const;
  void set_endpoint(std::string endpoint, std::string service_host);
  // The host of this bucket's path-style requests when the service named one other than the
  // service host (a bucket outside the default region), by service host as above.
  std::optional<std::string> path_host_for(std::string_view service_host) const;
  void set_path_host(std::string host, std::string service_host);
  // The signing region the service named for this bucket (newer signature), by service host.
  std::optional<std::string> region_for(std::string_view service_host) const;
  void set_region(std::string region, std::string service_host);

  // "<Bucket('name')>".
  std::string repr() const;

  // Every bucket of the account, in the order of the answer; their `created` is updated.
  static std::vector<Bucket*> list_buckets();
  // One page; each argument is sent only when non-empty (max_keys when positive). Keys are asked
  // for URL-encoded ("encoding-type=url"); an answer that says it is encoded
  // (<EncodingType>url</EncodingType>) is decoded (keys and common prefixes), one without is
  // read as plain text. The next marker is the page's NextMarker (plain answers only), else its
  // greatest key or common prefix.
  ObjectPage list_objects_partial(std::string_view prefix = {}, std::string_view delimiter = {},
                                  std::string_view marker = {}, std::int64_t max_keys = 0);
  // All pages (the service's default page size).
  ObjectListing list_objects(std::string_view prefix = {}, std::string_view delimiter = {});
  ObjectIterator iter_objects(std::string_view prefix = {});

  // Creates the bucket `name` in the region of `location` ("us", "us_west", "eu", "singapore",
  // "japan"; "-" and "_" alike, any case); KeyError naming an unknown location.
  static Bucket& create(std::string_view name, const std::optional<std::string>& acl = {},
                        std::string_view location = "us");
  void do_create(const std::optional<std::string>& acl = {}, std::string_view location = "us");
  // Creates the bucket `name` in `region` named as the service names it (region_body).
  static Bucket& create_in_region(std::string_view name, std::string_view region);
  // Deletes the bucket itself (it must be empty).
  void remove();
  // Deletes one object, or the bucket when `key` is none.
  SpooledResponse DELETE(const std::optional<std::string>& key = {});
  std::shared_ptr<etree::Element> GET_xml(const std::optional<std::string>& key = {},
                                          const http::Headers& headers = {},
                                          const Query& query = {});
  SpooledResponse PUT(const std::optional<std::string>& key = {}, const Data& data = {},
                      const http::Headers& headers = {}, const Query& query = {});

  // The target bucket and key prefix of access logging, or (none, "") when it is off.
  std::pair<Bucket*, std::string> get_logging();
  // Turns access logging on into `target` under `prefix` (creating `target` first, with the ACL
  // "log-delivery-write", when it does not exist), or off when `target` is null.
  void set_logging(Bucket* target, std::string_view prefix = "");
  // Whether the account's bucket list holds this bucket.
  bool exists();

  // Two records are equal only when they are the same record.
  bool operator==(const Bucket& other) const { return this == &other; }

 private:
  struct Passkey {};
  friend class BucketRegistry;

 public:
  Bucket(Passkey, std::string name);

 private:
  const std::string name_;
  const std::string ascii_name_;
  const std::string name_str_;
  const bool use_domain_;

  mutable std::mutex mutex_;
  tz::DateTime created_;
  std::optional<std::pair<std::string, std::string>> endpoint_;   // (endpoint, service host)
  std::optional<std::pair<std::string, std::string>> path_host_;  // (host, service host)
  std::optional<std::pair<std::string, std::string>> region_;     // (region, service host)
};

// The request body that creates a bucket in the region of `location` ("" for the default
// region); KeyError naming the normalised location when it is unknown.
std::string location_body(std::string_view location);
// The request body that creates a bucket in `region` as a compatible service names it ("" for
// none, or for the default region kDefaultRegion); ValueError for a text that is not a plain
// region name.
std::string region_body(std::string_view region);

// The request bodies of the logging update.
std::string enabled_logging_document(std::string_view target_bucket, std::string_view prefix);
std::string disabled_logging_document();

}  // namespace vesk::aws::s3
