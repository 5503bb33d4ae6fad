// The documents of the storage API that are pure text work: timestamps of listings, the bodies
// of bucket creation and of the logging update.
#include "vesk/aws/endpoint.h"
#include "vesk/aws/s3/objects.h"
#include "vesk/errors.h"
#include "vesk/etree/element.h"
#include "vesk/etree/writer.h"
#include "vesk/format.h"
#include "vesk/tz/zones.h"

namespace vesk::aws::s3 {

namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// The id must be written as normalise_location returns it, in lower case with "_" for "-", or the
// lookup can't match it.
struct Location {
  std::string_view id;
  std::string_view constraint;  // "" for the provider's default region
};

constexpr Location kLocations[] = {
    {"us", ""},
    {"us_west", "us-west-1"},
    {"eu", "EU"},
    {"singapore", "ap-southeast-1"},
    {"japan", "ap-northeast-1"},
};

// "US-West" becomes "us_west". Only ASCII letters are folded, so the result doesn't depend on the
// locale.
std::string normalise_location(std::string_view location) {
  std::string id;
  for (char c : location) {
    if (c == '-') c = '_';
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    id += c;
  }
  return id;
}

// The writer's declaration has no space before "?>"; the service's documents do.
std::string logging_document(const etree::Element& status) {
  etree::WriteOptions options;
  options.xml_declaration = true;
  options.declaration = R"(<?xml version="1.0" encoding="UTF-8" ?>)";
  // Keeps a start and an end tag on elements without content, such as the status element that
  // switches logging off.
  options.short_empty_elements = false;
  return etree::to_string(status, options);
}

std::string in_s3_namespace(std::string_view local) {
  return etree::qualified_name(kS3Namespace, local);
}

}  // namespace

// "EU" is found as "eu" and yields a constraint of "EU"; "us" yields no body, which leaves the
// bucket in the default region. An empty location matches no entry and raises KeyError like any
// unknown one.
std::string location_body(std::string_view location) {
  const std::string id = normalise_location(location);
  for (const Location& entry : kLocations) {
    if (entry.id != id) continue;
    if (entry.constraint.empty()) return "";
    return format(
        "<CreateBucketConfiguration><LocationConstraint>%s</LocationConstraint>"
        "</CreateBucketConfiguration>",
        entry.constraint);
  }
  throw KeyError(repr_text(id));
}

std::string region_body(std::string_view region) {
  if (region.empty() || region == kDefaultRegion) return "";
  // The name goes into the XML below without escaping, so it has to pass this check first. Unlike
  // a location, it is sent as given, without folding case or dashes.
  if (!is_plain_region_name(region)) {
    throw ValueError(format("Invalid region name: %s", repr_text(std::string(region))));
  }
  return format(
      "<CreateBucketConfiguration><LocationConstraint>%s</LocationConstraint>"
      "</CreateBucketConfiguration>",
      region);
}

// An empty prefix still produces its TargetPrefix element. Bucket::get_logging reads the same
// element names back.
std::string enabled_logging_document(std::string_view target_bucket, std::string_view prefix) {
  etree::Element status(in_s3_namespace("BucketLoggingStatus"));
  etree::Element& enabled = status.sub_element(in_s3_namespace("LoggingEnabled"));
  enabled.sub_element(in_s3_namespace("TargetBucket")).set_text(std::string(target_bucket));
  enabled.sub_element(in_s3_namespace("TargetPrefix")).set_text(std::string(prefix));
  return logging_document(status);
}

// A status without a LoggingEnabled child means "off", which is also how Bucket::get_logging reads
// it.
std::string disabled_logging_document() {
  return logging_document(etree::Element(in_s3_namespace("BucketLoggingStatus")));
}

// Milliseconds are accepted but dropped: with any_milliseconds, "2011-04-05T06:07:08.678Z" gives
// 06:07:08 UTC exactly. Without it the same text raises ValueError, as only ".000" fits.
tz::DateTime parse_datetime(std::string_view text, bool any_milliseconds) {
  // "YYYY-MM-DDTHH:MM:SS.000Z": digits everywhere but at the fixed separators.
  const std::string_view kShape =
      any_milliseconds ? "dddd-dd-ddTdd:dd:dd.dddZ" : "dddd-dd-ddTdd:dd:dd.000Z";
  // Comparing the lengths first keeps kShape[i] within bounds in the loop.
  bool matches = text.size() == kShape.size();
  for (size_t i = 0; matches && i < text.size(); ++i) {
    // Only the form is tested here; a month of 13 passes and is left to from_fields.
    matches = kShape[i] == 'd' ? is_digit(text[i]) : text[i] == kShape[i];
  }
  if (!matches) {
    throw ValueError(format("time data %r does not match format %r", text, kS3TimeFormat));
  }
  // Relies on the shape check above, as it converts characters without testing them. For
  // "2011-04-05...", number(5, 2) reads "04" and returns 4.
  auto number = [&](size_t pos, size_t len) {
    unsigned value = 0;
    for (size_t i = pos; i < pos + len; ++i)
      value = value * 10 + static_cast<unsigned>(text[i] - '0');
    return value;
  };
  return tz::DateTime::from_fields(static_cast<int>(number(0, 4)), number(5, 2), number(8, 2),
                                   number(11, 2), number(14, 2), number(17, 2), 0, &tz::utc());
}

}  // namespace vesk::aws::s3
