// What the process holds, to see that loading and freeing an extension, or
// calling it, again and again costs nothing: its open handles, its
// committed private memory and what is allocated on its heaps.
#pragma once

#include "devhost/contract.h"

namespace devhost::win {

// Safe beside other Wine processes in the same prefix: it counts this
// process's handles only. Allocates nothing on the heaps, so that taking it
// does not change what it measures; safe while other threads of devhost's
// wait.
Holdings footprint();

}  // namespace devhost::win
