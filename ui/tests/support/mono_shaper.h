/*
 * Shapes text by arithmetic alone: the constructor notes the byte offset where each UTF-8
 * character starts and where rows wrap, and the queries turn x positions into byte offsets and
 * back by counting characters times the advance. MonoShaper hands out one such immutable line per
 * shape call. Callers speak in bytes, while the arithmetic inside is in characters, with
 * char_index as the bridge between them.
 */
#pragma once
// A shaper with a fixed advance per character and wrapping at any
// character, so layout-dependent rules can be tested without a display.

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "text_input/text_layout.h"

namespace orvo::test {

class MonoLine : public text_input::ShapedLine {
 public:
  MonoLine(std::string_view text, float advance, std::optional<float> wrap) : advance_(advance) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      // Continuation bytes have the form 10xxxxxx and start no character, so "中" adds one entry,
      // not three.
      if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) starts_.push_back(i);
    }
    len_ = text.size();
    // With advance 10, wrap 100 gives 10 characters a row, so 25 characters wrap at 10 and 20. A
    // width below one advance still takes one character, which keeps the loop below moving.
    // Without wrap the count exceeds the text and no boundary is made.
    const std::size_t per_row =
        wrap ? std::max<std::size_t>(1, static_cast<std::size_t>(std::floor(*wrap / advance))) : starts_.size() + 1;
    for (std::size_t c = per_row; c < starts_.size(); c += per_row) wraps_.push_back(starts_[c]);
  }
  std::size_t len() const override { return len_; }
  float width() const override { return advance_ * static_cast<float>(starts_.size()); }
  const std::vector<std::size_t>& wrap_boundaries() const override { return wraps_; }
  // Rounds to the nearest gap between characters: at advance 10, x 22 gives the second gap and x
  // 26 the third. A negative x gives the row's start, and one past the row its end.
  std::size_t index_for_x(std::size_t row, float x) const override {
    const std::size_t first = char_index(row_start(row));
    const std::size_t last = char_index(row_end(row));
    const auto n = static_cast<long>(std::lround(x / advance_));
    const std::size_t c = std::clamp<long>(static_cast<long>(first) + std::max(n, 0L), static_cast<long>(first),
                                           static_cast<long>(last));
    return c < starts_.size() ? starts_[c] : len_;
  }
  // `local` is a byte offset in the whole line, not before the row's start, since the subtraction
  // is unsigned. Past the row's end it counts as the end.
  float x_in_row(std::size_t row, std::size_t local) const override {
    const std::size_t first = char_index(row_start(row));
    const std::size_t c = std::min(char_index(local), char_index(row_end(row)));
    return advance_ * static_cast<float>(c - first);
  }

 private:
  // Characters that start before `byte`.
  std::size_t char_index(std::size_t byte) const {
    // An offset equal to the length gives the character count, which index_for_x maps back to
    // len_.
    return static_cast<std::size_t>(std::lower_bound(starts_.begin(), starts_.end(), byte) - starts_.begin());
  }
  float advance_;
  std::size_t len_ = 0;
  std::vector<std::size_t> starts_;
  std::vector<std::size_t> wraps_;
};

class MonoShaper : public text_input::LineShaper {
 public:
  explicit MonoShaper(float advance = 10) : advance_(advance) {}
  text_input::ShapedLinePtr shape(std::string_view line, std::optional<text_input::ByteRange>,
                                  std::optional<float> wrap) override {
    return std::make_shared<MonoLine>(line, advance_, wrap);
  }

 private:
  float advance_;
};

}  // namespace orvo::test
