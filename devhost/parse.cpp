#include "devhost/parse.h"

#include <charconv>
#include <cstdio>

namespace devhost {
namespace {

bool is_identifier_start(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

bool is_identifier_char(char c) { return is_identifier_start(c) || (c >= '0' && c <= '9'); }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::string_view trim(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// Walks a declaration text, failing with the column of the first fault.
class DeclarationReader {
 public:
  explicit DeclarationReader(std::string_view text) : text_(text) {}

  bool at_end() const { return at_ == text_.size(); }
  bool next_is(char c) const { return at_ < text_.size() && text_[at_] == c; }

  std::string fault(const std::string& expected) const {
    const std::string found = at_end() ? "the end of the text" : quote_text(text_.substr(at_, 1));
    return "expected " + expected + " at column " + std::to_string(at_ + 1) + ", found " + found;
  }

  bool take(char c) {
    if (!next_is(c)) return false;
    ++at_;
    return true;
  }

  // Exactly one space: a second one is a fault of its own.
  std::string take_one_space(const std::string& where) {
    if (!take(' ')) return fault("one space " + where);
    if (next_is(' ')) return fault("a single space " + where);
    return {};
  }

  std::string take_identifier(const std::string& what, std::string& out) {
    if (at_ == text_.size() || !is_identifier_start(text_[at_])) return fault(what);
    const std::size_t start = at_;
    while (at_ < text_.size() && is_identifier_char(text_[at_])) ++at_;
    out = std::string(text_.substr(start, at_ - start));
    return {};
  }

  std::string take_type(const std::string& what, Type& out) {
    const std::size_t start = at_;
    std::string word;
    if (std::string error = take_identifier(what, word); !error.empty()) return error;
    if (const TypeInfo* type = find_type(word)) {
      out = type->type;
      return {};
    }
    return "unknown type \"" + word + "\" at column " + std::to_string(start + 1) + "; the types are " +
           type_names();
  }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
};

}  // namespace

Parsed<Declaration> parse_declaration(std::string_view text) {
  DeclarationReader reader(text);
  Declaration declaration;
  std::string error = reader.take_type("a result type", declaration.result);
  if (error.empty()) error = reader.take_one_space("after the result type");
  if (error.empty()) error = reader.take_identifier("the function name", declaration.name);
  if (error.empty() && !reader.take('(')) error = reader.fault("\"(\" right after the function name");
  if (error.empty() && !reader.take(')')) {
    for (;;) {
      Type type;
      std::string name;
      error = reader.take_type("an argument type", type);
      if (error.empty()) error = reader.take_one_space("after the argument type");
      if (error.empty()) error = reader.take_identifier("an argument name", name);
      if (!error.empty()) break;
      declaration.arguments.push_back(type);
      declaration.argument_names.push_back(name);
      if (reader.take(')')) break;
      if (!reader.take(',')) {
        error = reader.fault("\", \" or \")\" after an argument");
        break;
      }
      error = reader.take_one_space("after the comma");
      if (!error.empty()) break;
    }
  }
  if (error.empty() && !reader.at_end()) error = reader.fault("nothing after \")\"");
  if (!error.empty()) return error;
  return declaration;
}

Parsed<Call> parse_call(std::string_view text) {
  const std::string_view whole = trim(text);
  const std::string shape = quote_input(text) + " is not a call: write Name(argument, ...)";
  std::size_t at = 0;
  while (at < whole.size() && is_identifier_char(whole[at])) ++at;
  if (at == 0 || !is_identifier_start(whole[0]) || at == whole.size() || whole[at] != '(' ||
      whole.back() != ')') {
    return shape;
  }
  Call call;
  call.name = std::string(whole.substr(0, at));
  const std::string_view inside = whole.substr(at + 1, whole.size() - at - 2);
  if (trim(inside).empty()) return call;
  int depth = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= inside.size(); ++i) {
    const char c = i < inside.size() ? inside[i] : ',';
    if (c == '(') {
      ++depth;
    } else if (c == ')') {
      if (--depth < 0) return shape;
    } else if (c == ',' && depth == 0) {
      const std::string_view literal = trim(inside.substr(start, i - start));
      if (literal.empty()) {
        return "argument " + std::to_string(call.arguments.size() + 1) + " of " + quote_input(text) + " is empty";
      }
      call.arguments.emplace_back(literal);
      start = i + 1;
    }
  }
  if (depth != 0) return shape;
  return call;
}

Parsed<std::int32_t> parse_numeric(std::string_view literal) {
  const std::string quoted = quote_input(literal);
  std::size_t digits = literal.size();
  if (!literal.empty() && literal[0] == '-') --digits;
  bool whole = digits > 0;
  for (std::size_t i = literal.size() - digits; i < literal.size(); ++i) whole = whole && is_digit(literal[i]);
  if (!whole) return "Numeric " + quoted + " is not a whole number";
  std::int32_t value = 0;
  const auto [end, error] = std::from_chars(literal.data(), literal.data() + literal.size(), value);
  if (error != std::errc() || end != literal.data() + literal.size()) {
    return "Numeric " + quoted + " is outside -2147483648 to 2147483647";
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

Parsed<HostkitDate> parse_date(std::string_view literal) {
  const std::string quoted = quote_input(literal);
  if (literal == "null") return HostkitDate{0, 0};
  if (literal.substr(0, 5) == "date(" && literal.size() > 5 && literal.back() == ')') {
    const std::string_view inside = literal.substr(5, literal.size() - 6);
    const std::size_t comma = inside.find(',');
    HostkitDate date{};
    if (comma == std::string_view::npos || !parse_word(inside.substr(0, comma), date.first) ||
        !parse_word(inside.substr(comma + 1), date.second)) {
      return "Date " + quoted + ": date(F,S) takes two whole numbers from 0 to 4294967295";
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
    return "Date " + quoted + " is not a date: write YYYY-MM-DD, YYYY-MM-DDTHH:MM:SS, null or date(F,S)";
  }
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 || minute > 59 ||
      second > 59) {
    return "Date " + quoted + " does not exist";
  }
  const std::int64_t seconds = days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
  if (seconds < 0 || seconds > 4294967295) {
    return "Date " + quoted + " is outside 1970-01-01T00:00:00 to 2106-02-07T06:28:15";
  }
  return HostkitDate{1, static_cast<std::uint32_t>(seconds)};
}

std::string format_number(double value) {
  char text[32];
  const auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

std::string quote_text(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte >= 0x7f) {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

}  // namespace devhost

namespace devhost {
namespace {

// The length of the well-formed UTF-8 sequence at the start of `text`, or 0.
std::size_t utf8_length(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  std::uint32_t code = 0;
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
    code = lead & 0x1f;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    code = lead & 0x0f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    code = lead & 0x07;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xc0) != 0x80) return 0;
    code = code << 6 | (byte(i) & 0x3f);
  }
  // Overlong forms, surrogates and what lies past U+10FFFF are not UTF-8.
  constexpr std::uint32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < kShortest[length] || (code >= 0xd800 && code <= 0xdfff) || code > 0x10ffff) return 0;
  return length;
}

}  // namespace

std::string quote_input(std::string_view text) { return "\"" + printable(text) + "\""; }

std::string printable(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const std::size_t length = byte >= 0x80 ? utf8_length(text.substr(i)) : 1;
    if (length > 1 || (byte >= 0x20 && byte < 0x7f)) {
      out.append(text.substr(i, length));
      i += length;
      continue;
    }
    char escaped[5];
    std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
    out += escaped;
    ++i;
  }
  return out;
}

std::size_t first_non_ascii(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x80) return i + 1;
  }
  return 0;
}

}  // namespace devhost
