/*
 * Keeps a sorted list of line start offsets, beginning with 0, and answers lookups by binary
 * search. A reset scans the whole text, while an edit scans only the new bytes and shifts the
 * starts behind them.
 */
#include "code_editor/line_index.h"

#include <algorithm>
#include <cstring>

namespace orvo::code_editor {

namespace {

void push_newlines(std::string_view text, std::size_t from, std::size_t to, std::vector<std::size_t>& out) {
  while (from < to) {
    const void* nl = std::memchr(text.data() + from, '\n', to - from);
    if (!nl) break;
    const auto pos = static_cast<std::size_t>(static_cast<const char*>(nl) - text.data());
    out.push_back(pos + 1);
    from = pos + 1;
  }
}

}  // namespace

void LineIndex::reset(std::string_view text) {
  starts_.clear();
  starts_.push_back(0);
  push_newlines(text, 0, text.size(), starts_);
}

// With starts 0, 3, 6, replacing the newline in [2, 3) by two newlines gives new_end 4: the old 3
// goes, 3 and 4 are inserted, and 6 shifts to 7.
void LineIndex::edit(std::string_view text, std::size_t start, std::size_t old_end, std::size_t new_end) {
  // Line starts in (start, old_end] came from removed newlines.
  auto first = std::upper_bound(starts_.begin(), starts_.end(), start);
  auto last = std::upper_bound(first, starts_.end(), old_end);
  std::vector<std::size_t> inserted;
  push_newlines(text, start, new_end, inserted);
  const auto shift = static_cast<std::ptrdiff_t>(new_end) - static_cast<std::ptrdiff_t>(old_end);
  // Must run before erase and insert, which invalidate last.
  for (auto it = last; it != starts_.end(); ++it) *it = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(*it) + shift);
  const auto at = starts_.erase(first, last);
  starts_.insert(at, inserted.begin(), inserted.end());
}

std::size_t LineIndex::line_of(std::size_t offset) const {
  // Start 0 is never removed, so the subtraction cannot wrap.
  return static_cast<std::size_t>(std::upper_bound(starts_.begin(), starts_.end(), offset) - starts_.begin()) - 1;
}

TSPoint LineIndex::point(std::size_t offset) const {
  const std::size_t line = line_of(offset);
  return TSPoint{static_cast<std::uint32_t>(line), static_cast<std::uint32_t>(offset - starts_[line])};
}

}  // namespace orvo::code_editor
