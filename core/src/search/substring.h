#pragma once
// Exact substring search over byte buffers, prepared once per needle. On x86
// it tests the needle's first and last byte at 32 (or 16) positions per step
// and compares the rest only where both agree.

#include <string>
#include <string_view>

namespace orvo::search {

class SubstringFinder {
 public:
  explicit SubstringFinder(std::string_view needle);
  // First occurrence of the needle in [begin, end), or nullptr.
  const char* find(const char* begin, const char* end) const;
  std::size_t size() const { return needle_.size(); }

 private:
  std::string needle_;
  const char* (*impl_)(const std::string&, const char*, const char*);
};

}  // namespace orvo::search
