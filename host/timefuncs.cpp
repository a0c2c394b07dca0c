#include "host/timefuncs.h"

#include "functions/date_diff.h"
#include "functions/format_time.h"
#include "hostkit/hostkit.h"

extern "C" {

#ifdef _MSC_VER
// The MSVC ABI's compilers reference _fltused from every object that uses
// floating point; its definition is the C run-time's, which this DLL does
// without.
int _fltused = 0;
#endif

int OnInit() {
  RegisterUserFunction(FormatasTime, "String FormatasTime(Numeric V)");
  return RegisterUserFunction(DateDiff, "Numeric DateDiff(Date V1, Date V2)");
}

int FormatasTime() {
  int32_t seconds = 0;
  GetNumericArg(&seconds);
  char text[timefuncs::kTimeTextSize];
  timefuncs::format_time(seconds, text);
  return SetStringResult(text);
}

int DateDiff() {
  // Zeroed word by word: without optimisation clang zeroes `HostDate from{}`
  // with a call of memset, which nothing here provides.
  timefuncs::HostDate from;
  timefuncs::HostDate to;
  from.first = from.second = to.first = to.second = 0;
  GetDateArg(&from.first, &from.second);
  GetDateArg(&to.first, &to.second);
  return SetNumericResult(timefuncs::date_diff(from, to));
}

}  // extern "C"
