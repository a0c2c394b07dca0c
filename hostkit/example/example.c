/* example.dll: an extension of the host application in C, needing nothing
 * but the SDK. Two functions:
 *   String Ordinal(Numeric N)                  "1st", "2nd", "3rd", "4th", "11th", "-21st"
 *   Numeric HoursBetween(Date From, Date To)   the hours from From to To; 0 when either is missing
 * Build lines for each toolchain are in README.md; example.calls checks it. */
#include "hostkit.h"

#ifdef _MSC_VER
/* MSVC-ABI compilers reference _fltused from code that uses floating point;
 * the C run-time defines it, and this DLL is linked without one. */
int _fltused = 0;
#endif

__declspec(dllexport) int Ordinal(void);
__declspec(dllexport) int HoursBetween(void);

__declspec(dllexport) int OnInit(void) {
  /* The declarations are string literals: they stay valid while the DLL is
   * loaded, as the host keeps the pointers. */
  RegisterUserFunction(Ordinal, "String Ordinal(Numeric N)");
  return RegisterUserFunction(HoursBetween, "Numeric HoursBetween(Date From, Date To)");
}

__declspec(dllexport) int Ordinal(void) {
  int32_t n = 0;
  char text[16]; /* "-2147483648th" and its NUL take 14 */
  char digits[10];
  uint32_t magnitude;
  uint32_t last_two;
  const char* suffix = "th";
  int count = 0;
  int at = 0;

  GetNumericArg(&n);
  magnitude = n < 0 ? 0u - (uint32_t)n : (uint32_t)n;
  last_two = magnitude % 100;
  if (last_two < 11 || last_two > 13) {
    if (last_two % 10 == 1) suffix = "st";
    if (last_two % 10 == 2) suffix = "nd";
    if (last_two % 10 == 3) suffix = "rd";
  }
  do {
    digits[count++] = (char)('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (n < 0) text[at++] = '-';
  while (count > 0) text[at++] = digits[--count];
  while (*suffix != '\0') text[at++] = *suffix++;
  text[at] = '\0';
  /* The host copies the text before SetStringResult returns, so a local
   * buffer is enough. */
  return SetStringResult(text);
}

__declspec(dllexport) int HoursBetween(void) {
  uint32_t from_first = 0;
  uint32_t from_second = 0;
  uint32_t to_first = 0;
  uint32_t to_second = 0;

  /* In declaration order: From, then To. */
  GetDateArg(&from_first, &from_second);
  GetDateArg(&to_first, &to_second);
  if (from_first == 0 || to_first == 0) return SetNumericResult(0.0);
  /* Second words count seconds on one scale, so their difference is a
   * duration; as doubles, so an earlier To gives a negative one. */
  return SetNumericResult(((double)to_second - (double)from_second) / 3600.0);
}
