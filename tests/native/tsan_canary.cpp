// A racy call that ThreadSanitizer must report: proves that the annotations
// of the sanitizer build do not hide races between the chunks of a call.
// Run by `make test-tsan`, which expects the report.
#include <cstdio>

#include "numerics/execution.h"

namespace {
bool never(void*) noexcept { return false; }
}  // namespace

int main() {
  long shared = 0;
  caustix::Execution execution(true, &never, nullptr);
  // Chunks slow enough that every thread of the pool takes some.
  execution.for_each_chunk(2000, 1, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      volatile double work = 0.0;
      for (int k = 0; k < 20000; ++k) work = work + 1.0;
      shared += 1;  // unsynchronised on purpose
    }
  });
  std::printf("%ld\n", shared);
}
