#pragma once
// What a fuzz target asserts about a parser's result. Unlike assert() it stays on in Release
// builds; a failed check aborts, which afl-fuzz records as a crash and the replay test as a
// failure.
#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(cond)                                                                   \
  do {                                                                                     \
    if (!(cond)) {                                                                         \
      std::fprintf(stderr, "%s:%d: fuzz check failed: %s\n", __FILE__, __LINE__, #cond);  \
      std::abort();                                                                        \
    }                                                                                      \
  } while (0)
