// Bucket-level operations: the account's bucket list, creation in a region, deletion and access
// logging.
#include <utility>

#include "vesk/aws/s3/objects.h"
#include "vesk/errors.h"
#include "vesk/etree/element.h"
#include "vesk/format.h"

namespace vesk::aws::s3 {

// One incomplete entry or unreadable date fails the whole list, so callers never work with a
// partial one.
std::vector<BucketEntry> read_bucket_list(const etree::Element& root) {
  std::vector<BucketEntry> entries;
  for (const etree::Element* entry : root.findall_local("Buckets/Bucket")) {
    std::optional<std::string> name = entry->findtext_local("Name");
    std::optional<std::string> created = entry->findtext_local("CreationDate");
    if (!name || !created) throw ValueError("Bucket list entry without Name or CreationDate");
    entries.push_back({*name, parse_datetime(*created, /*any_milliseconds=*/true)});
  }
  return entries;
}

std::vector<Bucket*> Bucket::list_buckets() {
  std::vector<Bucket*> buckets;
  // Without the s3:: the name would find the member GET_xml, which needs a bucket. The free
  // function called with no bucket asks the service itself.
  for (const BucketEntry& entry : read_bucket_list(*s3::GET_xml())) {
    Bucket& bucket = Bucket::get(entry.name);
    bucket.set_created(entry.created);
    buckets.push_back(&bucket);
  }
  return buckets;
}

Bucket& Bucket::create(std::string_view name, const std::optional<std::string>& acl,
                       std::string_view location) {
  Bucket& bucket = Bucket::get(name);
  bucket.do_create(acl, location);
  return bucket;
}

// The body is built first: an invalid region name throws before a record is made or a request
// sent.
Bucket& Bucket::create_in_region(std::string_view name, std::string_view region) {
  std::string body = region_body(region);
  Bucket& bucket = Bucket::get(name);
  bucket.PUT({}, body);
  return bucket;
}

// An unknown location raises KeyError while the arguments are built, so nothing is sent. Without
// an acl the header is left out altogether.
void Bucket::do_create(const std::optional<std::string>& acl, std::string_view location) {
  http::Headers headers;
  if (acl) headers["x-amz-acl"] = *acl;
  PUT({}, location_body(location), headers);
}

// Only the bucket at the service goes away; the registry keeps this record, so references to it
// stay usable.
void Bucket::remove() {
  DELETE();
}

// The qualified call reaches the free function; an unqualified one would find this method again.
SpooledResponse Bucket::DELETE(const std::optional<std::string>& key) {
  return s3::DELETE(this, key);
}

std::shared_ptr<etree::Element> Bucket::GET_xml(const std::optional<std::string>& key,
                                                const http::Headers& headers, const Query& query) {
  return s3::GET_xml(this, key, headers, query);
}

SpooledResponse Bucket::PUT(const std::optional<std::string>& key, const Data& data,
                            const http::Headers& headers, const Query& query) {
  return s3::PUT(this, key, data, headers, query);
}

// A null bucket means logging is off. The target is looked up in the registry only, without asking
// the service whether it exists.
std::pair<Bucket*, std::string> Bucket::get_logging() {
  auto root = GET_xml({}, {}, std::string("logging"));
  const etree::Element* enabled = root->find_local("LoggingEnabled");
  if (!enabled) return {nullptr, ""};
  std::optional<std::string> target = enabled->findtext_local("TargetBucket");
  if (!target) throw ValueError("Logging status without TargetBucket");
  return {&Bucket::get(*target), enabled->findtext_local("TargetPrefix").value_or("")};
}

void Bucket::set_logging(Bucket* target, std::string_view prefix) {
  std::string body;
  if (!target) {
    body = disabled_logging_document();
  } else {
    // The existence check costs a bucket list request. Only a newly created target gets the ACL
    // that lets the service deliver logs; that of an existing one is left alone.
    if (!target->exists()) Bucket::create(target->name(), std::string("log-delivery-write"));
    body = enabled_logging_document(target->name(), prefix);
  }
  PUT({}, body, {}, std::string("logging"));
}

// Comparing addresses is enough because the registry holds one record per name. The answer covers
// the account's own list only, so a bucket owned by another account gives false. As a side effect,
// the creation times of all listed buckets are refreshed.
bool Bucket::exists() {
  for (Bucket* bucket : list_buckets()) {
    if (bucket == this) return true;
  }
  return false;
}

}  // namespace vesk::aws::s3
