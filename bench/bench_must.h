#pragma once
// A benchmark's set-up cannot go on after a failure: print it and stop.

#include <cstdio>
#include <cstdlib>
#include <type_traits>
#include <utility>

#include "error/error.h"

namespace orvo::bench {

template <class T>
T must(Result<T> r) {
  if (!r) {
    std::fprintf(stderr, "%s\n", r.error().full().c_str());
    std::abort();
  }
  if constexpr (!std::is_void_v<T>) return std::move(*r);
}

}  // namespace orvo::bench
