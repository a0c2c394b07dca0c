// The five operations of the host's service library HOSTKIT.dll, imported by
// ordinal; hostkit.def holds the ordinals the import library is made from.
//
// Argument operations take no index: within one evaluation, successive calls
// yield the arguments in declaration order. Result operations set the result
// of the evaluation in progress; SetStringResult copies the text before it
// returns.
#pragma once

#include <cstdint>

// The operations are declared __stdcall, the Windows API convention. Every
// caller keeps a frame pointer and restores the stack pointer from it on
// return, so a service library that uses the C convention works as well.
#ifndef HOSTKIT_CALL
#if defined(_WIN32) && defined(__i386__)
#define HOSTKIT_CALL __stdcall
#else
#define HOSTKIT_CALL
#endif
#endif

#ifndef HOSTKIT_API
#ifdef _WIN32
#define HOSTKIT_API __declspec(dllimport)
#else
#define HOSTKIT_API
#endif
#endif

extern "C" {

// A user function: called once per evaluation, with no arguments.
using UserFunction = int (*)();

// Ordinal 205. Registers `entry` under `declaration`, which must stay valid
// while the extension is loaded.
HOSTKIT_API int HOSTKIT_CALL RegisterUserFunction(UserFunction entry, const char* declaration);

// Ordinal 215. Fills both words of the next Date argument.
HOSTKIT_API int HOSTKIT_CALL GetDateArg(std::uint32_t* first, std::uint32_t* second);

// Ordinal 219. Fills the next Numeric argument, as a whole number.
HOSTKIT_API int HOSTKIT_CALL GetNumericArg(std::int32_t* value);

// Ordinal 228. Sets the Numeric result.
HOSTKIT_API int HOSTKIT_CALL SetNumericResult(double value);

// Ordinal 235. Sets the String result; the host copies `text`.
HOSTKIT_API int HOSTKIT_CALL SetStringResult(const char* text);

}  // extern "C"
