#pragma once
// Counts the heap allocations of a stretch of a benchmark by interposing
// malloc (operator new ends there too, and so does Qt's own container
// memory). Include it from one source file of a program only: it defines
// malloc, calloc, realloc and free.

#include <atomic>
#include <cstddef>

extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void __libc_free(void*);
}

namespace alloc_count {
// Set while the stretch runs; allocations counts what it allocated.
inline std::atomic<bool> counting{false};
inline std::atomic<long> allocations{0};
inline void Count() {
  if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace alloc_count

extern "C" {
void* malloc(std::size_t n) {
  alloc_count::Count();
  return __libc_malloc(n);
}
void* calloc(std::size_t n, std::size_t size) {
  alloc_count::Count();
  return __libc_calloc(n, size);
}
void* realloc(void* p, std::size_t n) {
  alloc_count::Count();
  return __libc_realloc(p, n);
}
void free(void* p) { __libc_free(p); }
}
