#include "devhost/literals.h"

#include <charconv>

#include "devhost/print.h"

namespace devhost {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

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
  if (!literal.empty() && literal[0] == '-') --digits;
  bool whole = digits > 0;
  for (std::size_t i = literal.size() - digits; i < literal.size(); ++i) whole = whole && is_digit(literal[i]);
  if (!whole) return Failure{"Numeric " + quoted() + " is not a whole number"};
  std::int32_t value = 0;
  const auto [end, error] = std::from_chars(literal.data(), literal.data() + literal.size(), value);
  if (error != std::errc() || end != literal.data() + literal.size()) {
    return Failure{"Numeric " + quoted() + " is outside -2147483648 to 2147483647"};
  }
  return value;
}

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) {
  year -= month <= 2;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const unsigned year_of_era = static_cast<unsigned>(year - era * 400);
  const unsigned day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + static_cast<std::int64_t>(day_of_era) - 719468;
}

unsigned days_in_month(std::int64_t year, unsigned month) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// The digits of text[at, at + count) as a number; false unless all are digits.
bool read_digits(std::string_view text, std::size_t at, std::size_t count, unsigned& out) {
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

}  // namespace

Result<HostkitDate> parse_date(std::string_view literal) {
  // Made only for a refusal: every literal of a calls file comes this way.
  const auto quoted = [&] { return quote_input(literal); };
  if (literal == "null") return HostkitDate{0, 0};
  if (literal.substr(0, 5) == "date(" && literal.size() > 5 && literal.back() == ')') {
    const std::string_view inside = literal.substr(5, literal.size() - 6);
    const std::size_t comma = inside.find(',');
    HostkitDate date{};
    if (comma == std::string_view::npos || !parse_word(inside.substr(0, comma), date.first) ||
        !parse_word(inside.substr(comma + 1), date.second)) {
      return Failure{"Date " + quoted() + ": date(F,S) takes two whole numbers from 0 to 4294967295"};
    }
    return date;
  }
  unsigned year, month, day, hour = 0, minute = 0, second = 0;
  const bool has_time = literal.size() == 19;
  const bool shaped =
      (literal.size() == 10 || has_time) && read_digits(literal, 0, 4, year) && literal[4] == '-' &&
      read_digits(literal, 5, 2, month) && literal[7] == '-' && read_digits(literal, 8, 2, day) &&
      (!has_time || (literal[10] == 'T' && read_digits(literal, 11, 2, hour) && literal[13] == ':' &&
                     read_digits(literal, 14, 2, minute) && literal[16] == ':' &&
                     read_digits(literal, 17, 2, second)));
  if (!shaped) {
    return Failure{"Date " + quoted() + " is not a date: write YYYY-MM-DD, YYYY-MM-DDTHH:MM:SS, null or date(F,S)"};
  }
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 || minute > 59 ||
      second > 59) {
    return Failure{"Date " + quoted() + " does not exist"};
  }
  const std::int64_t seconds = days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
  if (seconds < 0 || seconds > 4294967295) {
    return Failure{"Date " + quoted() + " is outside 1970-01-01T00:00:00 to 2106-02-07T06:28:15"};
  }
  return HostkitDate{1, static_cast<std::uint32_t>(seconds)};
}

}  // namespace devhost
