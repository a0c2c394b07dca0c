/*
 * Reads declaration texts and call expressions, each in one pass from left to right. Declarations
 * go through a reader that holds a position and reports the column of the first fault, since their
 * spacing is fixed. Calls are split by hand into views of the caller's text, with spaces allowed
 * around literals, and the literals are not interpreted here.
 */
#include "devhost/parse.h"

#include "devhost/literals.h"
#include "devhost/print.h"

namespace devhost {
namespace {

// Compares ASCII ranges instead of asking isalpha, so the locale has no say and bytes from 0x80 up
// never match, whether char is signed or not.
bool is_identifier_start(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

bool is_identifier_char(char c) { return is_identifier_start(c) || (c >= '0' && c <= '9'); }

// Walks a declaration text, failing with the column of the first fault.
class DeclarationReader {
 public:
  explicit DeclarationReader(std::string_view text) : text_(text) {}

  bool at_end() const { return at_ == text_.size(); }
  bool next_is(char c) const { return at_ < text_.size() && text_[at_] == c; }

  // Columns count from 1 while at_ counts from 0. It describes the current position, so call it
  // before moving on.
  Failure fault(const std::string& expected) const {
    const std::string found = at_end() ? "the end of the text" : quote_text(text_.substr(at_, 1));
    return Failure{"expected " + expected + " at column " + std::to_string(at_ + 1) + ", found " + found};
  }

  bool take(char c) {
    if (!next_is(c)) return false;
    ++at_;
    return true;
  }

  // Exactly one space: a second one is a fault of its own.
  Result<void> take_one_space(const std::string& where) {
    if (!take(' ')) return fault("one space " + where);
    // Only peeks at the second space, so the fault points at that space and not at what follows
    // it.
    if (next_is(' ')) return fault("a single space " + where);
    return {};
  }

  Result<std::string> take_identifier(const std::string& what) {
    if (at_ == text_.size() || !is_identifier_start(text_[at_])) return fault(what);
    const std::size_t start = at_;
    while (at_ < text_.size() && is_identifier_char(text_[at_])) ++at_;
    return std::string(text_.substr(start, at_ - start));
  }

  Result<Type> take_type(const std::string& what) {
    // Kept because take_identifier moves past the word, while an unknown type is reported at its
    // first letter.
    const std::size_t start = at_;
    auto word = take_identifier(what);
    if (!word) return word.failure();
    if (const TypeInfo* type = find_type(word.value())) return type->type;
    return Failure{"unknown type \"" + word.value() + "\" at column " + std::to_string(start + 1) +
                   "; the types are " + type_names()};
  }

 private:
  std::string_view text_;
  // Never exceeds text_.size(): each step forward follows a check that a character is there.
  std::size_t at_ = 0;
};

}  // namespace

Result<Declaration> parse_declaration(std::string_view text) {
  DeclarationReader reader(text);
  auto result = reader.take_type("a result type");
  if (!result) return result.failure();
  if (auto space = reader.take_one_space("after the result type"); !space) return space.failure();
  auto name = reader.take_identifier("the function name");
  if (!name) return name.failure();
  if (!reader.take('(')) return reader.fault("\"(\" right after the function name");
  Declaration declaration{result.value(), std::move(name).value(), {}, {}};
  if (!reader.take(')')) {
    // A comma commits to another argument, so a ")" after ", " fails as a missing argument type.
    for (;;) {
      auto type = reader.take_type("an argument type");
      if (!type) return type.failure();
      if (auto space = reader.take_one_space("after the argument type"); !space) return space.failure();
      auto argument = reader.take_identifier("an argument name");
      if (!argument) return argument.failure();
      declaration.arguments.push_back(type.value());
      declaration.argument_names.push_back(std::move(argument).value());
      if (reader.take(')')) break;
      if (!reader.take(',')) return reader.fault("\", \" or \")\" after an argument");
      if (auto space = reader.take_one_space("after the comma"); !space) return space.failure();
    }
  }
  if (!reader.at_end()) return reader.fault("nothing after \")\"");
  return declaration;
}

Result<void> parse_call(std::string_view text, Call& call) {
  const std::string_view whole = trim(text);
  // Made only for a refusal: every call of a calls file comes this way.
  const auto shape = [&] { return Failure{quote_input(text) + " is not a call: write Name(argument, ...)"}; };
  std::size_t at = 0;
  while (at < whole.size() && is_identifier_char(whole[at])) ++at;
  // The test for at == 0 comes first because whole[0] does not exist in an empty text. With "(" at
  // `at` and ")" last, the length is at least at + 2, so the subtraction below cannot wrap: "F(1,
  // 2)" gives 7 - 1 - 2 = 4 characters, "1, 2".
  if (at == 0 || !is_identifier_start(whole[0]) || at == whole.size() || whole[at] != '(' ||
      whole.back() != ')') {
    return shape();
  }
  call.name = whole.substr(0, at);
  call.arguments.clear();
  const std::string_view inside = whole.substr(at + 1, whole.size() - at - 2);
  if (trim(inside).empty()) return {};
  int depth = 0;
  std::size_t start = 0;
  // Runs one step past the end, where a made-up comma closes the last literal. In "1, date(2,3)"
  // the comma at index 1 ends "1", the one at 9 is skipped at depth 1, and the made-up one at 12
  // ends "date(2,3)".
  for (std::size_t i = 0; i <= inside.size(); ++i) {
    const char c = i < inside.size() ? inside[i] : ',';
    if (c == '(') {
      ++depth;
    } else if (c == ')') {
      // Catches a text such as "F(1)(2)", whose first ")" closes more than was opened inside.
      if (--depth < 0) return shape();
    } else if (c == ',' && depth == 0) {
      const std::string_view literal = trim(inside.substr(start, i - start));
      if (literal.empty()) {
        return Failure{"argument " + std::to_string(call.arguments.size() + 1) + " of " + quote_input(text) +
                       " is empty"};
      }
      call.arguments.push_back(literal);
      start = i + 1;
    }
  }
  // An unclosed "(" also hides the made-up comma, so the last literal was not stored; `call` is
  // incomplete after a failure.
  if (depth != 0) return shape();
  return {};
}

std::size_t first_non_ascii(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x80) return i + 1;
  }
  return 0;
}

}  // namespace devhost
