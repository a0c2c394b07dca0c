// example.dll in C++: an extension of the host application that needs
// nothing but the SDK. Two functions:
//   String Weekday(Date D)                    "Monday" .. "Sunday"; "" when D is missing
//   Numeric DaysBetween(Date From, Date To)   the days from From to To; 0 when either is missing
// Linked without a run-time and with no entry point, nothing runs a
// constructor of an object at namespace scope, so every such object here is
// constexpr; no exceptions and no RTTI, which need the C++ run-time. Build
// lines for each toolchain are in README.md; example.calls checks it.
#include "hostkit.h"

#ifdef _MSC_VER
// MSVC-ABI compilers reference _fltused from code that uses floating point;
// the C run-time defines it, and this DLL is linked without one.
extern "C" int _fltused = 0;
#endif

namespace {

constexpr uint32_t kSecondsPerDay = 86400;

// 1970-01-01, where the second words start, was a Thursday.
constexpr const char* kWeekdays[] = {"Thursday", "Friday", "Saturday", "Sunday", "Monday", "Tuesday", "Wednesday"};
static_assert(sizeof kWeekdays / sizeof kWeekdays[0] == 7, "a name for every day of the week");

// A Date argument, fetched in declaration order: each fetch takes the next one.
class Date {
 public:
  static Date fetch() {
    Date date;
    GetDateArg(&date.first_, &date.second_);
    return date;
  }
  bool missing() const { return first_ == 0; }
  uint32_t seconds() const { return second_; }

 private:
  uint32_t first_ = 0;   // 0 for a missing date, and nothing else
  uint32_t second_ = 0;  // seconds on a scale shared by all dates
};

}  // namespace

extern "C" {

__declspec(dllexport) int Weekday();
__declspec(dllexport) int DaysBetween();

__declspec(dllexport) int OnInit() {
  // String literals stay valid while the DLL is loaded, as the host keeps the pointers.
  RegisterUserFunction(Weekday, "String Weekday(Date D)");
  return RegisterUserFunction(DaysBetween, "Numeric DaysBetween(Date From, Date To)");
}

__declspec(dllexport) int Weekday() {
  const Date day = Date::fetch();
  if (day.missing()) return SetStringResult("");
  return SetStringResult(kWeekdays[day.seconds() / kSecondsPerDay % 7]);
}

__declspec(dllexport) int DaysBetween() {
  const Date from = Date::fetch();
  const Date to = Date::fetch();
  if (from.missing() || to.missing()) return SetNumericResult(0.0);
  // As doubles, so that an earlier To gives a negative number of days.
  return SetNumericResult((static_cast<double>(to.seconds()) - from.seconds()) / kSecondsPerDay);
}

}  // extern "C"
