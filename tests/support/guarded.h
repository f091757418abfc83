// guarded.h - arrays that end flush against an unmapped page, so any read
// or write past their last element faults at once.
#ifndef PAIRGIBBS_TESTS_GUARDED_H
#define PAIRGIBBS_TESTS_GUARDED_H

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace pairgibbs::test {

// n elements of T whose end touches a PROT_NONE page. With n == 0 data()
// points at the guard page itself, so even a read of element 0 faults.
template <class T>
class guarded {
 public:
  explicit guarded(std::size_t n = 0) { allocate(n); }
  explicit guarded(const std::vector<T> &v) {
    allocate(v.size());
    if (!v.empty()) std::memcpy(data_, v.data(), v.size() * sizeof(T));
  }
  guarded(const guarded &o) : guarded(o.vector()) {}
  guarded &operator=(const guarded &o) {
    if (this != &o) {
      release();
      allocate(o.n_);
      if (o.n_) std::memcpy(data_, o.data_, o.n_ * sizeof(T));
    }
    return *this;
  }
  ~guarded() { release(); }

  T *data() { return data_; }
  const T *data() const { return data_; }
  std::size_t size() const { return n_; }
  T &operator[](std::size_t i) { return data_[i]; }
  const T &operator[](std::size_t i) const { return data_[i]; }
  std::vector<T> vector() const { return std::vector<T>(data_, data_ + n_); }
  // Byte-for-byte equality: NaN equals the same NaN, +0 differs from -0.
  bool same_bytes(const guarded &o) const {
    return n_ == o.n_ &&
           (n_ == 0 || std::memcmp(data_, o.data_, n_ * sizeof(T)) == 0);
  }

 private:
  void allocate(std::size_t n) {
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t bytes = n * sizeof(T);
    const std::size_t body = (bytes + page - 1) / page * page;
    map_bytes_ = body + page;
    void *p = mmap(nullptr, map_bytes_, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) std::abort();
    map_ = static_cast<unsigned char *>(p);
    if (mprotect(map_ + body, page, PROT_NONE) != 0) std::abort();
    data_ = reinterpret_cast<T *>(map_ + body - bytes);
    n_ = n;
  }
  void release() {
    if (map_) munmap(map_, map_bytes_);
    map_ = nullptr;
  }

  unsigned char *map_ = nullptr;
  std::size_t map_bytes_ = 0;
  T *data_ = nullptr;
  std::size_t n_ = 0;
};

}  // namespace pairgibbs::test

#endif
