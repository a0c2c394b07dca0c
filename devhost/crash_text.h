// The lines of devhost's crash report, free of Windows so they are tested
// natively. They are written into a caller's buffer without allocating: a
// report is made while the extension may have left the heap locked or broken.
#pragma once

#include <cstddef>
#include <cstdint>

namespace devhost {

// The name of a system exception code, "access violation" for 0xc0000005,
// or nullptr when the code is not one.
const char* exception_name(std::uint32_t code);

// Whether a status is an exception: a system one, or one a program raised
// (codes with the customer bit set). The loader fails a load with the code
// of an exception that escaped a DllMain, and with other statuses otherwise.
bool is_exception(std::uint32_t code);

// Write "contract violation: WHAT crashed with exception 0xc0000005 (access
// violation)\n" and "contract violation: WHAT called ExitProcess\n" into
// `line`, cut to `size` bytes (at least 2) but always ending with a newline,
// and return their length; no terminating zero is written. A null `what`
// stands for code outside any extension call.
std::size_t crash_line(char* line, std::size_t size, const char* what, std::uint32_t code);
std::size_t exit_line(char* line, std::size_t size, const char* what);

}  // namespace devhost
