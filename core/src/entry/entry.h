#pragma once
// One listed item of object storage, shared by listings, the index and the
// views. It sits below storage and the index, so both can use it.

#include <cstdint>
#include <optional>
#include <string>

namespace orvo {

struct Entry {
  std::optional<std::int64_t> modified;  // Unix seconds
  std::string name;                      // last component, no trailing "/"
  std::string path;                      // relative to the client's root; folders end in "/"
  std::uint64_t size = 0;
  std::optional<std::string> etag;  // without surrounding quotes
  bool is_dir = false;
};

}  // namespace orvo
