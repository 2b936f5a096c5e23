// The checks of the kernel tests: a failed check prints what it checked, and the test fails at its end.
#pragma once

#include <cstdio>
#include <string>

inline int failures = 0;

inline void check(bool ok, const std::string& what) {
  if (!ok) {
    std::printf("FAILED: %s\n", what.c_str());
    ++failures;
  }
}

inline void check_equal(const std::string& got, const std::string& expected, const std::string& what) {
  check(got == expected, what + ": got '" + got + "', expected '" + expected + "'");
}

// main's return value.
inline int test_result() {
  if (failures == 0) std::printf("all passed\n");
  return failures == 0 ? 0 : 1;
}
