// Floors for the call benchmark, built as timefuncs.dll is (no run-time,
// the same flags and hostkit library), beside the fixture's NoOp, FixedText
// and FixedDays:
// - FixedLongText sets a fixed text of 13 characters, as long as
//   FormatasTime's longest, so that the copy of the text is the same on both
//   sides of that comparison;
// - Spin is NoOp and a fixed amount of work in registers alone, 256
//   dependent multiplications: its time over NoOp's is a yardstick of the
//   machine's speed by which two processes' figures can be compared.
#include "hostkit/hostkit.h"

extern "C" {

int FixedLongText() {
  int32_t value = 0;
  GetNumericArg(&value);
  return SetStringResult("-000000:00:00");
}

int Spin() {
  unsigned product = 3;
  asm volatile(
      "movl $256, %%ecx\n"
      "1: imull %0, %0\n"
      "decl %%ecx\n"
      "jnz 1b\n"
      : "+r"(product)
      :
      : "ecx", "cc");
  return SetNumericResult(0.0);
}

int OnInit() {
  RegisterUserFunction(FixedLongText, "String FixedLongText(Numeric V)");
  return RegisterUserFunction(Spin, "Numeric Spin()");
}

}  // extern "C"
