// Texts for counts, sizes, durations and dates as the progress window, the logs, the job window
// and the navigation panel show them ("3 files", "1.50 MB", "2 minutes 5 seconds", "yesterday").
//
// Sizes and date-times follow the current locale (decimal separator from platform::Env, date and
// time format of std::strftime); "today" is the local date of the platform::Env clock.
// All functions are safe for concurrent use.
#pragma once

#include <chrono>
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vesk/tz/datetime.h"

namespace vesk::humanize {

// A word with its plural; a single word makes its plural by adding "s".
// Holds views: the texts must outlive the Noun (string literals do).
struct Noun {
  template <typename Text>
  requires std::convertible_to<const Text&, std::string_view>
  constexpr Noun(const Text& word) : singular(word), plural_form() {}
  constexpr Noun(std::string_view singular_word, std::string_view plural_word)
      : singular(singular_word), plural_form(plural_word) {}

  std::string plural() const {
    return plural_form ? std::string(*plural_form) : std::string(singular) + "s";
  }

  std::string_view singular;
  std::optional<std::string_view> plural_form;
};

// "%d %s": the count and the singular when the count is 1, else the plural; `if_zero` instead
// when the count is 0 and `if_zero` is given.
// humanize_count(0, "item") == "0 items"; humanize_count(2, {"child", "children"}) == "2 children".
std::string humanize_count(std::int64_t count, const Noun& word,
                           std::optional<std::string_view> if_zero = std::nullopt);

// "" for none; else "%.2f GB", "%.2f MB", "%d KB" for the first unit of which there is at least
// one whole, otherwise the bytes counted ("1023 bytes"). Kilobytes are whole (rounded down);
// megabytes and gigabytes keep their fraction for the two decimals (1.5 MB reads "1.50 MB").
// The first "." becomes the locale's decimal separator.
std::string humanize_size(std::optional<std::int64_t> size);

// "1 hour 2 minutes 5 seconds", "2 minutes 5 seconds", "5 seconds". `estimated` rounds up to the
// next whole second, then shows coarser values: hours with minutes in steps of 5 (no minutes:
// "2 hours " with its trailing space); minutes alone from 5 minutes on; below that minutes with
// seconds in steps of 15 ("1 minute " when they round to none).
//
// For seconds as a number, the split keeps fractions ("%d" truncates them on output); ValueError
// for a number that is not finite. For a duration, whole seconds are taken (rounded down);
// `estimated` adds one second to the duration. Durations with a coarser unit than microseconds
// convert implicitly; others need a duration_cast.
std::string humanize_timedelta(double seconds, bool estimated = false);
std::string humanize_timedelta(std::chrono::microseconds duration, bool estimated = false);

// "today", "yesterday", "%d days ago" below `weeks_threshold` weeks, else "%d weeks ago".
// A whole number of days is used as given (negative numbers read "-2 days ago"); a duration gives
// its whole days (rounded down); a date gives the days from it to today; a date-time with a zone
// is first read in the local zone, then reduced to its date.
std::string humanize_dateoffset(std::int64_t days, int weeks_threshold = 4);
std::string humanize_dateoffset(std::chrono::microseconds duration, int weeks_threshold = 4);
std::string humanize_dateoffset(std::chrono::year_month_day date, int weeks_threshold = 4);
std::string humanize_dateoffset(const tz::DateTime& when, int weeks_threshold = 4);

// "%s (%s)": the date-time (read in the local zone when it has a zone) in the locale's date and
// time format "%x %X", then its humanize_dateoffset().
std::string humanize_datetime(const tz::DateTime& when, int weeks_threshold = 4);

}  // namespace vesk::humanize
