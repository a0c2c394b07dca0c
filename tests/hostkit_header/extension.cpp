// hostkit.h as a C++17 extension uses it: every operation called with the
// types it declares. Compiled, never linked.
#include "hostkit/hostkit.h"

// Declared again with C linkage: an error unless the header gave them C
// linkage too.
extern "C" {
int RegisterUserFunction(HostkitUserFunction entry, const char* declaration);
int GetDateArg(uint32_t* first, uint32_t* second);
int GetNumericArg(int32_t* value);
int SetNumericResult(double value);
int SetStringResult(const char* text);
int Span();
}

extern "C" int OnInit() { return RegisterUserFunction(Span, "Numeric Span(Date From, Date To, Numeric Scale)"); }

extern "C" int Span() {
  HostkitDate from{};
  HostkitDate to{};
  int32_t scale = 0;
  GetDateArg(&from.first, &from.second);
  GetDateArg(&to.first, &to.second);
  GetNumericArg(&scale);
  if (from.first == 0 || to.first == 0) return SetNumericResult(0.0);
  return SetNumericResult((static_cast<double>(to.second) - from.second) * scale);
}

extern "C" int Label() { return SetStringResult("label"); }
