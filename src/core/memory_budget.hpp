// How much memory this process can still take: what a reader may be allowed to allocate for sizes a file
// declares. A file can declare any size in a few bytes, and a reader that believes it aborts the process
// (std::bad_alloc) or has it killed.
#pragma once

#include <cstdint>

namespace qp::core {

// The bytes this process could allocate now: the machine's physical memory, and, when an address-space limit
// (RLIMIT_AS) is set, what is left under it beside the address space the process already maps.
std::uint64_t allocatable_bytes();

// a * b, or UINT64_MAX when it does not fit: declared sizes are multiplied without overflowing.
constexpr std::uint64_t saturating_times(std::uint64_t a, std::uint64_t b) {
  std::uint64_t product = 0;
  return __builtin_mul_overflow(a, b, &product) ? UINT64_MAX : product;
}

// a + b, or UINT64_MAX when it does not fit.
constexpr std::uint64_t saturating_plus(std::uint64_t a, std::uint64_t b) {
  std::uint64_t sum = 0;
  return __builtin_add_overflow(a, b, &sum) ? UINT64_MAX : sum;
}

}  // namespace qp::core
