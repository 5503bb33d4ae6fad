/*
 * Turns a request into the canonical text of the newer signature and derives the values signed
 * from it. The path, query and headers are first brought to one form, canonical_request joins
 * them, and string_to_sign hashes the result together with the time and scope. signing_key and
 * signature then produce the hex value that authorization puts into the header. The date and
 * region must be the same in the scope and in the key, and the header names listed must come from
 * the same map as the header lines.
 */
#include "vesk/aws/s3/sigv4.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>
#include <vector>

#include "vesk/crypto/hash.h"
#include "vesk/crypto/hmac.h"
#include "vesk/format.h"
#include "vesk/uri/encode.h"

namespace vesk::aws::s3::sigv4 {

namespace {

// Header names a transport sets or changes on its own; signing them would break the signature
// whenever it does.
constexpr std::string_view kUnsignedHeaders[] = {
    "authorization",       "connection", "content-length",    "expect",  "keep-alive",
    "proxy-authorization", "te",         "transfer-encoding", "upgrade", "user-agent"};

std::string encode(std::string_view text) {
  return uri::urlquote(text);
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Trimmed, with each inner run of spaces and tabs reduced to one space.
std::string normalise_value(std::string_view value) {
  std::string out;
  // A space is only written once another character follows it, so trailing blanks vanish, and
  // leading ones never become pending. Line breaks count as blanks too, which keeps each value on
  // its one line of the canonical request: " a \t b " becomes "a b".
  bool pending_space = false;
  for (char c : value) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out += ' ';
    pending_space = false;
    out += c;
  }
  return out;
}

}  // namespace

Timestamp timestamp(double seconds) {
  using namespace std::chrono;
  // floor keeps times before the epoch on the earlier second, where a cast would round towards
  // zero.
  const sys_seconds when{std::chrono::seconds(static_cast<std::int64_t>(std::floor(seconds)))};
  const sys_days day = floor<days>(when);
  const year_month_day ymd(day);
  const hh_mm_ss time(when - day);
  std::string date = format("%04d%02d%02d", static_cast<int>(ymd.year()),
                            static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
  // Built from date before date is moved out below, so the two always agree on the day: 1369353600
  // gives "20130524" and "20130524T000000Z".
  std::string amz_date = format("%sT%02d%02d%02dZ", date, time.hours().count(),
                                time.minutes().count(), time.seconds().count());
  return {std::move(date), std::move(amz_date)};
}

// Splits before decoding, so an encoded slash inside a segment is not taken for a separator.
// Decoding first also keeps an encoded path from being encoded twice: "%20" stays "%20" and does
// not become "%2520".
std::string canonical_uri(std::string_view path) {
  if (path.empty()) return "/";
  std::string out;
  size_t start = 0;
  while (true) {
    const size_t slash = path.find('/', start);
    // For the last segment slash is npos, and the oversized count is cut at the end of the path.
    out += encode(uri::urlunquote(path.substr(start, slash - start), false));
    if (slash == std::string_view::npos) break;
    out += '/';
    start = slash + 1;
  }
  return out;
}

// For example, "uploads&prefix=a+b" becomes "prefix=a%20b&uploads=". Empty parameters, as in
// "a&&b", are dropped.
std::string canonical_query(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> params;
  size_t start = 0;
  while (start < query.size()) {
    size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    const std::string_view param = query.substr(start, end - start);
    if (!param.empty()) {
      // Only the first "=" separates; any further one belongs to the value and gets encoded.
      const size_t equals = param.find('=');
      std::string_view name = param.substr(0, equals);
      std::string_view value = equals == std::string_view::npos ? "" : param.substr(equals + 1);
      params.emplace_back(encode(uri::urlunquote(name, true)),
                          encode(uri::urlunquote(value, true)));
    }
    start = end + 1;
  }
  // Sorts the encoded forms, because the order the signature asks for is that of the encoded
  // bytes.
  std::sort(params.begin(), params.end());
  std::string out;
  for (const auto& [name, value] : params) {
    if (!out.empty()) out += '&';
    out += name + "=" + value;
  }
  return out;
}

// The map is ordered by lower-cased name, which is the order the signature needs;
// canonical_request and signed_header_names both rely on it.
std::map<std::string, std::string> headers_to_sign(const http::Headers& headers) {
  std::map<std::string, std::string> out;
  for (const auto& [name, value] : headers) {
    std::string key = lower(name);
    if (std::find(std::begin(kUnsignedHeaders), std::end(kUnsignedHeaders), key) !=
        std::end(kUnsignedHeaders)) {
      continue;
    }
    std::string normalised = normalise_value(value);
    // Two spellings of one name are one header with both values.
    auto [it, added] = out.try_emplace(std::move(key), normalised);
    if (!added) it->second += "," + normalised;
  }
  return out;
}

std::string signed_header_names(const std::map<std::string, std::string>& headers) {
  std::string out;
  for (const auto& entry : headers) {
    if (!out.empty()) out += ';';
    out += entry.first;
  }
  return out;
}

std::string canonical_request(std::string_view method, std::string_view canonical_uri,
                              std::string_view canonical_query,
                              const std::map<std::string, std::string>& headers,
                              std::string_view payload_hash) {
  std::string out = format("%s\n%s\n%s\n", method, canonical_uri, canonical_query);
  // Each header line ends with its own line break, so the extra one below leaves an empty line
  // before the names. An empty query likewise keeps its line, and the payload hash ends the text
  // without a break.
  for (const auto& [name, value] : headers) out += name + ":" + value + "\n";
  out += '\n';
  out += signed_header_names(headers);
  out += '\n';
  out += payload_hash;
  return out;
}

std::string credential_scope(std::string_view date, std::string_view region,
                             std::string_view service) {
  return format("%s/%s/%s/aws4_request", date, region, service);
}

// The canonical request enters only as its hash, so a difference of one byte in any part of it
// changes the signature.
std::string string_to_sign(std::string_view amz_date, std::string_view scope,
                           std::string_view canonical_request) {
  return format("%s\n%s\n%s\n%s", kAlgorithm, amz_date, scope,
                crypto::to_hex(crypto::sha256(canonical_request)));
}

// Each HMAC result, as raw bytes, is the key of the next step, so the order is fixed. The result
// fits only one date, region and service and has to be derived anew when one of them changes.
std::string signing_key(std::string_view secret, std::string_view date, std::string_view region,
                        std::string_view service) {
  std::string key = crypto::hmac_sha256("AWS4" + std::string(secret), date);
  key = crypto::hmac_sha256(key, region);
  key = crypto::hmac_sha256(key, service);
  return crypto::hmac_sha256(key, "aws4_request");
}

// Takes the raw bytes of signing_key; only this last result is turned into hex.
std::string signature(std::string_view signing_key, std::string_view string_to_sign) {
  return crypto::to_hex(crypto::hmac_sha256(signing_key, string_to_sign));
}

std::string authorization(std::string_view key_id, std::string_view scope,
                          std::string_view signed_headers, std::string_view signature) {
  return format("%s Credential=%s/%s, SignedHeaders=%s, Signature=%s", kAlgorithm, key_id, scope,
                signed_headers, signature);
}

}  // namespace vesk::aws::s3::sigv4
