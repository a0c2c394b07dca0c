/*
 * Words a refusal as one sentence. There is one overload of text() for each struct of facts, and
 * refusal_text() visits the variant and lets the type it holds pick the overload. The overloads
 * only join the facts with fixed words and add neither a prefix nor a newline. An alternative
 * added to Refusal needs its own overload here, or the visit does not compile.
 */
#include "devhost/refusals.h"

#include "devhost/print.h"

namespace devhost {
namespace {

using namespace refused;

std::string text(const StandinUnloadable& r) {
  return "cannot load the stand-in service library " + r.path + ": " + r.error;
}
std::string text(const NotStandin& r) { return r.path + " is not devhost's stand-in"; }
std::string text(const Unusable& r) { return r.path + " " + r.why; }
std::string text(const ExtensionUnloadable& r) { return "cannot load the extension " + r.path + ": " + r.why; }
std::string text(const Unfreeable& r) { return "cannot free " + r.path + ": " + r.error; }
std::string text(const Unopenable& r) {
  // `error` is used only when the file exists but could not be opened; a missing one gets fixed
  // words instead.
  return "cannot open " + r.path + ": " + (r.missing ? "No such file or directory" : r.error);
}
std::string text(const Device& r) { return "cannot read " + r.path + ": it is a device, not a file"; }
std::string text(const Folder& r) { return "cannot read " + r.path + ": it is a folder, not a file"; }
std::string text(const Unreadable& r) { return "cannot read " + r.path + ": " + r.error; }
std::string text(const Unwritable& r) { return "cannot write " + r.path + ": " + r.error; }
std::string text(const BadLine& r) { return r.path + ":" + std::to_string(r.line) + ": " + r.error; }
// Without an origin the error stands alone, so that no stray ": " leads the sentence.
std::string text(const BadCall& r) { return r.origin.empty() ? r.error : r.origin + ": " + r.error; }
std::string text(const RegisteredTwice& r) {
  return r.name + " is registered twice by " + r.by + ", as " + quote_text(r.first) + " and as " + quote_text(r.second);
}
std::string text(const RegisteredByTwo& r) {
  return r.name + " is registered by " + r.first + " and again by " + r.second + "; a name may be registered once";
}
std::string text(const OneModule& r) {
  return "cannot compare " + r.path + " with " + r.other + ": Windows loads them as one module";
}
std::string text(const NoTlsSlot& r) { return "no TLS slot below " + std::to_string(r.below) + " is free"; }
std::string text(const ThreadUnstartable& r) { return "cannot start a thread: " + r.error; }
std::string text(const ChildUnstartable& r) { return "cannot start " + r.path + " to explore: " + r.error; }

}  // namespace

std::string refusal_text(const Refusal& refusal) {
  return std::visit([](const auto& facts) { return text(facts); }, refusal);
}

}  // namespace devhost
