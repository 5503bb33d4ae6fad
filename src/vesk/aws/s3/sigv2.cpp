/*
 * Builds the text that the older signature signs, and the date that goes into it. canonical_string
 * picks the signed headers out of the request, puts them in the fixed order and appends the
 * resource path with its sub-resource parameters. Nothing is kept between calls, and the keyed
 * hash itself is computed elsewhere.
 */
#include "vesk/aws/s3/sigv2.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <vector>

#include "vesk/format.h"

namespace vesk::aws::s3::sigv2 {

namespace {

constexpr const char* kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The early return covers empty or all-blank text, where substr(npos) would throw.
std::string_view strip(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n\v\f";
  const size_t first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

bool is_sub_resource(std::string_view name) {
  return std::find(std::begin(kSubResources), std::end(kSubResources), name) !=
         std::end(kSubResources);
}

// "?a&b=1" of the sub-resource parameters of `query` (sorted), or "".
std::string signed_query(std::string_view query) {
  std::vector<std::string> params;
  size_t start = 0;
  // The <= lets an empty query through once as an empty parameter, which is no sub-resource and is
  // dropped.
  while (start <= query.size()) {
    size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    std::string_view param = query.substr(start, end - start);
    if (is_sub_resource(param.substr(0, param.find('=')))) params.emplace_back(param);
    start = end + 1;
  }
  if (params.empty()) return {};
  // Sorting makes the result independent of the order sent: "uploadId=X&prefix=a&partNumber=2"
  // gives "?partNumber=2&uploadId=X". Values stay exactly as they were sent.
  std::sort(params.begin(), params.end());
  std::string out = "?";
  for (size_t i = 0; i < params.size(); ++i) out += (i ? "&" : "") + params[i];
  return out;
}

}  // namespace

std::string asctime_date(double seconds) {
  using namespace std::chrono;
  // floor rather than a plain cast, so that times before the epoch also round to the earlier
  // second: -0.5 becomes -1.
  const sys_seconds when{std::chrono::seconds(static_cast<std::int64_t>(std::floor(seconds)))};
  const sys_days day = floor<days>(when);
  const year_month_day date(day);
  const hh_mm_ss time(when - day);
  // c_encoding counts from Sunday as 0, matching kWeekdays; months count from 1, hence the - 1.
  // For example, 1175024202 gives "Tue Mar 27 19:36:42 2007".
  return format("%s %s %2d %02d:%02d:%02d %04d", kWeekdays[weekday(day).c_encoding()],
                kMonths[static_cast<unsigned>(date.month()) - 1], static_cast<unsigned>(date.day()),
                time.hours().count(), time.minutes().count(), time.seconds().count(),
                static_cast<int>(date.year()));
}

std::string canonical_string(std::string_view method, std::string_view path,
                             const http::Headers& headers) {
  std::map<std::string, std::string> collected;  // ascending byte order of the names
  for (const auto& [name, value] : headers) {
    std::string key = lower(name);
    if (key == "content-md5" || key == "content-type" || key == "date" ||
        key.starts_with("x-amz-")) {
      collected[key] = std::string(strip(value));
    }
  }
  // The format has a line for these two even when the request lacks them, so an empty value holds
  // the place. try_emplace leaves a value that is already there.
  collected.try_emplace("content-type", "");
  collected.try_emplace("content-md5", "");

  std::string out = std::string(method) + "\n";
  for (const auto& [name, value] : collected) {
    // Byte order already gives content-md5, content-type, date and then the x-amz- headers. The
    // first three are known by position and written as bare values; only the x-amz- ones carry
    // their name.
    if (name.starts_with("x-amz-")) out += name + ":";
    out += value + "\n";
  }
  const size_t question = path.find('?');
  out += path.substr(0, question);
  if (question != std::string_view::npos) out += signed_query(path.substr(question + 1));
  return out;
}

}  // namespace vesk::aws::s3::sigv2
