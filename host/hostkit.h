// The five operations of the host's service library HOSTKIT.dll, imported by
// ordinal; hostkit.def holds the ordinals the import library is made from.
//
// Argument operations take no index: within one evaluation, successive calls
// yield the arguments in declaration order. Result operations set the result
// of the evaluation in progress; SetStringResult copies the text before it
// returns.
#pragma once

#include <cstdint>

// The host's library takes its arguments __stdcall, the Windows API
// convention, or __cdecl. The extension calls the operations in the C
// convention either way: on 32-bit Windows these are the shims of
// hostkit_calls.cpp, which call the imports and restore the stack pointer;
// natively, the tests' fake host. A library that defines the operations
// themselves, like devhost's stand-in, sets HOSTKIT_CALL.
#ifndef HOSTKIT_CALL
#define HOSTKIT_CALL
#endif

extern "C" {

// A user function: called once per evaluation, with no arguments.
using UserFunction = int (*)();

// Ordinal 205. Registers `entry` under `declaration`, which must stay valid
// while the extension is loaded.
int HOSTKIT_CALL RegisterUserFunction(UserFunction entry, const char* declaration);

// Ordinal 215. Fills both words of the next Date argument.
int HOSTKIT_CALL GetDateArg(std::uint32_t* first, std::uint32_t* second);

// Ordinal 219. Fills the next Numeric argument, as a whole number.
int HOSTKIT_CALL GetNumericArg(std::int32_t* value);

// Ordinal 228. Sets the Numeric result.
int HOSTKIT_CALL SetNumericResult(double value);

// Ordinal 235. Sets the String result; the host copies `text`.
int HOSTKIT_CALL SetStringResult(const char* text);

}  // extern "C"
