#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace orvo::store {

struct IndexState {
  std::optional<std::int64_t> age;
  std::string state;  // "indexed", "partial" or "missing"
};

}  // namespace orvo::store
