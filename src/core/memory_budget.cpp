/*
 * Estimates how many bytes the process may still allocate. It starts from physical memory, read
 * with sysconf, and, under an RLIMIT_AS cap, lowers that to the room left after the mapped address
 * space read from /proc/self/statm.
 */
#include "core/memory_budget.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

namespace qp::core {

namespace {

std::uint64_t physical_bytes() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page = sysconf(_SC_PAGESIZE);
  // An unknown page count or page size gives no bound, so only an address-space limit can lower
  // the result.
  if (pages <= 0 || page <= 0) return UINT64_MAX;
  return saturating_times(static_cast<std::uint64_t>(pages), static_cast<std::uint64_t>(page));
}

// The address space the process maps now (the first field of /proc/self/statm, in pages); 0 when unknown.
std::uint64_t mapped_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::uint64_t pages = 0;
  if (!(statm >> pages)) return 0;
  return saturating_times(pages, static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE)));
}

}  // namespace

std::uint64_t allocatable_bytes() {
  std::uint64_t bytes = physical_bytes();
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    const std::uint64_t cap = limit.rlim_cur;
    const std::uint64_t used = mapped_bytes();
    // When the process already maps more than the cap, the result is 0 rather than a
    // wrapped-around difference.
    bytes = std::min(bytes, cap > used ? cap - used : 0);
  }
  return bytes;
}

}  // namespace qp::core
