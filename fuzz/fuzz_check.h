#pragma once

#include <cstdio>
#include <cstdlib>

// A broken invariant is a finding: name it, then abort so that libFuzzer
// stores the input and reports its stack.
#define FUZZ_REQUIRE(condition)                                                                    \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "%s:%d: invariant broken: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                          \
        }                                                                                          \
    } while (false)
