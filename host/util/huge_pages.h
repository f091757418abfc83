// huge_pages.h - large arrays that are about to be filled ask for huge
// pages: for a million screening rows (about 100 MB) the first-touch page
// faults cost more than parsing the file.
#ifndef PAIRGIBBS_HOST_UTIL_HUGE_PAGES_H
#define PAIRGIBBS_HOST_UTIL_HUGE_PAGES_H

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

namespace pairgibbs::host {

// A hint only: pages already touched, or a kernel that says no, change
// nothing but the speed.
inline void advise_huge_pages(const void *p, std::size_t bytes) {
#ifdef MADV_HUGEPAGE
  constexpr std::uintptr_t huge = std::uintptr_t{2} << 20;
  const auto at = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t begin = (at + huge - 1) & ~(huge - 1);
  const std::uintptr_t end = (at + bytes) & ~(huge - 1);
  if (end > begin)
    ::madvise(reinterpret_cast<void *>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)p;
  (void)bytes;
#endif
}

// Empties v and makes room for n elements on huge pages, before any of
// them is touched. (A vector or a string.)
template <class Container>
void reserve_huge(Container &v, std::size_t n) {
  v.clear();
  v.reserve(n);
  advise_huge_pages(v.data(), n * sizeof(typename Container::value_type));
}

// v becomes n copies of value, on huge pages where the kernel grants them.
template <class Container>
void assign_huge(Container &v, std::size_t n,
                 const typename Container::value_type &value) {
  reserve_huge(v, n);
  v.assign(n, value);
}

}  // namespace pairgibbs::host

#endif
