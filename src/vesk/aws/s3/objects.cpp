// Object records, listing pages and the paging over them.
#include "vesk/aws/s3/objects.h"

#include <algorithm>
#include <charconv>

#include "vesk/errors.h"
#include "vesk/etree/element.h"
#include "vesk/etree/parser.h"
#include "vesk/format.h"
#include "vesk/tz/zones.h"
#include "vesk/uri/encode.h"

namespace vesk::aws::s3 {

namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// The decimal number of `text` (digits only), or none.
std::optional<std::int64_t> count_of(std::string_view text) {
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || !is_digit(text.front()) || ec != std::errc() ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

// count_of(text); ValueError naming `what` when there is none.
std::int64_t parse_count(std::string_view text, std::string_view what) {
  std::optional<std::int64_t> value = count_of(text);
  if (!value) throw ValueError(format("Invalid %s: %r", what, text));
  return *value;
}

// How the answer wrote the keys: URL-encoded when the service honoured "encoding-type=url" (it
// says so in EncodingType), else as they are. The provider writes a space as "+" and compatible
// services as "%20", and both encode a "+" itself, so reading "+" as a space suits both.
class KeyText {
 public:
  explicit KeyText(const etree::Element& root)
      : encoded_(root.findtext_local("EncodingType") == "url") {}
  bool encoded() const { return encoded_; }
  std::string operator()(std::string text) const {
    return encoded_ ? uri::urlunquote(text, /*plus_is_space=*/true) : text;
  }

 private:
  bool encoded_;
};

constexpr std::string_view kEncodedAnswer = "<EncodingType>url</EncodingType>";

// `text` with every character reference to a character that XML 1.0 forbids (a control
// character other than tab, line feed and carriage return: "&#x1;", "&#1;") replaced by one to
// U+FFFD. The gateway encodes keys but not the prefix and markers it echoes, and writes a control
// character there as such a reference, which the parser refuses along with the whole page. In an
// encoded answer those elements are not read, so nothing read changes.
std::string without_forbidden_references(std::string text) {
  std::string out;
  out.reserve(text.size());
  size_t copied = 0;
  for (size_t at = text.find("&#"); at != std::string::npos; at = text.find("&#", at + 1)) {
    size_t digits = at + 2;
    const bool hex = digits < text.size() && (text[digits] == 'x' || text[digits] == 'X');
    if (hex) ++digits;
    const size_t end = text.find(';', digits);
    if (end == std::string::npos) break;
    unsigned value = 0;
    auto [ptr, ec] = std::from_chars(text.data() + digits, text.data() + end, value, hex ? 16 : 10);
    if (ec != std::errc() || ptr != text.data() + end || end == digits) continue;
    if (value >= 0x20 || value == '\t' || value == '\n' || value == '\r') continue;
    out.append(text, copied, at - copied);
    out += "&#xFFFD;";
    copied = end + 1;
  }
  if (copied == 0) return text;
  out.append(text, copied);
  return out;
}

// The root of a listing answer.
std::shared_ptr<etree::Element> parse_listing(std::string text) {
  if (text.find(kEncodedAnswer) != std::string::npos) {
    text = without_forbidden_references(std::move(text));
  }
  return etree::parse(text);
}

std::string required_text(const etree::Element& parent, std::string_view name) {
  std::optional<std::string> text = parent.findtext_local(name);
  if (!text) throw ValueError(format("Listing entry without %s", name));
  return *text;
}

std::string strip_quotes(std::string_view text) {
  while (!text.empty() && text.front() == '"') text.remove_prefix(1);
  while (!text.empty() && text.back() == '"') text.remove_suffix(1);
  return std::string(text);
}

Object object_from_contents(Bucket& bucket, const etree::Element& contents, const KeyText& keys) {
  Object object(bucket, keys(required_text(contents, "Key")));
  object.created =
      parse_datetime(required_text(contents, "LastModified"), /*any_milliseconds=*/true);
  // A size that can't be one is the fault of this entry alone: the rest of the page is fine.
  const std::optional<std::string> size = contents.findtext_local("Size");
  if (size) object.size = count_of(*size);
  if (!size) {
    object.fault = "its listing entry has no size";
  } else if (!object.size) {
    object.fault = format("its listing entry has an invalid size: %r", size->substr(0, 64));
  }
  if (auto etag = contents.findtext_local("ETag")) object.etag = strip_quotes(*etag);
  return object;
}

// Where the page after `page` starts, by the rules of a truncated answer: NextMarker, else the
// greatest key or common prefix of the page (which is what NextMarker names). In an encoded
// answer NextMarker is not read at all: the provider encodes it and compatible services don't,
// so its text can't be told apart from a key that looks encoded.
std::optional<std::string> next_marker_of(const etree::Element& root, const ObjectPage& page,
                                          const KeyText& keys) {
  if (root.findtext_local("IsTruncated") != "true") return std::nullopt;
  if (!keys.encoded()) {
    std::optional<std::string> marker = root.findtext_local("NextMarker");
    if (marker && !marker->empty()) return marker;
  }
  const std::string* greatest = nullptr;
  for (const Object& object : page.objects) {
    if (!greatest || object.key() > *greatest) greatest = &object.key();
  }
  for (const std::string& prefix : page.prefixes) {
    if (!greatest || prefix > *greatest) greatest = &prefix;
  }
  if (!greatest) throw ValueError("A truncated listing page names no next marker");
  return *greatest;
}

}  // namespace

Object::Object(Bucket& bucket, std::string key)
    : metadata{{"__path__", key}},
      created(tz::utc().now()),
      bucket_(&bucket),
      key_(std::move(key)) {}

std::unique_ptr<http::Response> Object::iter_data() {
  auto response = do_send("GET", bucket_, key_);
  try {
    process_headers(response->headers());
  } catch (...) {
    response->discard();  // its body will never be read
    throw;
  }
  return response;
}

void Object::process_headers(const http::Headers& headers) {
  constexpr std::string_view kMetaPrefix = "x-amz-meta-";
  if (auto it = headers.find("content-length"); it != headers.end()) {
    size = parse_count(it->second, "content length");
  }
  if (auto it = headers.find("etag"); it != headers.end()) etag = it->second;
  std::map<std::string, std::string> fresh{{"__path__", key_}};
  for (const auto& [name, value] : headers) {
    if (name.size() > kMetaPrefix.size() && name.starts_with(kMetaPrefix)) {
      fresh[name.substr(kMetaPrefix.size())] = value;
    }
  }
  metadata = std::move(fresh);
}

void Object::remove() {
  bucket_->DELETE(key_);
}

std::string Object::repr() const {
  return format("<Object(%r)>", key_);
}

ObjectPage Bucket::list_objects_partial(std::string_view prefix, std::string_view delimiter,
                                        std::string_view marker, std::int64_t max_keys) {
  uri::QueryPairs query;
  if (!prefix.empty()) query.emplace_back("prefix", prefix);
  if (!delimiter.empty()) query.emplace_back("delimiter", delimiter);
  if (!marker.empty()) query.emplace_back("marker", marker);
  if (max_keys > 0) query.emplace_back("max-keys", std::to_string(max_keys));
  // XML 1.0 can't carry control characters: a key holding one, written as it is, makes the whole
  // page unreadable. Services that honour this answer with the keys URL-encoded; the others
  // answer as before.
  query.emplace_back("encoding-type", "url");
  return read_object_page(*this, DO_safe("GET", this, {}, {}, {}, query).body->read());
}

ObjectPage read_object_page(Bucket& bucket, std::string body) {
  auto root = parse_listing(std::move(body));
  const KeyText keys(*root);

  ObjectPage page;
  for (const etree::Element* contents : root->findall_local("Contents")) {
    page.objects.push_back(object_from_contents(bucket, *contents, keys));
  }
  for (const etree::Element* common : root->findall_local("CommonPrefixes/Prefix")) {
    page.prefixes.push_back(keys(common->text()));
  }
  page.next_marker = next_marker_of(*root, page, keys);
  return page;
}

void MarkerTrail::check(const Bucket& bucket, std::string_view prefix, const std::string& next) {
  if (!seen_.insert(next).second) {
    throw ValueError(
        format("The listing of %r in bucket %r goes in a circle: the service led "
               "back to the marker %r",
               prefix, bucket.name(), next));
  }
}

ObjectListing Bucket::list_objects(std::string_view prefix, std::string_view delimiter) {
  ObjectListing listing;
  MarkerTrail trail;
  std::optional<std::string> marker;
  do {
    ObjectPage page = list_objects_partial(prefix, delimiter, marker.value_or(""));
    std::move(page.objects.begin(), page.objects.end(), std::back_inserter(listing.objects));
    std::move(page.prefixes.begin(), page.prefixes.end(), std::back_inserter(listing.prefixes));
    if (page.next_marker) trail.check(*this, prefix, *page.next_marker);
    marker = std::move(page.next_marker);
  } while (marker);
  return listing;
}

ObjectIterator Bucket::iter_objects(std::string_view prefix) {
  return ObjectIterator(*this, std::string(prefix));
}

ObjectIterator::ObjectIterator(Bucket& bucket, std::string prefix)
    : bucket_(&bucket), prefix_(std::move(prefix)) {}

std::optional<Object> ObjectIterator::next() {
  while (index_ >= page_.size()) {
    if (done_) return std::nullopt;
    ObjectPage page = bucket_->list_objects_partial(prefix_, {}, marker_.value_or(""));
    if (page.next_marker) trail_.check(*bucket_, prefix_, *page.next_marker);
    page_ = std::move(page.objects);
    index_ = 0;
    marker_ = std::move(page.next_marker);
    done_ = !marker_;
  }
  return std::move(page_[index_++]);
}

}  // namespace vesk::aws::s3
