/*
 * Turns the text of Numeric and Date literals and of an epoch into values, or into a Failure
 * worded for the user, and writes an instant back as text. Both date readers go through
 * read_instant, which checks the shape, then the calendar, and counts seconds from 1970;
 * parse_date then subtracts the epoch to get a 32-bit count. write_instant takes the reverse path
 * through civil_from_days, and parse_date uses it to name the ends of its range. No state is kept
 * between calls.
 */
#include "devhost/literals.h"

#include <charconv>

#include "devhost/print.h"

namespace devhost {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// The result is a view into `text`, so it lives no longer than the caller's bytes. Text of nothing
// but blanks comes back empty.
std::string_view trim(std::string_view text, std::string_view blanks) {
  // By hand: find_first_not_of calls memchr for every byte, and a calls
  // file's every line is trimmed several times.
  const auto blank = [&](char c) {
    for (const char b : blanks) {
      if (c == b) return true;
    }
    return false;
  };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

Result<std::int32_t> parse_numeric(std::string_view literal) {
  // Made only for a refusal: every literal of a calls file comes this way.
  const auto quoted = [&] { return quote_input(literal); };
  std::size_t digits = literal.size();
  // A lone "-" leaves no digits and is refused below, as is the empty literal; a leading '+' is
  // refused as a non-digit.
  if (!literal.empty() && literal[0] == '-') --digits;
  bool whole = digits > 0;
  for (std::size_t i = literal.size() - digits; i < literal.size(); ++i) whole = whole && is_digit(literal[i]);
  if (!whole) return Failure{"Numeric " + quoted() + " is not a whole number"};
  std::int32_t value = 0;
  const auto [end, error] = std::from_chars(literal.data(), literal.data() + literal.size(), value);
  // Only digits after an optional '-' get this far, so what can still fail is the range:
  // -2147483648 fits, 2147483648 does not.
  if (error != std::errc() || end != literal.data() + literal.size()) {
    return Failure{"Numeric " + quoted() + " is outside -2147483648 to 2147483647"};
  }
  return value;
}

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) {
  // The year is counted from March, which puts the leap day last: January and February belong to
  // the year before.
  year -= month <= 2;
  // Rounds down for negative years too: -1 gives era -1, where plain division would give 0 and a
  // negative year_of_era.
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const unsigned year_of_era = static_cast<unsigned>(year - era * 400);
  // Five months from March have 153 days, and the rounding spreads them as 31, 30, 31, 30, 31. 1
  // April: (153 * 1 + 2) / 5 + 1 - 1 = 31.
  const unsigned day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  // An era has 146097 days; 719468 is the count from 0000-03-01 to 1970-01-01, so that 1970-01-01
  // gives 0.
  return era * 146097 + static_cast<std::int64_t>(day_of_era) - 719468;
}

// The proleptic Gregorian date `days` after 1970-01-01, as days_from_civil
// counts them. Eras of 400 years start on a 1 March.
void civil_from_days(std::int64_t days, std::int64_t& year, unsigned& month, unsigned& day) {
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const unsigned day_of_era = static_cast<unsigned>(days - era * 146097);
  // Takes out the leap days before dividing, or an era's last day would start a year too many:
  // 146096 / 365 is 400, but (146096 - 100 + 4 - 1) / 365 is 399.
  const unsigned year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const unsigned day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const unsigned shifted_month = (5 * day_of_year + 2) / 153;  // from March
  day = day_of_year - (153 * shifted_month + 2) / 5 + 1;
  month = shifted_month < 10 ? shifted_month + 3 : shifted_month - 9;
  // Undoes the shift to March: January and February go back to the next civil year.
  year = era * 400 + year_of_era + (month <= 2);
}

// `month` must be 1 to 12, as it indexes the table; read_instant tests it first.
unsigned days_in_month(std::int64_t year, unsigned month) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// The digits of text[at, at + count) as a number; false unless all are digits.
bool read_digits(std::string_view text, std::size_t at, std::size_t count, unsigned& out) {
  // Nothing here checks bounds: the caller makes sure that `text` reaches at + count.
  out = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (!is_digit(text[i])) return false;
    out = out * 10 + static_cast<unsigned>(text[i] - '0');
  }
  return true;
}

bool parse_word(std::string_view text, std::uint32_t& out) {
  text = trim(text);
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  return !text.empty() && is_digit(text[0]) && error == std::errc() && end == text.data() + text.size();
}

// Unshaped is text of another form, such as 2023-2-9; Nonexistent has the form but names no real
// day or time, such as 2023-02-29. The callers word the two differently.
enum class Instant { Read, Unshaped, Nonexistent };

// YYYY-MM-DD or YYYY-MM-DDTHH:MM:SS in UTC as seconds since 1970-01-01T00:00:00.
Instant read_instant(std::string_view text, std::int64_t& seconds) {
  unsigned year, month, day, hour = 0, minute = 0, second = 0;
  const bool has_time = text.size() == 19;
  // The size test has to come first, since the reads after it index `text` unchecked. The fields
  // are set only once all of this holds.
  const bool shaped =
      (text.size() == 10 || has_time) && read_digits(text, 0, 4, year) && text[4] == '-' &&
      read_digits(text, 5, 2, month) && text[7] == '-' && read_digits(text, 8, 2, day) &&
      (!has_time || (text[10] == 'T' && read_digits(text, 11, 2, hour) && text[13] == ':' &&
                     read_digits(text, 14, 2, minute) && text[16] == ':' && read_digits(text, 17, 2, second)));
  if (!shaped) return Instant::Unshaped;
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 || minute > 59 ||
      second > 59) {
    return Instant::Nonexistent;
  }
  seconds = days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
  return Instant::Read;
}

// Writes `value` as `count` digits, from the end of `out`.
void write_digits(std::int64_t value, std::size_t count, char* out) {
  // Pads with zeros on the left and drops digits beyond `count`. `value` must not be negative, as
  // its remainders would fall below '0'.
  for (std::size_t i = count; i-- > 0; value /= 10) out[i] = static_cast<char>('0' + value % 10);
}

}  // namespace

Result<DateEpoch> parse_epoch(std::string_view text) {
  std::int64_t seconds = 0;
  const Instant read = read_instant(text, seconds);
  if (read == Instant::Read) return DateEpoch{seconds};
  // The message starts at its verb, so it needs a subject put before it.
  return Failure{std::string(read == Instant::Unshaped ? "takes YYYY-MM-DD or YYYY-MM-DDTHH:MM:SS"
                                                       : "takes a date that exists") +
                 ", not " + quote_input(text)};
}

Result<HostkitDate> parse_date(std::string_view literal, DateEpoch epoch) {
  // Made only for a refusal: every literal of a calls file comes this way.
  const auto quoted = [&] { return quote_input(literal); };
  if (literal == "null") return HostkitDate{0, 0};
  if (literal.substr(0, 5) == "date(" && literal.size() > 5 && literal.back() == ')') {
    // Drops the five characters of "date(" and the closing ')': "date(1,2)" leaves "1,2". A second
    // comma stays in the second word, which parse_word then refuses.
    const std::string_view inside = literal.substr(5, literal.size() - 6);
    const std::size_t comma = inside.find(',');
    HostkitDate date{};
    if (comma == std::string_view::npos || !parse_word(inside.substr(0, comma), date.first) ||
        !parse_word(inside.substr(comma + 1), date.second)) {
      return Failure{"Date " + quoted() + ": date(F,S) takes two whole numbers from 0 to 4294967295"};
    }
    // Both words are taken as written; the epoch plays no part.
    return date;
  }
  std::int64_t seconds = 0;
  const Instant read = read_instant(literal, seconds);
  if (read == Instant::Unshaped) {
    return Failure{"Date " + quoted() + " is not a date: write YYYY-MM-DD, YYYY-MM-DDTHH:MM:SS, null or date(F,S)"};
  }
  if (read == Instant::Nonexistent) return Failure{"Date " + quoted() + " does not exist"};
  seconds -= epoch.since_1970;
  // The second word is unsigned 32-bit, so nothing before the epoch fits. From 1970-01-01 the last
  // instant is 2106-02-07T06:28:15.
  if (seconds < 0 || seconds > 4294967295) {
    char first[kInstantRoom], last[kInstantRoom];
    write_instant(epoch, 0, first);
    write_instant(epoch, 4294967295, last);
    return Failure{"Date " + quoted() + " is outside " + first + " to " + last};
  }
  return HostkitDate{1, static_cast<std::uint32_t>(seconds)};
}

void write_instant(DateEpoch epoch, std::uint32_t seconds, char (&out)[kInstantRoom]) {
  const std::int64_t since_1970 = epoch.since_1970 + seconds;
  // Floor division: an epoch may lie before 1970.
  std::int64_t days = since_1970 / 86400;
  std::int64_t in_day = since_1970 % 86400;
  // One second before 1970 divides to day 0 and -1 second, which becomes day -1 and 86399:
  // 1969-12-31T23:59:59.
  if (in_day < 0) {
    in_day += 86400;
    --days;
  }
  std::int64_t year;
  unsigned month, day;
  civil_from_days(days, year, month, day);
  // An epoch from parse_epoch is at most in year 9999, and 32 bits of seconds add some 136 years,
  // so five digits are enough.
  const std::size_t year_digits = year > 9999 ? 5 : 4;
  char* at = out;
  write_digits(year, year_digits, at);
  at += year_digits;
  const std::int64_t rest[] = {month, day, in_day / 3600, in_day / 60 % 60, in_day % 60};
  const char before[] = {'-', '-', 'T', ':', ':'};
  for (std::size_t i = 0; i < 5; ++i) {
    *at++ = before[i];
    write_digits(rest[i], 2, at);
    at += 2;
  }
  *at = '\0';
}

}  // namespace devhost
