/*
 * Turns what devhost found (a Facts value, with its subject, context and source place) into the
 * text it reports, and formats benchmark, reload and host-call trace lines. write_finding visits
 * the Facts variant, whose kind picks the put overload that appends its sentence to a Line, a
 * bounded writer over the caller's buffer that cuts rather than overruns. write_located adds stack
 * frames or a hint about debug information below that line. The functions returning std::string
 * for a finding retry with a larger buffer until nothing can have been cut, while the write_
 * functions work in the caller's memory and return a length.
 */
#include "devhost/findings.h"

#include <cstdio>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <type_traits>

#include "devhost/constants.h"
#include "devhost/print.h"

namespace devhost {
namespace {

using namespace found;

constexpr std::uint32_t kAccessViolation = 0xc0000005;

// Appends to a fixed buffer, keeping the last byte for the newline.
class Line {
 public:
  // The size must be at least 1, as one byte is set aside here for end(). A size of 0 would wrap
  // the room to a huge count.
  Line(char* out, std::size_t size) : out_(out), room_(size - 1) {}

  // Text past the room is dropped without a sign, and later appends then add nothing. A cut line
  // therefore comes out of end() exactly as long as its buffer, which is how finding_text knows to
  // try again.
  Line& operator<<(std::string_view text) {
    for (std::size_t i = 0; i < text.size() && length_ < room_; ++i) out_[length_++] = text[i];
    return *this;
  }

  // The text must not be null, so callers test optional names such as a module or a function
  // before they append them. The copy stops at the room or at the NUL, whichever comes first.
  Line& operator<<(const char* text) {
    while (*text != '\0' && length_ < room_) out_[length_++] = *text++;
    return *this;
  }

  // Takes numbers alone: Op is an enumeration, so it falls to its own overload and prints by name.
  // A bool or a char stops the build, since either would otherwise be printed as a number. The 32
  // bytes hold any integer of 64 bits and the shortest text of any double, so the result of
  // to_chars needs no error check.
  template <typename Number, typename = std::enable_if_t<std::is_arithmetic_v<Number>>>
  Line& operator<<(Number value) {
    static_assert(!std::is_same_v<Number, bool> && !std::is_same_v<Number, char>);
    // The shortest decimal text that reads back to the same value.
    char digits[32];
    return *this << std::string_view(digits, std::to_chars(digits, digits + sizeof digits, value).ptr - digits);
  }

  Line& operator<<(Op op) { return *this << op_name(op); }

  // `text` in double quotes, escaped as a result text is printed.
  Line& quoted(std::string_view text) {
    *this << "\"";
    // Each byte is escaped on its own, so a text's newline or quote cannot break the line or end
    // the quotation early. An escape may be cut in the middle when the room runs out, as any other
    // text may.
    for (const char byte : text) {
      char shown[5];
      write_result_byte(static_cast<unsigned char>(byte), shown);
      *this << shown;
    }
    return *this << "\"";
  }

  // A text the C run-time held, kept on one line.
  Line& one_line(std::string_view text) {
    // A line break inside the text would split the finding in two, and located_text takes the
    // first newline as the end of the finding's own line.
    for (const char byte : text) {
      const char shown[2] = {byte == '\n' || byte == '\r' ? ' ' : byte, '\0'};
      *this << shown;
    }
    return *this;
  }

  // The digits are a least number, not a fixed one: with 1, an offset of 0x1638 still prints as
  // 0x1638, while the default pads an address to eight. The 11 bytes are the 0x, eight digits and
  // the NUL.
  Line& hex(std::uint32_t value, int digits = 8) {
    char text[11];
    write_hex(value, digits, text);
    return *this << text;
  }

  // "ext.dll+0x1638", or "0x4d4d4d4d, outside any module".
  Line& place(std::uint32_t address, const char* module, std::uint32_t module_base) {
    // Without a module there is no base to subtract, so the address is given whole. With one, the
    // offset from the base stays the same wherever the module was loaded.
    if (module == nullptr) return hex(address) << ", outside any module";
    *this << module << "+";
    return hex(address - module_base, 1);
  }
  Line& place(const SourceLocation& at) { return place(at.address, at.module, at.module_base); }

  // 100000 as "100,000".
  Line& grouped(long long value) {
    // A comma goes before a digit when the number of digits from it to the end is a multiple of
    // three. For 100000 the length is 6 and the comma falls at i = 3. For -100000 the length is 7,
    // and at i = 1 six digits are left, but the test for the minus sign before it prevents
    // "-,100,000".
    char digits[24];
    const std::size_t length = std::to_chars(digits, digits + sizeof digits, value).ptr - digits;
    for (std::size_t i = 0; i < length; ++i) {
      if (i > 0 && digits[i - 1] != '-' && (length - i) % 3 == 0) *this << ",";
      *this << std::string_view(digits + i, 1);
    }
    return *this;
  }

  // "3 arguments", "1 argument".
  Line& count(std::size_t count, const char* noun) { return *this << count << " " << noun << (count == 1 ? "" : "s"); }

  // Ends the line in the byte the constructor kept back, so the newline is there even when the
  // text was cut. The length returned counts the newline and is at most the buffer's size; no NUL
  // is written. Call it once, as the last step.
  std::size_t end() {
    out_[length_++] = '\n';
    return length_;
  }

 private:
  // Borrowed from the caller, who must keep it alive while the Line is in use.
  char* out_;
  // The bytes text may fill, one fewer than the buffer has.
  std::size_t room_;
  std::size_t length_ = 0;
};

// The codes are those Windows gives with an access violation. For any other code the result is
// null, and the crash sentence then leaves out both the kind of access and the address.
const char* access_kind(std::uint32_t access) {
  switch (access) {
    case 0: return "reading";
    case 1: return "writing";
    case 8: return "executing";
    default: return nullptr;
  }
}

// The same code access_kind names "executing". Only such a fault has the address that was jumped
// to as its access address, which is what the remark on an overwritten pointer needs.
constexpr std::uint32_t kExecuting = 8;

// What a jump to `fault.access_address` says: the four bytes of text, as
// they lay in memory, and the frame above that is still whole.
void put_place(Line& out, const SourceLocation& at);

// The address is taken apart from its low byte up, the order x86 keeps it in memory: 0x44434241
// shows as "ABCD", the order in which an overrunning copy would have written it. The fifth byte of
// the buffer stays zero and ends the text.
void overwritten(Line& out, const Fault& fault) {
  if (reads_as_text(fault.access_address)) {
    char shown[5] = {};
    for (int i = 0; i < 4; ++i) shown[i] = static_cast<char>(fault.access_address >> (8 * i) & 0xff);
    out << ", which reads as the text \"" << shown << "\"";
  }
  out << ": a return address or function pointer was likely overwritten, as by a buffer overrun";
  // The frame that crashed has lost its return address, so the nearest frame still whole is the
  // best clue to where the overrun happened. It is named by function when there is one, else by
  // module and offset.
  if (fault.whole_frame) {
    out << "; the last whole frame on the stack returns to ";
    if (fault.whole_frame->function != nullptr) {
      put_place(out, *fault.whole_frame);
    } else {
      out.place(*fault.whole_frame);
    }
  }
}

// Meant for the four registers a callee must preserve on 32-bit x86; the default only gives the
// other kinds of breach something to return.
const char* register_name(MachineBreach::What what) {
  switch (what) {
    case MachineBreach::What::Ebx: return "ebx";
    case MachineBreach::What::Esi: return "esi";
    case MachineBreach::What::Edi: return "edi";
    case MachineBreach::What::Ebp: return "ebp";
    default: return "a register";
  }
}

const char* imports(bool delayed) { return delayed ? " delay-loads " : " imports "; }

// One sentence per kind, the subject `s` first unless said otherwise.
void put(Line& out, const char* s, const ImportByName& f) {
  out << s << imports(f.delayed) << f.name << " from " << f.dll
      << " by name; the service library's operations are imported by ordinal";
}
void put(Line& out, const char* s, const UnknownOrdinal& f) {
  out << s << imports(f.delayed) << "ordinal " << f.ordinal << " from " << f.dll
      << ", which is none of its operations (";
  // The address of the first element is compared to tell it from the rest, so that the ordinals
  // are listed with a comma between them and none in front.
  for (const OpInfo& op : kOps) out << (&op == kOps ? "" : ", ") << op.ordinal;
  out << ")";
}
void put(Line& out, const char* s, const UnrunConstructors& f) {
  out << s << " has ";
  out.count(f.count, "C++ static constructor");
  out << " but no entry point to run " << (f.count == 1 ? "it" : "them")
      << ", so the objects stay zero: make them constexpr, or link a run-time and its entry point";
}
void put(Line& out, const char* s, const OnInitCall& f) {
  out << s << " called " << f.op << "; it only registers functions";
}
void put(Line& out, const char* s, const DllMainCall& f) {
  out << s << " called " << f.op << "; only OnInit and the functions it registers call the service library";
}
void put(Line& out, const char* s, const DirectionFlagAtCall& f) {
  out << s << " called " << f.op << " with the direction flag set";
}
void put(Line& out, const char* s, const X87StackAtCall& f) {
  out << s << " called " << f.op << " with ";
  out.count(static_cast<std::size_t>(f.values), "value") << " on the x87 register stack";
}
void put(Line& out, const char* s, const StandardStreamChanged& f) {
  using What = StandardStreamChanged::What;
  // The four kinds come from two questions: closed or redirected, and the process's handle or the
  // C run-time's stream. The first is settled here, the second by the test below, and f.output
  // tells output from error in both.
  const bool closed = f.what == What::Closed || f.what == What::StreamClosed;
  out << s << (closed ? " closed " : " redirected ");
  if (f.what == What::Closed || f.what == What::Redirected) {
    out << "the process's " << (f.output ? "standard output" : "standard error") << " handle";
  } else {
    out << "the C run-time's " << (f.output ? "stdout" : "stderr");
  }
  out << "; the standard handles are the host's";
}
void put(Line& out, const char* s, const DllMainFailed&) { out << s << " returned FALSE"; }
void put(Line& out, const char* s, const ServiceLibraryFreed&) {
  // HOSTKIT_LIBRARY is a string literal that the compiler joins to those on either side, so it
  // must stay a macro and not become a variable.
  out << s << " freed " HOSTKIT_LIBRARY ", the service library, which the host keeps loaded while it runs";
}
// Which fields count depends on the kind: f.count for the stack pointer and the values left on the
// x87 stack, f.before and f.after for registers and control words, f.after alone for the pending
// status word. A kind added without a case would print the subject and nothing else.
void put(Line& out, const char* s, const MachineBreach& f) {
  using What = MachineBreach::What;
  out << s;
  switch (f.what) {
    case What::StackPointer:
      // A negative count brings its own minus sign, so only the plus is added: 4 prints as +4 and
      // -4 as -4.
      out << " moved the stack pointer by " << (f.count > 0 ? "+" : "") << f.count << " bytes across its call";
      return;
    case What::Ebx:
    case What::Esi:
    case What::Edi:
    case What::Ebp:
      out << " did not preserve " << register_name(f.what) << " (";
      out.hex(f.before) << " before, ";
      out.hex(f.after) << " after)";
      return;
    case What::ExceptionChain:
      out << " left fs:[0], the head of the thread's exception handler chain, other than it found it";
      return;
    case What::DirectionFlag: out << " left the direction flag set"; return;
    case What::X87Stack:
      out << " left ";
      out.count(static_cast<std::size_t>(f.count), "value") << " on the x87 register stack";
      return;
    case What::X87Pending:
      out << " left an unmasked x87 exception pending (status word ";
      out.hex(f.after, 4) << ")";
      return;
    case What::X87Control:
      out << " changed the x87 control word from ";
      out.hex(f.before, 4) << " to ";
      out.hex(f.after, 4);
      return;
    case What::Mxcsr:
      out << " changed MXCSR from ";
      out.hex(f.before, 4) << " to ";
      out.hex(f.after, 4);
      return;
  }
}
void put(Line& out, const char* s, const UnreadableDeclaration& f) {
  out << s << " passed a declaration text at ";
  out.hex(f.at) << " that cannot be read";
}
void put(Line& out, const char* s, const NullDeclaration&) {
  out << s << " passed a null pointer as its declaration text";
}
void put(Line& out, const char* s, const LongDeclaration&) {
  out << s << " passed a declaration text longer than " << kLongestDeclaration << " bytes";
}
void put(Line& out, const char* s, const MalformedDeclaration& f) {
  out << s << " declares ";
  out.quoted(f.text) << ", which is malformed: " << f.error;
}
void put(Line& out, const char* s, const UnfetchableArgument& f) {
  out << s << " declares ";
  out.quoted(f.text) << ": no host operation fetches argument " << f.argument << " (" << f.type << " " << f.name
                     << ")";
}
void put(Line& out, const char* s, const UnsettableResult& f) {
  out << s << " declares ";
  out.quoted(f.text) << ": no result operation sets a " << f.type;
}
void put(Line& out, const char* s, const NullEntry& f) {
  out << s << " (";
  out.quoted(f.text) << ") passed a null entry point";
}
void put(Line& out, const char* s, const NotExported& f) {
  out << s << " declares ";
  out.quoted(f.text) << ", but " << f.name << " is not an export of " << f.extension;
}
void put(Line& out, const char* s, const OtherEntry& f) {
  // An empty f.entry_of means that the address passed is no export's; otherwise it names the
  // export whose address it is, which usually points to two entries swapped.
  out << s << " declares ";
  out.quoted(f.text) << " with ";
  if (f.entry_of.empty()) {
    out << "an entry point that is not exported";
  } else {
    out << "the entry point of export " << f.entry_of;
  }
  out << ", not export " << f.name;
}
void put(Line& out, const char* s, const DeclarationUnreadable& f) {
  out << "the declaration text of " << s << ", ";
  out.quoted(f.text) << ", can no longer be read while the extension is loaded";
}
void put(Line& out, const char* s, const DeclarationRewritten& f) {
  out << "the declaration text of " << s << ", ";
  out.quoted(f.text) << ", was rewritten while the extension was loaded: it now reads ";
  out.quoted(f.now);
}
// The subject is left unnamed and unused, because the call came from a thread that was running no
// call of the host's. The phase says instead what the host was doing at the time.
void put(Line& out, const char*, const found::StrayCall& f) {
  out << f.op << " was called on a thread that ran no call of the host's, " << f.phase
      << "; the host takes calls only on the thread it calls the extension on";
}
void put(Line& out, const char*, const MoreStrayCalls& f) { out.count(f.count, "more such call"); }
void put(Line& out, const char* s, const NullPointer& f) { out << s << " passed a null pointer to " << f.op; }
void put(Line& out, const char* s, const FetchAfterResult& f) {
  out << s << " called " << f.op << " after its result call";
}
void put(Line& out, const char* s, const ExtraFetch& f) {
  out << s << " fetched argument " << f.argument << " with " << f.op << ", but it declares ";
  out.count(f.declared, "argument");
}
void put(Line& out, const char* s, const WrongFetch& f) {
  out << s << " fetched argument " << f.argument << " (" << f.type << " " << f.name << ") with " << f.op << "; a "
      << f.type << " is fetched with " << f.wanted;
}
void put(Line& out, const char* s, const SecondResult& f) {
  out << s << " made a second result call (" << f.op << "); it makes exactly one";
}
void put(Line& out, const char* s, const EarlyResult& f) {
  out << s << " set its result after fetching " << f.fetched << " of its ";
  out.count(f.declared, "argument");
}
void put(Line& out, const char* s, const WrongResult& f) {
  out << s << " set its result with " << f.op << ", but it is declared " << f.type << "; a " << f.type
      << " result is set with " << f.wanted;
}
void put(Line& out, const char* s, const OtherCall& f) { out << s << " called " << f.op << " during its evaluation"; }
void put(Line& out, const char* s, const TooFewFetched& f) {
  out << s << " fetched " << f.fetched << " of its ";
  out.count(f.declared, "argument");
}
void put(Line& out, const char* s, const NoResult& f) {
  out << s << " returned without a result call; it ends with one call of " << f.wanted;
}
void put(Line& out, const char* s, const ResultChanged& f) {
  // The space goes with f.when, so that a result changed with nothing to say about when leaves no
  // double space.
  out << s << " gave " << f.printed << (f.when.empty() ? "" : " ") << f.when << ", not " << f.first;
}
void put(Line& out, const char* s, const OtherRegistrations&) {
  out << s << " registered other functions when loaded again";
}
void put(Line& out, const char* s, const ThreadEnded& f) {
  out << s << " ended during " << f.during << ", after " << f.completed << " of " << f.rounds << " rounds";
}
void put(Line& out, const char* s, const NotExpected& f) {
  out << s << " gave " << f.printed << ", expected " << f.written;
}
// "1.5", or that the build broke the contract.
void outcome(Line& out, const std::string& printed) {
  // An empty text stands for a build that gave no result because it broke the contract.
  // BuildsDiffer calls this once for each side, giving for instance "F(1): this build 1.5,
  // other.dll broke the contract".
  if (printed.empty()) {
    out << " broke the contract";
  } else {
    out << " " << printed;
  }
}
void put(Line& out, const char* s, const BuildsDiffer& f) {
  out << s << ": this build";
  outcome(out, f.ours);
  out << ", " << f.other;
  outcome(out, f.theirs);
}
void put(Line& out, const char* s, const BrokenDifferently& f) {
  out << s << ": this build and " << f.other << " broke the contract in different ways";
}
void put(Line& out, const char* s, const RegisteredByOne& f) {
  // f.ours says which side has the function, and the two names change places with it: the side
  // that registers comes first, the one that does not comes last.
  out << s << ": " << (f.ours ? "this build" : f.other) << " registers ";
  out.quoted(f.declaration) << ", " << (f.ours ? f.other : "this build") << " does not";
}
void put(Line& out, const char* s, const DeclaredDifferently& f) {
  out << s << ": this build registers ";
  out.quoted(f.ours) << ", " << f.other << " ";
  out.quoted(f.theirs);
}
void put(Line& out, const char* s, const ExploreFailed& f) {
  out << s << ": explore: " << f.call << " fails";
  // The original call is added only when shrinking changed it; a call that was already at its
  // simplest would otherwise be given twice.
  if (f.from != f.call) out << ", shrunk from " << f.from;
}
void put(Line& out, const char* s, const OddResult& f) {
  out << s << ": explore: " << f.call << " gave " << f.printed
      << ", and a -0, a NaN or an infinity is seldom what a function means to give";
}
void put(Line& out, const char* s, const Explored& f) {
  out << s << ": explored ";
  out.count(f.functions, "function") << " with ";
  out.grouped(static_cast<long long>(f.calls)) << (f.calls == 1 ? " call" : " calls") << ", each evaluated twice, "
                                                << "from --seed " << f.seed << ": ";
  if (f.failed == 0) {
    out << "none failed";
  } else {
    out << f.failed << " failed";
  }
  if (f.outside != 0) out << "; " << f.outside << (f.outside == 1 ? " violation" : " violations") << " of no one call";
}
void put(Line& out, const char* s, const Unchecked& f) {
  out << s << " gave " << f.printed << " and expects nothing, which --strict does not allow";
}
void put(Line& out, const char*, const Tallied& f) {
  // The total and the passed calls are always given, the other counts only when they are not zero:
  // "12 calls: 10 passed, 2 failed".
  out.count(f.calls, "call") << ": " << f.passed << " passed";
  if (f.failed > 0) out << ", " << f.failed << " failed";
  if (f.breached > 0) out << ", " << f.breached << " broke the contract";
  if (f.unchecked > 0) out << ", " << f.unchecked << " unchecked";
}
void put(Line& out, const char*, const HandlesGrew& f) {
  out.count(static_cast<std::size_t>(f.loads), "load") << " grew the process's open handles from " << f.before
                                                       << " to " << f.after << ", by more than the " << f.allowed
                                                       << " devhost allows";
}
void put(Line& out, const char*, const MemoryGrew& f) {
  out.count(static_cast<std::size_t>(f.loads), "load") << " grew the process's private memory from " << f.before
                                                       << " KiB to " << f.after << " KiB, by more than the "
                                                       << f.allowed << " KiB devhost allows";
}
void put(Line& out, const char* s, const CallGrew& f) {
  // Whole units from 10 up, two significant digits below: a leak's size, not noise.
  const double each = static_cast<double>(f.growth) / static_cast<double>(f.calls);
  // The growth must be above zero, as the logarithm of zero or less gives no usable scale, and
  // f.calls must not be zero. For 3.456 the floor of the logarithm is 0 and the scale 10, so 34.56
  // rounds to 35 and 3.5 is shown. For 0.01234 the floor is -2 and the scale 1000, which gives
  // 0.012. From 10 up the scale is 1, and 123.4 shows as 123.
  const double scale = each >= 10 ? 1 : std::pow(10.0, 1 - std::floor(std::log10(each)));
  const double shown = std::round(each * scale) / scale;
  out << s << " grew the process's ";
  switch (f.held) {
    case Held::Handles: out << "open handles by " << shown; break;
    case Held::PrivateMemory: out << "private memory by " << shown << (shown == 1 ? " byte" : " bytes"); break;
    case Held::HeapAllocations: out << "heap allocations by " << shown << (shown == 1 ? " byte" : " bytes"); break;
  }
  out << " a call over ";
  out.grouped(f.calls) << (f.calls == 1 ? " call" : " calls") << (f.when.empty() ? "" : " ") << f.when;
}
void put(Line& out, const char* s, const Crashed& f) {
  const Fault& fault = f.fault;
  out << s << " crashed with exception ";
  out.hex(fault.code);
  const char* name = exception_name(fault.code);
  // The SSE exception codes say little of the cause, so a name read from the MXCSR saved with the
  // fault takes the place of the code's own. Without a saved MXCSR, or when it yields no name, the
  // code's name stays.
  if (is_sse_exception(fault.code) && fault.mxcsr && sse_exception_name(*fault.mxcsr) != nullptr) {
    name = sse_exception_name(*fault.mxcsr);
  }
  if (name != nullptr) out << " (" << name << ")";
  if (fault.located) out << " at ";
  if (fault.located) out.place(fault.instruction, fault.module, fault.module_base);
  // This comes before the plain access: Windows reports a misaligned SSE access as an access
  // violation too, but the address it gives with it is not the operand's. The test of
  // stack_aligned_to_4 then adds the likely reason, a stack that devhost itself was told to align
  // to 4.
  if (fault.code == kAccessViolation && fault.misaligned_sse) {
    out << ", an SSE access to ";
    out.hex(*fault.misaligned_sse) << " that is not 16-byte aligned";
    if (fault.stack_aligned_to_4) {
      out << ": the extension assumes a stack aligned to 16 bytes, and --stack-align 4 gives it one aligned to 4";
    }
  } else if (fault.code == kAccessViolation && fault.has_access && access_kind(fault.access) != nullptr) {
    out << ", " << access_kind(fault.access) << " address ";
    out.hex(fault.access_address);
    if (fault.access == kExecuting && overwritten_code_pointer(fault.access_address, fault.module != nullptr)) {
      overwritten(out, fault);
    }
  }
}
void put(Line& out, const char* s, const Exited& f) { out << s << " called " << f.function; }
void put(Line& out, const char* s, const Aborted& f) {
  out << s;
  // The first two cases are whole sentences and return. An escaped exception leaves the switch and
  // has its type added, and its what() text if it had one.
  switch (f.reason.how) {
    case AbortReason::How::Abort: out << " called abort"; return;
    case AbortReason::How::Terminate: out << " called std::terminate"; return;
    case AbortReason::How::Escaped: break;
  }
  out << " let a C++ exception escape: ";
  // Both texts come from the extension's exception and may hold line breaks, hence one_line rather
  // than a plain append.
  out.one_line(f.reason.type);
  if (f.reason.has_what) out.one_line(" (what(): ").one_line(f.reason.what) << ")";
}
void put(Line& out, const char* s, const TimedOut& f) { out << s << " did not return within " << f.seconds << " s"; }
void put(Line& out, const char* s, const Convention& f) {
  const ConventionReading& reading = f.reading;
  const bool pops = reading.standin_pops;
  const std::int32_t bytes = reading.moved < 0 ? -reading.moved : reading.moved;
  // A reading taken right after one call speaks of that operation alone. One taken at the return
  // covers all the calls made until then, so the plural depends on their count.
  const bool one = !reading.at_return || reading.calls == 1;
  out << s << " calls the service library's operations as " << (pops ? "__cdecl" : "__stdcall")
      << ", but this stand-in's are " << (pops ? "__stdcall" : "__cdecl") << ": it pushed " << bytes
      << " bytes of arguments for ";
  if (reading.at_return) {
    out << "its ";
    out.count(reading.calls, "host call");
  } else {
    out << reading.after;
  }
  if (pops) {
    out << " and popped them itself, though __stdcall operations pop their own arguments, so its stack pointer ";
  } else {
    out << " and expected " << (one ? "the operation" : "the operations")
        << " to pop them, but __cdecl operations leave that to the caller, so its stack pointer ";
  }
  out << "was " << bytes << (pops ? " bytes too high" : " bytes too low")
      << (reading.at_return ? " when it returned" : " after the call")
      << "; include hostkit.h and link libhostkit.a (MinGW) or hostkit.lib (MSVC), whose shims work under either "
         "convention (--convention "
      << (pops ? "cdecl" : "stdcall") << " only checks it against a host whose operations are "
      << (pops ? "__cdecl" : "__stdcall") << ")";
}
// The file name of a path the debug information gives, either separator.
const char* file_name(const char* path) {
  // Gives a pointer into the path itself, valid as long as the path is. A path without a separator
  // comes back whole, and mixed separators work: "src/a\ext.c" gives "ext.c".
  const char* name = path;
  for (const char* at = path; *at != '\0'; ++at) {
    if (*at == '/' || *at == '\\') name = at + 1;
  }
  return name;
}

// "helper (ext.c:41)", or the nearest symbol and the offset from it: "F+0x1c".
void put_place(Line& out, const SourceLocation& at) {
  // The function's name must be present, so callers test it first and use Line::place when it is
  // null. With neither a file nor an offset the name stands alone, which means the symbol's very
  // start.
  out << at.function;
  if (at.file != nullptr) {
    out << " (" << file_name(at.file) << ":" << at.line << ")";
  } else if (at.offset != 0) {
    out << "+";
    out.hex(at.offset, 1);
  }
}

// The caller it names is where it happened.
void put(Line& out, const char* s, const BadPointer& f) {
  // The operation's value is the index into kOps, so that table must keep the order of the Op
  // enumerators.
  const OpInfo& op = kOps[static_cast<int>(f.op)];
  out << s << ": " << op.name << " was given ";
  out.hex(f.pointer);
  // f.argument counts from 0 and the text from 1. An operation with a single argument needs no
  // such remark.
  if (op.argument_count > 1) out << " as its argument " << f.argument + 1 << " (" << op.arguments[f.argument].name << ")";
  // When the two addresses are equal the pointer itself was bad. When they differ, its first bytes
  // were good and the text ran on into memory that was not, so both addresses are given.
  if (f.at == f.pointer) {
    out << ", which cannot be " << (f.writing ? "written" : "read");
  } else {
    out << ", a text that runs into memory that cannot be " << (f.writing ? "written" : "read") << " at ";
    out.hex(f.at);
  }
  out << ", by ";
  if (f.caller.function != nullptr) {
    put_place(out, f.caller);
  } else {
    out.place(f.caller);
  }
}

}  // namespace

// Lists the kinds that are not breaches of the contract: failed expectations, comparisons of
// builds, tallies and the outcomes of exploring. A kind added to Facts counts as a violation, and
// gets the prefix, until it is listed here.
bool is_violation(const Facts& facts) {
  return !std::holds_alternative<NotExpected>(facts) && !std::holds_alternative<BuildsDiffer>(facts) &&
         !std::holds_alternative<BrokenDifferently>(facts) && !std::holds_alternative<RegisteredByOne>(facts) &&
         !std::holds_alternative<DeclaredDifferently>(facts) && !std::holds_alternative<Unchecked>(facts) &&
         !std::holds_alternative<Tallied>(facts) && !std::holds_alternative<ExploreFailed>(facts) &&
         !std::holds_alternative<OddResult>(facts) && !std::holds_alternative<Explored>(facts);
}

// Writes one line: the violation prefix if it is due, the context, the sentence, then the place.
// The result is the length with its newline and without a NUL; a length equal to the size means
// the line may have been cut.
std::size_t write_finding(char* line, std::size_t size, const char* subject, const Facts& facts,
                          const char* context, const SourceLocation* at) {
  Line out(line, size);
  if (is_violation(facts)) out << DEVHOST_VIOLATION_PREFIX;
  if (context != nullptr && *context != '\0') out << context << ": ";
  const char* s = subject != nullptr ? subject : "code outside any extension call";
  // The overload is chosen by the type the variant holds, so a kind without a put does not
  // compile.
  std::visit([&](const auto& f) { put(out, s, f); }, facts);
  // A pointer an operation could not use by a caller with a name, and a
  // return address written over whose last whole frame is placed, have
  // named where already.
  const auto* crashed = std::get_if<Crashed>(&facts);
  const auto* bad_pointer = std::get_if<BadPointer>(&facts);
  // Guards against naming a place twice in one line. A bad pointer whose caller has no function
  // name was given only as module and offset, so the named place may still follow it.
  const bool placed = (bad_pointer != nullptr && bad_pointer->caller.function != nullptr) ||
                      (crashed != nullptr && crashed->fault.whole_frame && crashed->fault.whole_frame->function);
  if (at != nullptr && at->function != nullptr && !placed) {
    // A crash or a time-out interrupts code that was running, hence "in"; for other findings the
    // place is the point where the call or declaration was made, hence "at".
    const bool running = std::holds_alternative<Crashed>(facts) || std::holds_alternative<TimedOut>(facts);
    out << (running ? ", in " : ", at ");
    put_place(out, *at);
  }
  return out.end();
}

// The optional place becomes a pointer, null when there is none, and an empty context is skipped
// by the function called.
std::size_t write_finding(char* line, std::size_t size, const Finding& finding) {
  return write_finding(line, size, finding.subject.c_str(), finding.facts, finding.context.c_str(),
                       finding.at ? &*finding.at : nullptr);
}

// One frame gives, for instance, "  #0 helper (ext.c:41) ext.dll+0x1638". The module and offset
// are kept beside the function's name so that the address can still be looked up with other tools.
std::size_t write_frame(char* line, std::size_t size, std::size_t index, const SourceLocation& frame) {
  Line out(line, size);
  out << "  #" << index << " ";
  if (frame.module == nullptr) {
    out.hex(frame.address) << ", outside any module";
    return out.end();
  }
  if (frame.function != nullptr) {
    put_place(out, frame);
    out << " ";
  }
  out << frame.module << "+";
  out.hex(frame.address - frame.module_base, 1);
  if (frame.inlined) out << ", inlined";
  return out.end();
}

// Returns 0 and writes nothing, not even a newline, when there is no module to speak of or its
// debug information was read. Callers can therefore add the result to a length without a test.
std::size_t write_debug_hint(char* line, std::size_t size, const SourceLocation& frame) {
  if (frame.module == nullptr || frame.debug == DebugInfo::Read) return 0;
  Line out(line, size);
  out << "  ";
  constexpr const char* kMore = " for functions, files and lines";
  // clang's DWARF gives Wine's dbghelp no lines, and Windows' reads PDBs alone.
  constexpr const char* kClangDebug = "-g -gcodeview -fuse-ld=lld -Wl,--pdb= (clang)";
  switch (frame.debug) {
    case DebugInfo::Read: break;
    case DebugInfo::None:
      out << frame.module << " has no debug information: build it with -gdwarf-4 (MinGW GCC), " << kClangDebug
          << " or /Z7 and /debug (clang-cl)" << kMore;
      break;
    case DebugInfo::Dwarf5:
      out << frame.module << " has DWARF 5 debug information, which dbghelp does not read: build it with -gdwarf-4"
          << " (MinGW GCC) or " << kClangDebug << kMore;
      break;
    case DebugInfo::NoLines:
      out << frame.module << " has DWARF of which dbghelp reads no lines, as clang writes it: build it with "
          << kClangDebug << kMore;
      break;
    case DebugInfo::PdbNotFound:
      out << "the PDB of " << frame.module << " was not found beside it or where it was linked: put it beside the DLL"
          << kMore;
      break;
    case DebugInfo::Unread: out << "dbghelp.dll could not read the symbols of " << frame.module; break;
  }
  return out.end();
}

// The finding comes first, then either the stack or the hint: frames are listed only when the
// debug information of the finding's place was read. Without a place there is just the finding's
// line.
std::size_t write_located(char* line, std::size_t size, const char* subject, const Facts& facts, const char* context,
                          const SourceLocation* at, Stack stack) {
  std::size_t length = write_finding(line, size, subject, facts, context, at);
  if (at == nullptr) return length;
  if (at->debug == DebugInfo::Read) {
    // A further line needs at least two bytes, one for text and one for its newline. The length
    // never passes the size, so the subtraction cannot wrap.
    for (std::size_t i = 0; i < stack.count && size - length >= 2; ++i) {
      length += write_frame(line + length, size - length, i, stack.frames[i]);
    }
  } else if (size - length >= 2) {
    length += write_debug_hint(line + length, size - length, *at);
  }
  return length;
}

// The frames are dropped without a sign when a single byte is left, so a length of size - 1 can
// already mean a cut report. That is why the loop here retries one byte earlier than finding_text
// does.
std::string located_text(const Finding& finding, Stack stack) {
  const SourceLocation* at = finding.at ? &*finding.at : nullptr;
  std::string text(1024, '\0');
  std::size_t length;
  // A report that comes within a byte of its buffer's end may have been cut.
  while ((length = write_located(text.data(), text.size(), finding.subject.c_str(), finding.facts,
                                 finding.context.c_str(), at, stack)) >= text.size() - 1) {
    text.resize(2 * text.size());
  }
  text.resize(length);
  const std::size_t first = text.find('\n');
  // Only the finding's own line goes through printable; the rest begins with its newline and is
  // added as it is, so the line breaks between frames survive. The newline is always found, as
  // end() writes one.
  return printable(std::string_view(text).substr(0, first)) + text.substr(first);
}

std::string finding_text(const Finding& finding) {
  std::string line(256, '\0');
  std::size_t length;
  // A line that fills its buffer may have been cut: it is written again into one twice the size.
  while ((length = write_finding(line.data(), line.size(), finding)) == line.size()) line.resize(2 * line.size());
  // Drops the newline, so callers get the bare sentence.
  line.resize(length - 1);
  return line;
}

std::string dllmain_subject(std::string_view path, DllMainAt at) {
  return "the DllMain of " + std::string(path) + (at == DllMainAt::Load ? " at load" : " at unload");
}

std::string repeats_held_text(long count) {
  return std::to_string(count) +
         " more evaluations of every call: every result as its first, and none grew the process";
}

std::string threads_held_text(long threads, long rounds) {
  return std::to_string(threads) + " threads x " + std::to_string(rounds) +
         " rounds of every call: every result as in one thread";
}

std::string threads_context(long threads) { return "in " + std::to_string(threads) + " threads"; }

std::string reload_text(long loads, unsigned long handles_before, unsigned long handles_after,
                        unsigned long kib_before, unsigned long kib_after) {
  return std::to_string(loads) + " loads: handles " + std::to_string(handles_before) + " -> " +
         std::to_string(handles_after) + ", private memory " + std::to_string(kib_before) + " KiB -> " +
         std::to_string(kib_after) + " KiB";
}

std::string bench_empty_text(double ns) {
  char text[64];
  std::snprintf(text, sizeof text, "an empty call: %.2f ns/call", ns);
  return text;
}

std::string bench_call_text(std::string_view call, double ns, double ratio, double own_ns, double own_ratio) {
  // Only the figures go through the fixed buffer. The call's text can be of any length, so it is
  // joined as a string and not cut.
  char figures[160];
  std::snprintf(figures, sizeof figures, ": %.2f ns/call, %.3f x the first call; own cost %.2f ns, %.3f x the first call's",
                ns, ratio, own_ns, own_ratio);
  return std::string(call) + figures;
}

// The first three phases concern one subject and name it; the later ones cover many calls and
// ignore it. A value outside the enumerators falls through to the bare subject.
std::string phase_text(Phase phase, std::string_view subject) {
  const std::string s(subject);
  switch (phase) {
    case Phase::During: return "during " + s;
    case Phase::Returned: return "after " + s + " returned";
    case Phase::Freed: return "after " + s + " was freed";
    case Phase::Repeats: return "during the repeats";
    case Phase::Benchmark: return "during the benchmark";
    case Phase::ThreadRounds: return "during the threads' rounds";
    case Phase::AfterStress: return "after the repeats, the threads' rounds and the benchmark";
  }
  return s;
}

// Gives a buffer size that fits any one of these calls' lines, so one buffer can serve them in
// turn. Each byte of a text may take four characters once escaped: with a longest text of 10 bytes
// the room is 120.
std::size_t trace_room(const HostCall* calls, std::size_t count) {
  std::size_t longest = 0;
  for (std::size_t i = 0; i < count; ++i) longest = std::max(longest, calls[i].text_length);
  // Room for the longest line without a text, a Date's with both words and its
  // instant: 67 bytes and the NUL.
  return 80 + 4 * longest;
}

// Writes one host call as the trace shows it, its argument or what it fetched after the
// operation's name. texts holds the recorded texts of the calls, and each call finds its own by
// offset and length. An operation none of the branches below handles is given by name alone.
std::size_t write_trace_line(char* line, std::size_t size, const HostCall& call, const char* texts,
                             bool argument_left, DateEpoch epoch) {
  Line out(line, size);
  out << "  ";
  // A crashed extension may have written over the record.
  if (static_cast<std::size_t>(call.op) >= std::size(kOps)) return (out << "a host call devhost cannot read").end();
  out << call.op;
  // The order of the tests matters: a fetch through a null pointer, or with no argument left, has
  // no value worth printing, so both are settled before call.value is read.
  const bool fetch = is_fetch(call.op);
  if (fetch && call.null_pointer) {
    out << "(null)";
  } else if (fetch && !argument_left) {
    out << " -> nothing: no argument is left";
  } else if (call.op == Op::GetDateArg) {
    out << " -> date(" << call.value.date.first << "," << call.value.date.second << ")";
    // A first word of 0 is the null date, whose second word stands for no instant, so only the two
    // words are shown.
    if (call.value.date.first != 0) {
      char instant[kInstantRoom];
      write_instant(epoch, call.value.date.second, instant);
      out << " (" << instant << ")";
    }
  } else if (call.op == Op::GetNumericArg) {
    out << " -> " << call.value.numeric;
  } else if (call.op == Op::SetNumericResult) {
    out << "(" << call.number << ")";
  } else if (call.op == Op::SetStringResult) {
    if (call.null_pointer) {
      out << "(null)";
    } else {
      out << "(";
      out.quoted(std::string_view(texts + call.text_offset, call.text_length)) << ")";
    }
  }
  return out.end();
}

}  // namespace devhost
