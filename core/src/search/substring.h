#pragma once
// Exact substring search over byte buffers, prepared once per needle. On x86
// it tests three of the needle's bytes (first, last and the rarest in names)
// at 32 (or 16) positions per step and compares the whole needle only where
// all agree.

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
  std::size_t rare_ = 0;  // position of the third byte tested per step
  const char* (*impl_)(const SubstringFinder&, const char*, const char*);

  friend struct FinderImpl;
};

}  // namespace orvo::search
