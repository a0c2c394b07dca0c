// What the minimal host and its service library share: the words queued
// for the next call, and the last results.
#pragma once

#include <cstddef>
#include <cstdint>

struct MinimalState {
  const std::uint32_t* words;  // each GetNumericArg takes one, each GetDateArg two
  std::size_t next;
  char kind;  // 'n' after SetNumericResult, 't' after SetStringResult
  double number;
  char text[256];
  std::size_t length;
  std::size_t registered;
};

using MinimalStateFunction = MinimalState* (*)();
