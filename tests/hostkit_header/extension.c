/* hostkit.h as a C99 extension uses it: every operation called with the
 * types it declares, so the declarations are checked, not only parsed.
 * Compiled, never linked. */
#include "hostkit/hostkit.h"

int Span(void);

int OnInit(void) { return RegisterUserFunction(Span, "Numeric Span(Date From, Date To, Numeric Scale)"); }

int Span(void) {
  HostkitDate from = {0, 0};
  HostkitDate to = {0, 0};
  int32_t scale = 0;
  GetDateArg(&from.first, &from.second);
  GetDateArg(&to.first, &to.second);
  GetNumericArg(&scale);
  if (from.first == 0 || to.first == 0) return SetNumericResult(0.0);
  return SetNumericResult(((double)to.second - (double)from.second) * scale);
}

int Label(void) { return SetStringResult("label"); }
