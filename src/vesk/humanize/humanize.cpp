/*
 * Turns numbers and dates into short English phrases. Both duration overloads split their value
 * into hours, minutes and seconds and leave the wording to describe(). The date overloads reduce
 * their argument step by step to a number of days, which the integer overload words. Divisions
 * that may meet negative values round down, so the smaller units stay non-negative and only the
 * largest carries the sign.
 */
#include "vesk/humanize/humanize.h"

#include <cmath>

#include "platform/env.h"
#include "vesk/errors.h"
#include "vesk/format.h"
#include "vesk/tz/zones.h"

namespace vesk::humanize {
namespace {

// Counting over a real number: durations split into hours, minutes and seconds keep their
// fractions, which "%d" truncates on output while the plural is chosen by the exact value
// (1.5 seconds reads "1 seconds").
std::string count_real(double count, const Noun& word, std::optional<std::string_view> if_zero) {
  if (count == 0 && if_zero) return std::string(*if_zero);
  return format("%d %s", count, count == 1 ? std::string(word.singular) : word.plural());
}

// The remainder of a division rounded down, with the sign of the divisor.
double floor_mod(double value, double divisor) {
  // floor_mod(-30, 3600) is 3570, where std::fmod would give -30.
  return value - std::floor(value / divisor) * divisor;
}

const Noun kHour("hour");
const Noun kMinute("minute");
const Noun kSecond("second");

// Expects values already split, with minutes and seconds below 60. The largest non-zero unit picks
// the branch; smaller units are printed even when zero, unless `estimated` drops or blanks them.
std::string describe(double hours, double minutes, double seconds, bool estimated) {
  if (hours != 0) {
    if (estimated) {
      // 2 hours 13 minutes reads "2 hours 10 minutes". The empty if_zero text drops "0 minutes"
      // but leaves the joining space.
      return count_real(hours, kHour, {}) + " " +
             count_real(minutes - floor_mod(minutes, 5), kMinute, "");
    }
    return count_real(hours, kHour, {}) + " " + count_real(minutes, kMinute, {}) + " " +
           count_real(seconds, kSecond, {});
  }
  if (minutes != 0) {
    if (estimated && minutes >= 5) return count_real(minutes, kMinute, {});
    if (estimated) {
      // 1 minute 50 seconds reads "1 minute 45 seconds", as 50 mod 15 is 5.
      return count_real(minutes, kMinute, {}) + " " +
             count_real(seconds - floor_mod(seconds, 15), kSecond, "");
    }
    return count_real(minutes, kMinute, {}) + " " + count_real(seconds, kSecond, {});
  }
  return count_real(seconds, kSecond, {});
}

std::int64_t floor_div(std::int64_t value, std::int64_t divisor) {
  const std::int64_t quotient = value / divisor;
  // Integer division truncates toward zero, so an inexact negative quotient is one too high: -1 /
  // 3600 gives 0 and is lowered to -1, while -3600 / 3600 is exact and stays -1.
  return (value % divisor != 0 && (value < 0) != (divisor < 0)) ? quotient - 1 : quotient;
}

std::chrono::year_month_day today() {
  return tz::local_tz().now().date();
}

std::string decimal_form(const char* fmt, double value) {
  std::string text = format(fmt, value);
  if (const size_t dot = text.find('.'); dot != std::string::npos) {
    text.replace(dot, 1, platform::Env::get().decimal_point());
  }
  return text;
}

}  // namespace

std::string humanize_count(std::int64_t count, const Noun& word,
                           std::optional<std::string_view> if_zero) {
  if (count == 0 && if_zero) return std::string(*if_zero);
  return format("%d %s", count, count == 1 ? std::string(word.singular) : word.plural());
}

std::string humanize_size(std::optional<std::int64_t> size) {
  if (!size) return {};
  // Whole kilobytes, but real megabytes and gigabytes: their two decimals must show the
  // fraction (1.5 MB reads "1.50 MB", not "1.00 MB").
  const std::int64_t kb = floor_div(*size, 1024);
  const double mb = static_cast<double>(kb) / 1024;
  const double gb = mb / 1024;
  if (gb >= 1) return decimal_form("%.2f GB", gb);
  if (mb >= 1) return decimal_form("%.2f MB", mb);
  if (kb >= 1) return format("%d KB", kb);
  return humanize_count(*size, "byte");
}

std::string humanize_timedelta(double seconds, bool estimated) {
  if (!std::isfinite(seconds)) throw ValueError("A duration must be a finite number of seconds");
  // Rounding up before the split lets the carry reach the larger units: 59.2 becomes 60 and reads
  // as one minute.
  if (estimated) seconds = std::ceil(seconds);
  const double hours = std::floor(seconds / 3600);
  const double rest = floor_mod(seconds, 3600);
  return describe(hours, std::floor(rest / 60), floor_mod(rest, 60), estimated);
}

std::string humanize_timedelta(std::chrono::microseconds duration, bool estimated) {
  std::int64_t total = std::chrono::floor<std::chrono::seconds>(duration).count();
  // Added even to a whole number of seconds, unlike the rounding up in the overload for numbers:
  // an estimated 59 s becomes 60 here and stays 59 there.
  if (estimated) total += 1;
  const std::int64_t hours = floor_div(total, 3600);
  // Lies in 0 to 3599 even for a negative total, so plain / and % are enough below.
  const std::int64_t rest = total - hours * 3600;
  return describe(static_cast<double>(hours), static_cast<double>(rest / 60),
                  static_cast<double>(rest % 60), estimated);
}

std::string humanize_dateoffset(std::int64_t days, int weeks_threshold) {
  if (days == 0) return "today";
  if (days == 1) return "yesterday";
  // With the default threshold of 4, 27 days read "27 days ago" and 28 read "4 weeks ago".
  // Negative numbers also end here.
  if (days < std::int64_t{weeks_threshold} * 7)
    return format("%s ago", humanize_count(days, "day"));
  return format("%s ago", humanize_count(days / 7, "week"));
}

std::string humanize_dateoffset(std::chrono::microseconds duration, int weeks_threshold) {
  return humanize_dateoffset(std::chrono::floor<std::chrono::days>(duration).count(),
                             weeks_threshold);
}

std::string humanize_dateoffset(std::chrono::year_month_day date, int weeks_threshold) {
  // Calendar dates are subtracted, not times: 23:59 last night is "yesterday" two minutes later,
  // whereas a duration of two minutes is "today".
  const auto days = std::chrono::sys_days(today()) - std::chrono::sys_days(date);
  return humanize_dateoffset(std::int64_t{days.count()}, weeks_threshold);
}

std::string humanize_dateoffset(const tz::DateTime& when, int weeks_threshold) {
  // A date-time without a zone is taken as local already.
  const tz::DateTime local = when.is_aware() ? when.astimezone(tz::local_tz()) : when;
  return humanize_dateoffset(local.date(), weeks_threshold);
}

std::string humanize_datetime(const tz::DateTime& when, int weeks_threshold) {
  const tz::DateTime local = when.is_aware() ? when.astimezone(tz::local_tz()) : when;
  return format("%s (%s)", local.strftime("%x %X"), humanize_dateoffset(when, weeks_threshold));
}

}  // namespace vesk::humanize
