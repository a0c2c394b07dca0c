/*
 * Checks how the processor state before a call is compared with the state after it, and how
 * floating-point settings given as text are parsed. The breach tests start from one state, change
 * some fields of a copy and pass both to breach_lines, which runs machine_breaches and turns each
 * breach into its printed line. Comparing whole lists of lines fixes the wording, the order and
 * the absence of extra breaches together. The last test covers parse_fpu, with the values it
 * accepts and its exact error messages.
 */
#include "devhost/machine.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "devhost/constants.h"
#include "devhost/findings.h"

namespace {

using devhost::MachineState;

// The breaches of a call of `name`, each as the line devhost writes for it,
// without the prefix every violation's line starts with.
std::vector<std::string> breach_lines(const std::string& name, const MachineState& before,
                                      const MachineState& after) {
  std::vector<std::string> lines;
  for (const devhost::MachineBreach& breach : devhost::machine_breaches(before, after)) {
    const std::string line = devhost::finding_text({name, breach});
    // A mismatch is recorded but does not stop the helper, so the next line cuts off the prefix's
    // length whatever the text begins with.
    EXPECT_EQ(0u, line.find(DEVHOST_VIOLATION_PREFIX)) << line;
    lines.push_back(line.substr(std::strlen(DEVHOST_VIOLATION_PREFIX)));
  }
  return lines;
}

// As call_entry hands the machine to a function: canaries in the registers,
// the direction flag clear, the x87 stack empty, exceptions masked.
constexpr MachineState kHandedOver{0xbbbbbbbb, 0x55555555, 0xdddddddd, 0xeeeeeeee, 0x00000202,
                                   0x037f,     0x0000,     0xffff,     0x1f80,     0,
                                   0x0061fe40};

TEST(MachineBreaches, NamesEachBreach) {
  struct Case {
    const char* what;
    // Edits a copy of kHandedOver, so a case names only the fields that the call is supposed to
    // have disturbed.
    std::function<void(MachineState&)> change;
    std::vector<std::string> breaches;
  };
  // The tag word holds two bits for each of the eight x87 registers, and 11 means empty. A
  // register counts as holding a value for any other pair: 0xfffd ends in 01, one value, and
  // 0x0000 has eight. In MXCSR the low six bits are exception flags and are ignored, so 0x1fbf
  // against 0x1f80 is no breach, while 0x1fc0 differs in bit 6 and is. When a control bit did
  // change, the message shows both words in full, flags included.
  const Case cases[] = {
      {"nothing changed", [](MachineState&) {}, {}},
      {"arithmetic flags changed", [](MachineState& s) { s.eflags = 0x000008d7; }, {}},
      {"x87 status word changed", [](MachineState& s) { s.x87_status = 0x3820; }, {}},
      {"MXCSR exception flags set", [](MachineState& s) { s.mxcsr = 0x1fbf; }, {}},
      {"stack popped 4 bytes", [](MachineState& s) { s.stack_shift = 4; },
       {"Fn moved the stack pointer by +4 bytes across its call"}},
      {"stack left 8 bytes pushed", [](MachineState& s) { s.stack_shift = -8; },
       {"Fn moved the stack pointer by -8 bytes across its call"}},
      {"ebx", [](MachineState& s) { s.ebx = 0; },
       {"Fn did not preserve ebx (0xbbbbbbbb before, 0x00000000 after)"}},
      {"esi", [](MachineState& s) { s.esi = 0x12345678; },
       {"Fn did not preserve esi (0x55555555 before, 0x12345678 after)"}},
      {"edi", [](MachineState& s) { s.edi = 0xdddddddc; },
       {"Fn did not preserve edi (0xdddddddd before, 0xdddddddc after)"}},
      {"ebp", [](MachineState& s) { s.ebp = 0x0061fe08; },
       {"Fn did not preserve ebp (0xeeeeeeee before, 0x0061fe08 after)"}},
      {"an exception handler record left on fs:[0]", [](MachineState& s) { s.exception_chain = 0x0061fd80; },
       {"Fn left fs:[0], the head of the thread's exception handler chain, other than it found it"}},
      {"direction flag", [](MachineState& s) { s.eflags |= 0x400; }, {"Fn left the direction flag set"}},
      {"one x87 value, in the top register", [](MachineState& s) { s.x87_tags = 0x3fff; },
       {"Fn left 1 value on the x87 register stack"}},
      {"one x87 value, tagged zero", [](MachineState& s) { s.x87_tags = 0xfffd; },
       {"Fn left 1 value on the x87 register stack"}},
      {"three x87 values, one of them special", [](MachineState& s) { s.x87_tags = 0xf2bf; },
       {"Fn left 3 values on the x87 register stack"}},
      {"a full x87 stack", [](MachineState& s) { s.x87_tags = 0x0000; },
       {"Fn left 8 values on the x87 register stack"}},
      {"x87 precision", [](MachineState& s) { s.x87_control = 0x027f; },
       {"Fn changed the x87 control word from 0x037f to 0x027f"}},
      {"x87 exception unmasked", [](MachineState& s) { s.x87_control = 0x037b; },
       {"Fn changed the x87 control word from 0x037f to 0x037b"}},
      {"flush to zero", [](MachineState& s) { s.mxcsr = 0x9f80; }, {"Fn changed MXCSR from 0x1f80 to 0x9f80"}},
      // Bit 6, right above the six exception flags, is a control bit.
      {"denormals are zero", [](MachineState& s) { s.mxcsr = 0x1fc0; }, {"Fn changed MXCSR from 0x1f80 to 0x1fc0"}},
      {"denormals are zero, every exception flag beside it", [](MachineState& s) { s.mxcsr = 0x1fff; },
       {"Fn changed MXCSR from 0x1f80 to 0x1fff"}},
      {"an x87 exception flag set while masked", [](MachineState& s) { s.x87_status = 0x0084; }, {}},
      {"rounding, with an exception flag beside it", [](MachineState& s) { s.mxcsr = 0x3fa0; },
       {"Fn changed MXCSR from 0x1f80 to 0x3fa0"}},
      {"several at once, in a fixed order",
       [](MachineState& s) {
         // The fields are set in nearly the order of the report: stack pointer, registers,
         // direction flag, x87 stack, x87 control word, MXCSR. The tag word 0x0fff has two pairs
         // of 00 at its top, hence two values.
         s.stack_shift = 4;
         s.ebx = 1;
         s.ebp = 2;
         s.eflags |= 0x400;
         s.x87_tags = 0x0fff;
         s.x87_control = 0x007f;
         s.mxcsr = 0x1f00;
       },
       {"Fn moved the stack pointer by +4 bytes across its call",
        "Fn did not preserve ebx (0xbbbbbbbb before, 0x00000001 after)",
        "Fn did not preserve ebp (0xeeeeeeee before, 0x00000002 after)", "Fn left the direction flag set",
        "Fn left 2 values on the x87 register stack", "Fn changed the x87 control word from 0x037f to 0x007f",
        "Fn changed MXCSR from 0x1f80 to 0x1f00"}},
  };
  for (const Case& c : cases) {
    // Copied afresh for each case, so changes do not pile up.
    MachineState after = kHandedOver;
    c.change(after);
    EXPECT_EQ(c.breaches, breach_lines("Fn", kHandedOver, after)) << c.what;
  }
}

// A register is judged against what the function was handed, whatever that was.
TEST(MachineBreaches, ComparesWithTheStateBefore) {
  MachineState before = kHandedOver;
  before.esi = 7;
  before.x87_control = 0x027f;
  before.mxcsr = 0x9f80;
  // This control word and this MXCSR differ from those in kHandedOver, yet nothing is reported:
  // what counts is that the call left them as they were.
  EXPECT_EQ(std::vector<std::string>{}, breach_lines("OnInit", before, before));
  const std::vector<std::string> breaches{"OnInit did not preserve esi (0x00000007 before, 0x55555555 after)",
                                          "OnInit changed the x87 control word from 0x027f to 0x037f",
                                          "OnInit changed MXCSR from 0x9f80 to 0x1f80"};
  // With the roles turned round, the usual canary 0x55555555 in esi is itself the breach, because
  // the function was handed 7.
  EXPECT_EQ(breaches, breach_lines("OnInit", before, kHandedOver));
}

// Under a host that unmasks x87 exceptions, a flag left set is an exception
// the host's next waiting x87 instruction raises.
TEST(MachineBreaches, NamesAnUnmaskedX87ExceptionLeftPending) {
  MachineState before = kHandedOver;
  // The low six bits mask one exception each, and a set bit means masked. In 0x1372 they are 0x32,
  // which leaves invalid operation, divide by zero and overflow (0x01, 0x04, 0x08) unmasked. The
  // state after the call is copied from this one, so the control word itself never shows up as a
  // breach.
  before.x87_control = 0x1372;
  MachineState after = before;
  after.x87_status = 0x0020;  // precision, masked
  EXPECT_EQ(std::vector<std::string>{}, breach_lines("Fn", before, after));
  // Bit 0x04 is the divide-by-zero flag, which 0x32 does not mask. The same status word is no
  // breach in the table above, where the control word 0x037f masks all six exceptions.
  after.x87_status = 0x0084;  // divide by zero, unmasked
  EXPECT_EQ(std::vector<std::string>{"Fn left an unmasked x87 exception pending (status word 0x0084)"},
            breach_lines("Fn", before, after));
}

TEST(ParseFpu, ReadsPresetsAndRawStatesAndNamesWhatIsWrong) {
  struct Case {
    const char* text;
    std::uint16_t x87;
    std::uint32_t mxcsr;
    // Null marks text that must parse. Otherwise the two numbers before it are unused, and this is
    // the end of the expected message, or the whole message if it starts with an exclamation mark.
    const char* error;
  };
  // Shared start of the message for text of the wrong form, which then quotes the input unchanged,
  // trailing space included.
  const std::string wanted = "is one of default, delphi, direct3d, or x87=0xNNNN,mxcsr=0xNNNN, not ";
  // Preset names must match in case, but the hex prefix and digits may be in either case. The raw
  // form needs both parts, x87 first, each with 0x and at least one digit, and nothing after them.
  // Text of the right form can still be refused for its value: 0x10000 does not fit the 16-bit
  // control word, 0x03ff is 0x037f with the reserved bit 0x80 added, and 0x11f80 sets bit 16 of
  // MXCSR.
  const Case cases[] = {
      {"default", 0x037f, 0x1f80, nullptr},
      {"delphi", 0x1332, 0x1900, nullptr},
      {"direct3d", 0x007f, 0x1f80, nullptr},
      {"x87=0x027f,mxcsr=0x9fc0", 0x027f, 0x9fc0, nullptr},
      {"x87=0X037F,mxcsr=0x1F80", 0x037f, 0x1f80, nullptr},
      {"Delphi", 0, 0, "\"Delphi\""},
      {"x87=0x037f", 0, 0, "\"x87=0x037f\""},
      {"mxcsr=0x1f80,x87=0x037f", 0, 0, "\"mxcsr=0x1f80,x87=0x037f\""},
      {"x87=037f,mxcsr=0x1f80", 0, 0, "\"x87=037f,mxcsr=0x1f80\""},
      {"x87=0x,mxcsr=0x1f80", 0, 0, "\"x87=0x,mxcsr=0x1f80\""},
      {"x87=0x037f,mxcsr=0x1f80 ", 0, 0, "\"x87=0x037f,mxcsr=0x1f80 \""},
      {"x87=0x10000,mxcsr=0x1f80", 0, 0, "!x87=0x10000 sets reserved bits of the x87 control word"},
      {"x87=0x03ff,mxcsr=0x1f80", 0, 0, "!x87=0x03ff sets reserved bits of the x87 control word"},
      {"x87=0x037f,mxcsr=0x11f80", 0, 0, "!mxcsr=0x11f80 sets reserved bits of MXCSR"},
  };
  for (const Case& c : cases) {
    const auto parsed = devhost::parse_fpu(c.text);
    if (c.error == nullptr) {
      // An ASSERT leaves the test at once, so the values below are read only from a successful
      // parse. The cost is that one wrong case hides the cases after it.
      ASSERT_TRUE(parsed) << c.text;
      EXPECT_EQ(c.x87, parsed->x87_control) << c.text;
      EXPECT_EQ(c.mxcsr, parsed->mxcsr) << c.text;
    } else {
      // The exclamation mark is a marker of this table and is not part of the message, so it is
      // skipped.
      const std::string error = c.error[0] == '!' ? std::string(c.error + 1) : wanted + c.error;
      // The error may be read only when there is no value, so this too has to stop the test if it
      // fails.
      ASSERT_FALSE(parsed) << c.text;
      EXPECT_EQ(error, parsed.error()) << c.text;
    }
  }
}

}  // namespace
