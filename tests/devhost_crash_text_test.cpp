/*
 * Checks the wording of devhost's findings about crashes, exits, aborts, timeouts and calling
 * conventions, and the small readings of numbers and bytes that this wording rests on. Many tests
 * are tables whose rows pair an input with the exact line or value expected, so one changed
 * character in a finding fails a row. write_finding fills the caller's buffer and returns a
 * length, and the tests build their strings from that length, not from a terminator. The readings
 * take plain integers and byte arrays, so no test has to crash. Tests share no state, but within
 * one test later values are often copies of earlier ones with a field changed, so statement order
 * matters.
 */
#include "devhost/crash_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "devhost/findings.h"

namespace {

namespace found = devhost::found;

// The size passed on is the parameter, not the array's own, so a test can offer a shorter buffer
// than really exists; it must not exceed 512. Apart from its code the fault is zeroed, so located
// is false and the line has no "at" part.
std::string crash(const char* what, std::uint32_t code, std::size_t size = 512) {
  char line[512];
  devhost::Fault fault{};
  fault.code = code;
  return std::string(line, devhost::write_finding(line, size, what, found::Crashed{fault}));
}

// The same limit of 512 on size applies here as in crash. The function name goes into the line as
// given, so one helper serves every way of ending a process or thread.
std::string exit(const char* what, std::size_t size = 512, const char* function = "ExitProcess") {
  char line[512];
  return std::string(line, devhost::write_finding(line, size, what, found::Exited{function}));
}

// Takes a complete fault, where crash sets only the code, so the place, the access and the stack
// readings can all reach the text.
std::string located(const char* what, const devhost::Fault& fault) {
  char line[512];
  return std::string(line, devhost::write_finding(line, sizeof line, what, found::Crashed{fault}));
}

// Gives a fault with a place but without an access: has_access stays false, access stays 0 and
// access_address stays 0 until a test sets them. The text gives the instruction as an offset from
// the module's base, so 0x10001638 in a module at 0x10000000 becomes ext.dll+0x1638. With a null
// module the bare address is printed, followed by "outside any module".
devhost::Fault access_violation(std::uint32_t instruction, const char* module, std::uint32_t base) {
  devhost::Fault fault{};
  fault.code = 0xc0000005;
  fault.located = true;
  fault.instruction = instruction;
  fault.module = module;
  fault.module_base = base;
  return fault;
}

// The words in parentheses depend on the code, and a code without a known name, such as
// 0xe0000001, ends the line right after its number. Codes are padded to eight digits, as
// 0x0000000a shows. A null name is valid input and yields a phrase for code outside any extension
// call.
TEST(CrashText, NamesTheFunctionAndTheException) {
  struct Case {
    const char* what;
    std::uint32_t code;
    const char* line;
  };
  const Case cases[] = {
      {"Crashes", 0xc0000005, "contract violation: Crashes crashed with exception 0xc0000005 (access violation)\n"},
      {"Deep", 0xc00000fd, "contract violation: Deep crashed with exception 0xc00000fd (stack overflow)\n"},
      {"OnInit", 0xc0000094, "contract violation: OnInit crashed with exception 0xc0000094 (integer division by zero)\n"},
      {"Throws", 0xe06d7363, "contract violation: Throws crashed with exception 0xe06d7363 (C++ exception)\n"},
      {"Raises", 0xe0000001, "contract violation: Raises crashed with exception 0xe0000001\n"},
      {"F", 0x0000000a, "contract violation: F crashed with exception 0x0000000a\n"},
      {nullptr, 0xc0000005,
       "contract violation: code outside any extension call crashed with exception 0xc0000005 (access violation)\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(crash(c.what, c.code), c.line) << c.line;
}

TEST(CrashText, GivesThePlaceAndTheAccess) {
  struct Case {
    const char* what;
    devhost::Fault fault;
    const char* line;
  };
  // Only the kind of access is set here, 1 for a write, so the expected address 0x00000000 is the
  // zero left by access_violation. In the same way the next fault, a read, relies on access still
  // being 0.
  devhost::Fault writing = access_violation(0x10001638, "ext.dll", 0x10000000);
  writing.has_access = true;
  writing.access = 1;
  devhost::Fault reading = access_violation(0x6a2c0010, "caf\xc3\xa9.dll", 0x6a2c0000);
  reading.has_access = true;
  reading.access_address = 0x00000024;
  // Executing address 0 is a call through a null pointer. Its line must not go on to speak of an
  // overwritten pointer, as the lines for nonzero addresses outside a module do further down.
  devhost::Fault executing = access_violation(0x00000000, nullptr, 0);
  executing.has_access = true;
  executing.access = 8;
  // A kind other than 0, 1 or 8 has no verb, so the whole access phrase is left out, address
  // included, while the place is still given.
  devhost::Fault unknown_kind = writing;
  unknown_kind.access = 3;
  devhost::Fault overflow = access_violation(0x7bc41a2f, "ntdll.dll", 0x7bc00000);
  overflow.code = 0xc00000fd;
  overflow.has_access = true;  // a stack overflow's parameters are no access
  // Windows reports a misaligned SSE access as a read of 0xffffffff, an address the instruction
  // never named. Once misaligned_sse is set, the text gives that operand instead: 0x0061fe44
  // leaves 4 when divided by 16.
  devhost::Fault sse = access_violation(0x100014c5, "ext.dll", 0x10000000);
  sse.has_access = true;
  sse.access_address = 0xffffffff;
  sse.misaligned_sse = 0x0061fe44;
  // The flag adds an explanation after the same finding. The plain sse row keeps the shorter text,
  // so the two rows together show that the hint depends on the flag.
  devhost::Fault sse_on_4 = sse;
  sse_on_4.stack_aligned_to_4 = true;
  // A return to "MMMM", with the frame above it whole or none found.
  devhost::Fault smashed = access_violation(0x4d4d4d4d, nullptr, 0);
  smashed.has_access = true;
  smashed.access = 8;
  smashed.access_address = 0x4d4d4d4d;
  // The frame's address is written like a crash place, module and offset: 0x10001a05 less the base
  // 0x10000000 gives ext.dll+0x1a05. Resetting the optional in the next copy removes just the last
  // clause of the line.
  smashed.whole_frame = devhost::SourceLocation{0x10001a05, "ext.dll", 0x10000000, nullptr, 0, nullptr, 0,
                                                devhost::DebugInfo::None};
  devhost::Fault smashed_alone = smashed;
  smashed_alone.whole_frame.reset();
  // The bytes of 0x8badf00c are not all printable, so nothing is said about text. Lying outside
  // any module is enough by itself for the overwritten pointer phrase.
  devhost::Fault wild_call = smashed_alone;
  wild_call.instruction = wild_call.access_address = 0x8badf00c;
  // Read with the lowest byte first, 0x74786574 is 74 65 78 74, the word "text". That makes the
  // pointer suspect even though the address lies inside big.dll, at offset 0x6574.
  devhost::Fault text_in_module = access_violation(0x74786574, "big.dll", 0x74780000);
  text_in_module.has_access = true;
  text_in_module.access = 8;
  text_in_module.access_address = 0x74786574;
  devhost::Fault read_text = smashed_alone;
  read_text.access = 0;  // only an execution fault says what ran
  // In MXCSR the value 0x1f80 masks all six exceptions. Clearing the divide mask, 0x200, and
  // raising the divide flag, 0x4, gives 0x1d84, which lets the text say division by zero.
  devhost::Fault sse_divide = access_violation(0x10001100, "ext.dll", 0x10000000);
  sse_divide.code = 0xc00002b5;
  sse_divide.mxcsr = 0x1d84;  // division by zero unmasked and flagged
  // Without an MXCSR value the finding falls back to the general name, though the code is the
  // same. The kind therefore comes from the register and not from the exception code.
  devhost::Fault sse_unknown = sse_divide;
  sse_unknown.mxcsr.reset();
  const Case cases[] = {
      {"F", writing,
       "contract violation: F crashed with exception 0xc0000005 (access violation) at ext.dll+0x1638, writing address "
       "0x00000000\n"},
      {"F", reading,
       "contract violation: F crashed with exception 0xc0000005 (access violation) at caf\xc3\xa9.dll+0x10, reading "
       "address 0x00000024\n"},
      {"F", executing,
       "contract violation: F crashed with exception 0xc0000005 (access violation) at 0x00000000, outside any module, "
       "executing address 0x00000000\n"},
      {"F", unknown_kind,
       "contract violation: F crashed with exception 0xc0000005 (access violation) at ext.dll+0x1638\n"},
      {"F", overflow,
       "contract violation: F crashed with exception 0xc00000fd (stack overflow) at ntdll.dll+0x41a2f\n"},
      {"F", access_violation(0x10000000, "ext.dll", 0x10000000),
       "contract violation: F crashed with exception 0xc0000005 (access violation) at ext.dll+0x0\n"},
      {"F", sse,
       "contract violation: F crashed with exception 0xc0000005 (access violation) at ext.dll+0x14c5, an SSE access "
       "to 0x0061fe44 that is not 16-byte aligned\n"},
      {"F", sse_on_4,
       "contract violation: F crashed with exception 0xc0000005 (access violation) at ext.dll+0x14c5, an SSE access "
       "to 0x0061fe44 that is not 16-byte aligned: the extension assumes a stack aligned to 16 bytes, and "
       "--stack-align 4 gives it one aligned to 4\n"},
      {"F", smashed,
       "contract violation: F crashed with exception 0xc0000005 (access violation) at 0x4d4d4d4d, outside any module, "
       "executing address 0x4d4d4d4d, which reads as the text \"MMMM\": a return address or function pointer was "
       "likely overwritten, as by a buffer overrun; the last whole frame on the stack returns to ext.dll+0x1a05\n"},
      {"F", smashed_alone,
       "contract violation: F crashed with exception 0xc0000005 (access violation) at 0x4d4d4d4d, outside any module, "
       "executing address 0x4d4d4d4d, which reads as the text \"MMMM\": a return address or function pointer was "
       "likely overwritten, as by a buffer overrun\n"},
      {"F", wild_call,
       "contract violation: F crashed with exception 0xc0000005 (access violation) at 0x8badf00c, outside any module, "
       "executing address 0x8badf00c: a return address or function pointer was likely overwritten, as by a buffer "
       "overrun\n"},
      {"F", text_in_module,
       "contract violation: F crashed with exception 0xc0000005 (access violation) at big.dll+0x6574, executing "
       "address 0x74786574, which reads as the text \"text\": a return address or function pointer was likely "
       "overwritten, as by a buffer overrun\n"},
      {"F", read_text,
       "contract violation: F crashed with exception 0xc0000005 (access violation) at 0x4d4d4d4d, outside any module, "
       "reading address 0x4d4d4d4d\n"},
      {"F", sse_divide,
       "contract violation: F crashed with exception 0xc00002b5 (SSE floating-point division by zero) at "
       "ext.dll+0x1100\n"},
      {"F", sse_unknown,
       "contract violation: F crashed with exception 0xc00002b5 (SSE floating-point exception) at ext.dll+0x1100\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(located(c.what, c.fault), c.line) << c.line;
}

// The unmasked flag the processor ranks first, from MXCSR as it faulted.
TEST(CrashText, NamesAnSseExceptionFromMxcsr) {
  struct Case {
    std::uint32_t mxcsr;
    const char* name;
  };
  const Case cases[] = {
      {0x1f80, nullptr},                                   // all masked, nothing flagged
      {0x1f84, nullptr},                                   // flagged but masked
      {0x1d84, "SSE floating-point division by zero"},
      {0x1f81, nullptr},
      {0x1f01, "SSE floating-point invalid operation"},
      {0x1d85, "SSE floating-point division by zero"},     // invalid flagged, but masked
      {0x003f, "SSE floating-point invalid operation"},  // all unmasked and flagged: invalid ranks first
      {0x1b88, "SSE floating-point overflow"},
      {0x1790, "SSE floating-point underflow"},
      {0x0fa0, "SSE floating-point inexact result"},
      {0x1e82, "SSE floating-point denormal operand"},
  };
  for (const Case& c : cases) {
    const char* name = devhost::sse_exception_name(c.mxcsr);
    // A null name means that no unmasked flag was found. It becomes "none" on both sides, since a
    // std::string must not be built from a null pointer.
    EXPECT_EQ(std::string(name == nullptr ? "none" : name), c.name == nullptr ? "none" : c.name) << std::hex << c.mxcsr;
  }
  // The x87 unit keeps its own status word, so MXCSR tells nothing about its faults. Its codes
  // have to be refused here, or the wrong register would be used to name them.
  EXPECT_TRUE(devhost::is_sse_exception(0xc00002b4));
  EXPECT_TRUE(devhost::is_sse_exception(0xc00002b5));
  EXPECT_FALSE(devhost::is_sse_exception(0xc000008e));  // the x87 division by zero
}

// A return address is one that follows a call: the bytes before it end with
// a direct call or an indirect call of any addressing form.
TEST(CrashText, TellsAReturnAddressByTheCallBeforeIt) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> before;
    bool call;
  };
  const Case cases[] = {
      {"call rel32", {0x90, 0x90, 0xe8, 0x10, 0x20, 0x00, 0x00}, true},
      {"call *%eax", {0x90, 0x90, 0x90, 0x90, 0x90, 0xff, 0xd0}, true},
      {"call *(%ebx)", {0x90, 0x90, 0x90, 0x90, 0x90, 0xff, 0x13}, true},
      {"call *0x10(%esi)", {0x90, 0x90, 0x90, 0x90, 0xff, 0x56, 0x10}, true},
      {"call *__imp_F (absolute)", {0x90, 0xff, 0x15, 0x00, 0x30, 0x00, 0x10}, true},
      {"call *0x100(%esi)", {0x90, 0xff, 0x96, 0x00, 0x01, 0x00, 0x00}, true},
      {"call *(%eax,%ecx,4)", {0x90, 0x90, 0x90, 0x90, 0xff, 0x14, 0x88}, true},
      {"call *0x8(%esp)", {0x90, 0x90, 0x90, 0xff, 0x54, 0x24, 0x08}, true},
      {"call *0x100(%eax,%ecx,4)", {0xff, 0x94, 0x88, 0x00, 0x01, 0x00, 0x00}, true},
      {"call *0x1000(,%ecx,4)", {0xff, 0x14, 0x8d, 0x00, 0x10, 0x00, 0x00}, true},
      {"jmp *%eax, not a call", {0x90, 0x90, 0x90, 0x90, 0x90, 0xff, 0xe0}, false},
      {"push *(%eax), not a call", {0x90, 0x90, 0x90, 0x90, 0x90, 0xff, 0x30}, false},
      {"a ModRM whose displacement would not fit", {0x90, 0x90, 0x90, 0x90, 0x90, 0xff, 0x15}, false},
      {"text", {'M', 'M', 'M', 'M', 'M', 'M', 'M'}, false},
      {"cut short", {0xe8, 0x00, 0x00}, false},
      {"nothing", {}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(devhost::follows_call(c.before.data(), c.before.size()), c.call) << c.what;
}

// Text means that all four bytes lie between 0x20 and 0x7e. The second argument of
// overwritten_code_pointer says whether the address is in a module. Text is suspect either way,
// other addresses only outside a module, and low ones such as 0x0000fffc not at all, because they
// come from a null pointer plus an offset.
TEST(CrashText, TellsAnOverwrittenCodePointer) {
  EXPECT_TRUE(devhost::reads_as_text(0x4d4d4d4d));
  EXPECT_TRUE(devhost::reads_as_text(0x7e202020));   // the first and last printable bytes
  EXPECT_FALSE(devhost::reads_as_text(0x7f4d4d4d));  // DEL
  EXPECT_FALSE(devhost::reads_as_text(0x4d4d4d1f));  // a control byte first in memory
  EXPECT_TRUE(devhost::overwritten_code_pointer(0x4d4d4d4d, false));   // "MMMM"
  EXPECT_TRUE(devhost::overwritten_code_pointer(0x41414141, true));    // text, even in a module
  EXPECT_TRUE(devhost::overwritten_code_pointer(0x00512340, false));   // in no module
  EXPECT_FALSE(devhost::overwritten_code_pointer(0x10001638, true));   // code of a module
  EXPECT_FALSE(devhost::overwritten_code_pointer(0x00000000, false));  // a null pointer's call
  EXPECT_FALSE(devhost::overwritten_code_pointer(0x0000fffc, false));
  EXPECT_FALSE(devhost::overwritten_code_pointer(0x4d4d1f4d, true));   // a control byte, in a module
}

// The result is the operand's address when it is misaligned, and empty both when it is aligned and
// when the instruction cannot be judged. Displacements are signed: e4 is -0x1c, and esp 0x0061fe3c
// less 0x1c is 0x0061fe20, a multiple of 16, while e8 gives 0x0061fe24. With an index, eax 0x1000
// plus ecx 4 times 2 gives 0x1008. The %fs row is empty because that segment's base is not among
// the registers.
TEST(CrashText, FindsTheMisalignedOperandOfAnSseAccess) {
  // eax, ecx, edx, ebx, esp, ebp, esi, edi
  const devhost::Registers registers{0x00001000, 0x00000004, 0x00000010, 0x00002004,
                                     0x0061fe3c, 0x0061fe58, 0x00003008, 0x00000000};
  struct Case {
    const char* what;
    std::vector<std::uint8_t> code;
    std::optional<std::uint32_t> operand;
  };
  const Case cases[] = {
      {"movaps %xmm0,-0x1c(%esp), aligned", {0x0f, 0x29, 0x44, 0x24, 0xe4}, std::nullopt},
      {"movaps %xmm0,-0x18(%esp)", {0x0f, 0x29, 0x44, 0x24, 0xe8}, 0x0061fe24},
      {"movaps (%ebx),%xmm1", {0x0f, 0x28, 0x0b}, 0x00002004},
      {"movdqa %xmm2,0x10(%esi)", {0x66, 0x0f, 0x7f, 0x56, 0x10}, 0x00003018},
      {"pxor 0x4(%ebp),%xmm0", {0x66, 0x0f, 0xef, 0x45, 0x04}, 0x0061fe5c},
      {"addps 0x12345678,%xmm0 (absolute)", {0x0f, 0x58, 0x05, 0x78, 0x56, 0x34, 0x12}, 0x12345678},
      {"mulpd (%eax,%ecx,2),%xmm3", {0x66, 0x0f, 0x59, 0x1c, 0x48}, 0x00001008},
      {"movaps 0x4(,%ecx,4),%xmm0 (no base)", {0x0f, 0x28, 0x04, 0x8d, 0x04, 0x00, 0x00, 0x00}, 0x00000014},
      {"pshufb (%ebx),%xmm0 (0f 38)", {0x66, 0x0f, 0x38, 0x00, 0x03}, 0x00002004},
      {"movaps (%edx),%xmm0, aligned", {0x0f, 0x28, 0x02}, std::nullopt},
      {"movaps %xmm1,%xmm0, registers only", {0x0f, 0x28, 0xc1}, std::nullopt},
      {"movzbl (%ebx),%eax, not SSE", {0x0f, 0xb6, 0x03}, std::nullopt},
      {"movl (%ebx),%eax, one-byte opcode", {0x8b, 0x03}, std::nullopt},
      {"movaps %fs:(%ebx),%xmm0, another segment", {0x64, 0x0f, 0x28, 0x03}, std::nullopt},
      {"cut short in the displacement", {0x0f, 0x28, 0x83, 0x04, 0x00}, std::nullopt},
      {"cut short before the ModRM byte", {0x0f, 0x28}, std::nullopt},
      {"nothing readable", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(devhost::misaligned_sse_operand(c.code.data(), c.code.size(), registers), c.operand) << c.what;
  }
}

// The reason is read from output still pending when abort was called, in the wording the GNU C++
// run-time uses for std::terminate. kept is the number of bytes before that message, which are the
// extension's own output: "parsing...\n" is 11. With no such message everything is kept, as the 12
// bytes of "some output\n" show. A type name cut off by the end of the output is still reported as
// far as it goes.
TEST(CrashText, TellsAnEscapedCxxExceptionFromAnAbort) {
  struct Case {
    const char* what;
    std::string pending;
    const char* line;
    std::size_t kept;
  };
  const std::string thrown =
      "terminate called after throwing an instance of 'std::runtime_error'\n  what():  bad input\n";
  const Case cases[] = {
      {"a std::exception", thrown,
       "contract violation: F let a C++ exception escape: std::runtime_error (what(): bad input)\n", 0},
      {"after the extension's own output", "parsing...\n" + thrown,
       "contract violation: F let a C++ exception escape: std::runtime_error (what(): bad input)\n", 11},
      {"not a std::exception", "terminate called after throwing an instance of 'int'\n",
       "contract violation: F let a C++ exception escape: int\n", 0},
      {"a what() on two lines", "terminate called after throwing an instance of 'E'\n  what():  one\ntwo\n",
       "contract violation: F let a C++ exception escape: E (what(): one)\n", 0},
      {"cut short", "terminate called after throwing an instance of 'std::ba",
       "contract violation: F let a C++ exception escape: std::ba\n", 0},
      {"std::terminate called", "terminate called without an active exception\n",
       "contract violation: F called std::terminate\n", 0},
      {"abort alone", "some output\n", "contract violation: F called abort\n", 12},
      {"abort, nothing pending", "", "contract violation: F called abort\n", 0},
  };
  for (const Case& c : cases) {
    char line[512];
    // The pending text is measured by its size and not by a terminator, so an empty string is a
    // valid input and reads as a plain abort.
    const devhost::AbortReason reason = devhost::read_abort(c.pending.data(), c.pending.size());
    const std::size_t length = devhost::write_finding(line, sizeof line, "F", found::Aborted{reason});
    EXPECT_EQ(std::string(line, length), c.line) << c.what;
    EXPECT_EQ(reason.kept, c.kept) << c.what;
  }
}

// The name is used word for word, so a phrase such as the DllMain one fits the same sentence as a
// function's name. The limit is printed in seconds even when it is large: 3600 does not turn into
// an hour.
TEST(CrashText, SaysWhatDidNotReturn) {
  char line[512];
  EXPECT_EQ(std::string(line, devhost::write_finding(line, sizeof line, "Spins", found::TimedOut{10})),
            "contract violation: Spins did not return within 10 s\n");
  EXPECT_EQ(std::string(line, devhost::write_finding(line, sizeof line, "the DllMain of a.dll at load",
                                                     found::TimedOut{3600})),
            "contract violation: the DllMain of a.dll at load did not return within 3600 s\n");
}

TEST(CrashText, NamesWhoCalledExitProcess) {
  EXPECT_EQ(exit("OnInit"), "contract violation: OnInit called ExitProcess\n");
  EXPECT_EQ(exit("F", 512, "ExitThread"), "contract violation: F called ExitThread\n");
  EXPECT_EQ(exit("F", 512, "TerminateProcess"), "contract violation: F called TerminateProcess\n");
  EXPECT_EQ(exit("the DllMain of a.dll at load"), "contract violation: the DllMain of a.dll at load called ExitProcess\n");
  EXPECT_EQ(exit(nullptr), "contract violation: code outside any extension call called ExitProcess\n");
}

// The size counts the newline but no terminator. With 24 bytes, 23 go to the text, the 20 of
// "contract violation: " and three of the name, and the last one to the newline.
TEST(CrashText, CutsToTheBufferAndStillEndsTheLine) {
  EXPECT_EQ(crash("Crashes", 0xc0000005, 24), "contract violation: Cra\n");
  EXPECT_EQ(exit("OnInit", 2), "c\n");
  const std::string fits = "contract violation: F called ExitProcess\n";
  // A buffer of exactly the line's length loses nothing. One byte less drops the final letter of
  // ExitProcess and not the newline, which is why the expected text is cut by two and gets its
  // newline back.
  EXPECT_EQ(exit("F", fits.size()), fits);
  EXPECT_EQ(exit("F", fits.size() - 1), fits.substr(0, fits.size() - 2) + "\n");
}

// A crash report's trace, in a fixed buffer: a text is cut, the line still ends.
TEST(CrashText, WritesATraceLineWithinItsBuffer) {
  const char texts[] = "a\"b\x01";
  devhost::HostCall call{};
  call.op = devhost::Op::SetStringResult;
  call.text_length = 4;
  char line[64];
  EXPECT_EQ("  SetStringResult(\"a\\\"b\\x01\")\n",
            std::string(line, devhost::write_trace_line(line, sizeof line, call, texts, false, {})));
  // The 22 bytes hold 21 characters and the newline. The cut falls between the backslash and the
  // quote it escapes, so the limit applies to the escaped output and not to whole source
  // characters.
  EXPECT_EQ("  SetStringResult(\"a\\\n",
            std::string(line, devhost::write_trace_line(line, 22, call, texts, false, {})));
  // An operation number outside the known ones gets a fixed sentence, and neither its name nor its
  // text is looked up.
  call.op = static_cast<devhost::Op>(99);
  EXPECT_EQ("  a host call devhost cannot read\n",
            std::string(line, devhost::write_trace_line(line, sizeof line, call, texts, false, {})));
}

// The high bits cannot decide this: 0xc0000005 and 0xc0000135 share their severity, yet only the
// first is an exception. The breakpoint, 0x80000003, has a lower severity and still counts as one.
TEST(CrashText, TellsExceptionsFromOtherLoadFailures) {
  struct Case {
    std::uint32_t status;
    bool exception;
  };
  const Case cases[] = {
      {0xc0000005, true},   // access violation
      {0xc00000fd, true},   // stack overflow
      {0x80000003, true},   // breakpoint
      {0xe06d7363, true},   // a C++ throw
      {0xe0000001, true},   // raised by a program
      {0xc0000142, false},  // a DllMain returned FALSE
      {0xc0000135, false},  // a dependency is missing
      {0xc0000139, false},  // an imported name is missing
      {0xc000007b, false},  // not a valid image
      {0x00000000, false},
  };
  for (const Case& c : cases) EXPECT_EQ(devhost::is_exception(c.status), c.exception) << std::hex << c.status;
}


// A crash report adds the convention reading of the crashed evaluation's
// host calls, from their stack pointers alone: the entry never returned.
TEST(CrashText, ReadsTheConventionOfTheCrashedEvaluation) {
  devhost::HostCall calls[2] = {};
  calls[0].op = devhost::Op::GetNumericArg;
  calls[0].stack = 0x60f000;
  calls[1].op = devhost::Op::SetStringResult;
  calls[1].stack = 0x60f000 - 4;
  char line[512];
  const auto reading = devhost::read_convention(calls, 2, nullptr);
  EXPECT_EQ("contract violation: F(1) calls the service library's operations as __stdcall, but this stand-in's are "
            "__cdecl: it pushed 4 bytes of arguments for GetNumericArg and expected the operation to pop them, but "
            "__cdecl operations leave that to the caller, so its stack pointer was 4 bytes too low after the call; "
            "include hostkit.h and link libhostkit.a (MinGW) or hostkit.lib (MSVC), whose shims work under either "
            "convention (--convention stdcall only checks it against a host whose operations are __stdcall)\n",
            std::string(line, devhost::write_finding(line, sizeof line, "F(1)", found::Convention{reading})));
  EXPECT_TRUE(reading.other);
  // With equal stack pointers nothing moved between the calls, and no mismatch may be reported.
  calls[1].stack = 0x60f000;
  EXPECT_FALSE(devhost::read_convention(calls, 2, nullptr).other);
  // The 4-byte gap is restored first, so the flag alone makes the difference: a call made through
  // a shim is not taken as evidence of the caller's convention.
  calls[1].stack = 0x60f000 - 4;
  calls[1].through_shim = true;
  EXPECT_FALSE(devhost::read_convention(calls, 2, nullptr).other);
}

// Two host calls of different argument sizes, GetDateArg's 8 bytes then
// SetStringResult's 4, under each stand-in: where the second call's
// arguments start says which convention the caller was built for. Pushed
// by a __cdecl caller after a __stdcall operation popped them, they start
// twice the first call's bytes less the second's above the first.
TEST(CrashText, ReadsTheConventionFromCallsOfDifferentSizes) {
  constexpr std::uint32_t S = 0x60f000;
  struct Case {
    const char* what;
    std::uint8_t popped;  // 8 and 4 under __stdcall, 0 under __cdecl
    std::uint32_t first, second;
    bool other;
    // How far the stack pointer was off after the first call: positive when both sides removed the
    // arguments, negative when neither did.
    std::int32_t moved;
  };
  const Case cases[] = {
      {"matched, __stdcall, stored", 8, S, S, false, 0},
      {"matched, __stdcall, pushed", 8, S - 8, S - 4, false, 0},
      {"matched, __cdecl, pushed", 0, S - 8, S - 4, false, 0},
      {"__cdecl code, __stdcall stand-in, stored", 8, S, S + 8, true, 8},
      {"__cdecl code, __stdcall stand-in, pushed", 8, S - 8, S + 4, true, 8},
      {"__stdcall code, __cdecl stand-in, stored", 0, S, S - 8, true, -8},
      {"__stdcall code, __cdecl stand-in, pushed", 0, S - 8, S - 12, true, -8},
      {"a helper's call at another depth", 8, S, S - 44, false, 0},
  };
  for (const Case& c : cases) {
    devhost::HostCall calls[2] = {};
    calls[0].op = devhost::Op::GetDateArg;
    calls[0].stack = c.first;
    calls[0].popped = c.popped;
    calls[1].op = devhost::Op::SetStringResult;
    calls[1].stack = c.second;
    // The second call must agree with the first about who pops. SetStringResult has 4 bytes of
    // arguments, so that is its count under __stdcall.
    calls[1].popped = c.popped == 0 ? 0 : 4;
    const devhost::ConventionReading reading = devhost::read_convention(calls, 2, nullptr);
    EXPECT_EQ(c.other, reading.other) << c.what;
    EXPECT_EQ(c.popped != 0, reading.standin_pops) << c.what;
    // The remaining fields describe a mismatch, so they are checked only where one is expected.
    // The helper's row, 44 bytes lower, fits neither pattern and must stay without a verdict.
    if (!c.other) continue;
    EXPECT_EQ(c.moved, reading.moved) << c.what;
    EXPECT_FALSE(reading.at_return) << c.what;
    EXPECT_EQ(devhost::Op::GetDateArg, reading.after) << c.what;
  }
}

}  // namespace
