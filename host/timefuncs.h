// The exports of timefuncs.dll. The host calls OnInit once after loading the
// library; it registers, in this order:
//   FormatasTime  "String FormatasTime(Numeric V)"
//   DateDiff      "Numeric DateDiff(Date V1, Date V2)"
// Each returns the result of its last host call.
#pragma once

extern "C" {

int OnInit();
int FormatasTime();
int DateDiff();

}  // extern "C"
