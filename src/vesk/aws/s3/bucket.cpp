// Bucket records: the process-wide registry, the name forms and the routing fields.
#include <idn2.h>

#include <map>
#include <memory>

#include "vesk/aws/s3/objects.h"
#include "vesk/errors.h"
#include "vesk/format.h"
#include "vesk/immortal.h"
#include "vesk/tz/zones.h"
#include "vesk/uri/encode.h"

namespace vesk::aws::s3 {

namespace {

// Buffers that libidn2 hands out come from its own allocator, so they go back through idn2_free,
// not delete.
struct Idn2Free {
  void operator()(char* p) const { idn2_free(p); }
};

// The cast matters where plain char is signed: there a byte such as 0xC3 would compare as negative
// and pass for ASCII.
bool is_ascii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// IDNA conversions of bucket names, with the flags the HTTP layer uses for host names so that a
// bucket's host and its name agree. ValueError when IDNA can't convert the name.
std::string idna_convert(std::string_view name, bool to_unicode) {
  // libidn2 reads up to a terminating NUL, which a string_view doesn't promise, hence the copy.
  const std::string input(name);
  char* raw = nullptr;
  const int rc = to_unicode
                     ? idn2_to_unicode_8z8z(input.c_str(), &raw, 0)
                     : idn2_to_ascii_8z(input.c_str(), &raw, IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
  // Ownership is taken before the result is checked, so a buffer is released on the throwing path
  // too.
  std::unique_ptr<char, Idn2Free> output(raw);
  if (rc != IDN2_OK || !output) {
    throw ValueError(format("Invalid bucket name %r: %s", input, idn2_strerror(rc)));
  }
  return output.get();
}

// Pure ASCII names skip IDNA, so "My_Bucket" stays exactly as given and can't fail the conversion.
std::string ascii_form(std::string_view name) {
  return is_ascii(name) ? std::string(name) : idna_convert(name, false);
}

// Only lower-case ASCII letters, digits, "-" and ".", and at least one of them.
bool suits_host_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.')) return false;
  }
  return true;
}

}  // namespace

// The records of all bucket names; records are never removed, so references stay valid.
class BucketRegistry {
 public:
  // Both spellings of an international name must reach one record, so a name starting with "xn--"
  // is turned into its Unicode form first. That happens before the lock is taken, as it needs no
  // shared state and may throw.
  Bucket& get(std::string_view name) {
    std::string key = name.starts_with("xn--") ? idna_convert(name, true) : std::string(name);
    std::lock_guard lock(mutex_);
    auto it = buckets_.find(key);
    if (it == buckets_.end()) {
      // The record is complete before the map is touched: when the constructor throws for a name
      // IDNA refuses, no empty entry is left behind.
      auto record = std::make_unique<Bucket>(Bucket::Passkey{}, key);
      it = buckets_.emplace(std::move(key), std::move(record)).first;
    }
    return *it->second;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::unique_ptr<Bucket>, std::less<>> buckets_;
};

Bucket& Bucket::get(std::string_view name) {
  return immortal<BucketRegistry>().get(name);
}

// Each name form is computed from the one before it, so the class must declare these members in
// this order. "my-bucket" gets use_domain_ true; "My_Bucket" gets false for its capitals and
// underscore, and so does any name in which quoting left a "%". The creation time is only a
// placeholder until list_buckets sets the reported one.
Bucket::Bucket(Passkey, std::string name)
    : name_(std::move(name)),
      ascii_name_(ascii_form(name_)),
      name_str_(uri::urlquote(ascii_name_, "/?")),
      use_domain_(suits_host_name(name_str_)),
      created_(tz::utc().now()) {}

tz::DateTime Bucket::created() const {
  std::lock_guard lock(mutex_);
  return created_;
}

void Bucket::set_created(const tz::DateTime& when) {
  std::lock_guard lock(mutex_);
  created_ = when;
}

std::optional<std::string> Bucket::endpoint() const {
  std::lock_guard lock(mutex_);
  if (!endpoint_) return std::nullopt;
  return endpoint_->first;
}

// Learned hosts are stored with the service host they were learned under. After a change of
// service host the lookup gives nullopt instead of a stale host; path_host_for and region_for work
// alike.
std::optional<std::string> Bucket::endpoint_for(std::string_view service_host) const {
  std::lock_guard lock(mutex_);
  if (!endpoint_ || endpoint_->second != service_host) return std::nullopt;
  return endpoint_->first;
}

// Both halves are replaced under one lock, so a reader can't pair a new endpoint with an old
// service host.
void Bucket::set_endpoint(std::string endpoint, std::string service_host) {
  std::lock_guard lock(mutex_);
  endpoint_.emplace(std::move(endpoint), std::move(service_host));
}

std::optional<std::string> Bucket::path_host_for(std::string_view service_host) const {
  std::lock_guard lock(mutex_);
  if (!path_host_ || path_host_->second != service_host) return std::nullopt;
  return path_host_->first;
}

void Bucket::set_path_host(std::string host, std::string service_host) {
  std::lock_guard lock(mutex_);
  path_host_.emplace(std::move(host), std::move(service_host));
}

std::optional<std::string> Bucket::region_for(std::string_view service_host) const {
  std::lock_guard lock(mutex_);
  if (!region_ || region_->second != service_host) return std::nullopt;
  return region_->first;
}

void Bucket::set_region(std::string region, std::string service_host) {
  std::lock_guard lock(mutex_);
  region_.emplace(std::move(region), std::move(service_host));
}

std::string Bucket::repr() const {
  return format("<Bucket(%r)>", name_);
}

}  // namespace vesk::aws::s3
