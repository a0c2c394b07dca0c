// hostkit.h as a C++17 extension uses it: every operation called with the
// types it declares. Compiled, never linked.
#include "hostkit/hostkit.h"
#include "hostkit/hostkit_ops.h"

// Each operation declared again with C linkage, as the header declares it:
// an error unless the header gave them C linkage too.
extern "C" {
#define REDECLARE(name, ordinal, bytes, role, type, count) decltype(name) name;
HOSTKIT_OPERATIONS(REDECLARE)
#undef REDECLARE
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
