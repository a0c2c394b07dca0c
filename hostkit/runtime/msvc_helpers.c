/* msvc_helpers.c: the few routines an MSVC-ABI compiler calls on its own,
 * for an extension linked without the MSVC run-time (clang-cl with /Zl,
 * lld-link with /nodefaultlib /noentry). Add this file to the build of such
 * an extension when the link names one of them as an undefined symbol:
 *   _memset, _memcpy     zeroing or copying a large local (a 256-byte buffer
 *                        = {0}), or __builtin_memset/__builtin_memcpy
 *   __alldiv, __aulldiv  64-bit signed and unsigned division
 *   __allrem, __aullrem  64-bit signed and unsigned remainder
 *   __fltused            any floating point; where the extension defines
 *                        _fltused itself, as the SDK's examples do, leave
 *                        it out here with /DHOSTKIT_HAVE_FLTUSED
 * clang-cl multiplies and shifts 64-bit integers inline, so __allmul,
 * __allshl and __allshr are not called. A division by zero raises the
 * processor's divide error (exception 0xc0000094), as a 32-bit one does.
 * Compile it as the extension, with /GS- /Zl. */
#include <stddef.h>

#ifndef HOSTKIT_HAVE_FLTUSED
int _fltused = 0;
#endif

/* The compiler may turn a loop into a call of memset or memcpy; in these
 * two functions it does not, as they are what such a call reaches. */
void* memset(void* destination, int value, size_t size) {
  unsigned char* to = (unsigned char*)destination;
  while (size-- != 0) *to++ = (unsigned char)value;
  return destination;
}

void* memcpy(void* destination, const void* source, size_t size) {
  unsigned char* to = (unsigned char*)destination;
  const unsigned char* from = (const unsigned char*)source;
  while (size-- != 0) *to++ = *from++;
  return destination;
}

/* Long division one bit at a time: only shifts, compares and subtractions,
 * which the compiler makes inline. */
static unsigned long long divide(unsigned long long dividend, unsigned long long divisor,
                                 unsigned long long* remainder) {
  unsigned long long quotient = 0;
  unsigned long long left = 0;
  int bit;
  if (divisor == 0) {
    /* The divide error. All volatile, so that the compiler makes the
     * division itself rather than reason about it. */
    volatile unsigned one = 1;
    volatile unsigned zero = 0;
    volatile unsigned never = one / zero;
    (void)never;
  }
  for (bit = 63; bit >= 0; --bit) {
    left = left << 1 | (dividend >> bit & 1);
    if (left >= divisor) {
      left -= divisor;
      quotient |= 1ull << bit;
    }
  }
  *remainder = left;
  return quotient;
}

static unsigned long long magnitude(long long value) {
  return value < 0 ? 0ull - (unsigned long long)value : (unsigned long long)value;
}

/* The helpers take both operands on the stack, remove them, and return in
 * edx:eax: __stdcall's convention, under the run-time's undecorated names. */
unsigned long long __stdcall hostkit_aulldiv(unsigned long long a, unsigned long long b) {
  unsigned long long rest;
  return divide(a, b, &rest);
}

unsigned long long __stdcall hostkit_aullrem(unsigned long long a, unsigned long long b) {
  unsigned long long rest;
  divide(a, b, &rest);
  return rest;
}

long long __stdcall hostkit_alldiv(long long a, long long b) {
  unsigned long long rest;
  const unsigned long long quotient = divide(magnitude(a), magnitude(b), &rest);
  return (long long)((a < 0) != (b < 0) ? 0ull - quotient : quotient);
}

long long __stdcall hostkit_allrem(long long a, long long b) {
  unsigned long long rest;
  divide(magnitude(a), magnitude(b), &rest);
  return (long long)(a < 0 ? 0ull - rest : rest);
}

#pragma comment(linker, "/alternatename:__aulldiv=_hostkit_aulldiv@16")
#pragma comment(linker, "/alternatename:__aullrem=_hostkit_aullrem@16")
#pragma comment(linker, "/alternatename:__alldiv=_hostkit_alldiv@16")
#pragma comment(linker, "/alternatename:__allrem=_hostkit_allrem@16")
