// What the process holds, to see that loading and freeing an extension again
// and again costs nothing: its open handles and its committed private memory.
#pragma once

namespace devhost::win {

struct Footprint {
  unsigned long handles;
  unsigned long private_kib;
};

// Safe beside other Wine processes in the same prefix: it asks about this
// process only.
Footprint footprint();

}  // namespace devhost::win
