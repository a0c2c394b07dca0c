// Counts heap allocations made anywhere in the test binary: every
// operator new, and under AddressSanitizer every malloc as well.
#pragma once

#include <cstddef>

namespace heap_counter {

std::size_t allocations();

}  // namespace heap_counter
