/* An extension that makes clang-cl call every routine of the SDK's
 * msvc_helpers.c: 64-bit division and remainder, signed and unsigned, and
 * memset and memcpy for a large local buffer. package_test.py builds it
 * without a run-time and checks its results against Python's. */
#include "hostkit.h"

__declspec(dllexport) int Divide(void);
__declspec(dllexport) int Remainder(void);
__declspec(dllexport) int UnsignedDivide(void);
__declspec(dllexport) int UnsignedRemainder(void);
__declspec(dllexport) int Buffer(void);

__declspec(dllexport) int OnInit(void) {
  RegisterUserFunction(Divide, "Numeric Divide(Numeric A, Numeric B)");
  RegisterUserFunction(Remainder, "Numeric Remainder(Numeric A, Numeric B)");
  RegisterUserFunction(UnsignedDivide, "Numeric UnsignedDivide(Numeric A, Numeric B)");
  RegisterUserFunction(UnsignedRemainder, "Numeric UnsignedRemainder(Numeric A, Numeric B)");
  return RegisterUserFunction(Buffer, "Numeric Buffer(Numeric At, Numeric Length)");
}

/* A times 1000000007, so that both operands need 64 bits. */
static long long wide(int32_t a) { return (long long)a * 1000000007LL; }

static void operands(long long* a, long long* b) {
  int32_t first = 0;
  int32_t second = 0;
  GetNumericArg(&first);
  GetNumericArg(&second);
  *a = wide(first);
  *b = wide(second) + second;
}

__declspec(dllexport) int Divide(void) {
  long long a, b;
  operands(&a, &b);
  return SetNumericResult((double)(a / b));
}

__declspec(dllexport) int Remainder(void) {
  long long a, b;
  operands(&a, &b);
  return SetNumericResult((double)(a % b));
}

__declspec(dllexport) int UnsignedDivide(void) {
  long long a, b;
  operands(&a, &b);
  return SetNumericResult((double)((unsigned long long)a / (unsigned long long)b));
}

__declspec(dllexport) int UnsignedRemainder(void) {
  long long a, b;
  operands(&a, &b);
  return SetNumericResult((double)((unsigned long long)a % (unsigned long long)b));
}

/* A buffer whose first Length bytes are set to 2 and the byte at At to 1,
 * copied Length bytes long: the copy's bytes add up to 2 * Length, less 1
 * when At < Length (both taken modulo 256). */
__declspec(dllexport) int Buffer(void) {
  int32_t at = 0;
  int32_t length = 0;
  char buffer[256] = {0};
  char copy[256];
  int sum = 0;
  int i;
  GetNumericArg(&at);
  GetNumericArg(&length);
  __builtin_memset(buffer, 2, (unsigned)length & 255);
  buffer[at & 255] = 1;
  __builtin_memcpy(copy, buffer, (unsigned)length & 255);
  for (i = 0; i < (length & 255); ++i) sum += copy[i];
  return SetNumericResult(sum);
}
