/* hostkit.h: what an extension DLL for the host application needs to talk to
 * the host's service library, HOSTKIT.dll. C99 or C++.
 *
 * An extension is a 32-bit Windows DLL that exports, by name (with
 * __declspec(dllexport) or a .def file), two kinds of function:
 *
 *   int OnInit(void);    the host calls it once after loading the DLL (a
 *                        host may call it again, and then it registers
 *                        everything again); it registers the extension's
 *                        functions with RegisterUserFunction, one call per
 *                        function, and does nothing else
 *   int Name(void);      a user function, one per registration, exported
 *                        under the name its declaration gives it; the host
 *                        calls it once for every evaluation of that function
 *
 * Neither takes arguments, and the host examines neither's return value:
 * returning the result of the last host call is customary. No operation's
 * result means anything an extension may rely on either.
 *
 * A user function, on each call:
 *   1. fetches each declared argument, in declaration order, with the
 *      operation for its type: GetNumericArg for Numeric, GetDateArg for Date
 *      (no operation fetches a String); the first GetDateArg of
 *      "Numeric Span(Date From, Date To)" gives From, the second To;
 *   2. computes its value;
 *   3. sets the result exactly once, as its last host call, with the
 *      operation for the declared result type: SetStringResult for String,
 *      SetNumericResult for Numeric (no operation sets a Date);
 *   4. returns.
 * RegisterUserFunction belongs in OnInit only; the other four in a user
 * function's evaluation only. The host keeps track of which evaluation is in
 * progress: no operation takes a call handle or an argument index.
 *
 * Linking libhostkit.a (MinGW) or hostkit.lib (MSVC ABI) gives the five
 * operations: each is a small shim that calls the import of the same name,
 * by ordinal, and then puts the stack pointer back. So the extension works
 * whether the host's library uses the __stdcall or the __cdecl convention,
 * and calls them here in the C convention.
 */
#ifndef HOSTKIT_H
#define HOSTKIT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A user function: no arguments; its return value is not examined. */
typedef int (*HostkitUserFunction)(void);

/* A Date value as the host holds it. `first` is 0 for a missing date and
 * means nothing else. `second` counts seconds on a scale shared by all dates,
 * so the difference of two second words is a duration in seconds. devhost's
 * stand-in counts from 1970-01-01T00:00:00 UTC, so it reaches dates up to
 * 2106-02-07T06:28:15, unless devhost's --date-epoch starts it elsewhere. */
typedef struct HostkitDate {
  uint32_t first;
  uint32_t second;
} HostkitDate;

/* Registers `entry`, a user function, as the function that `declaration`
 * describes: the entry first, the declaration second. Call it from OnInit
 * only. `declaration` must stay valid, unchanged, while the DLL is loaded:
 * the host keeps the pointer. Its form, byte for byte:
 *
 *   RESULT NAME(TYPE ARG, TYPE ARG)      e.g. "Numeric DateDiff(Date V1, Date V2)"
 *
 * the result type, one space, the name (the export of `entry`), "(", each
 * argument as its type, one space and its name, ", " between two arguments,
 * ")" and nothing after it. The types are String, Numeric and Date. */
int RegisterUserFunction(HostkitUserFunction entry, const char* declaration);

/* Fills both words (see HostkitDate) of the evaluation's next Date argument. */
int GetDateArg(uint32_t* first, uint32_t* second);

/* Fills the evaluation's next Numeric argument, as a whole number. */
int GetNumericArg(int32_t* value);

/* Sets the evaluation's Numeric result, a 64-bit IEEE 754 value. */
int SetNumericResult(double value);

/* Sets the evaluation's String result, NUL-terminated 8-bit text. The host
 * copies it before returning, so it may live in the caller's local buffer. */
int SetStringResult(const char* text);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* HOSTKIT_H */
