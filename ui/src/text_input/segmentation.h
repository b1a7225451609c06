#pragma once
// Unicode segmentation over UTF-8 text, answering in byte offsets: extended
// grapheme clusters and word segments of Unicode Standard Annex #29.
//
// The word segments follow the annex exactly: "foo.bar" is one segment and
// every ideograph is a segment of its own. ICU's default word iterator joins
// runs of ideographs through its dictionary, so the words use a rule set of
// our own written from the annex.

#include <cstddef>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

namespace orvo::text_input {

class Segmenter {
 public:
  Segmenter();
  ~Segmenter();
  Segmenter(const Segmenter&) = delete;
  Segmenter& operator=(const Segmenter&) = delete;

  // Points the iterators at `text`, which must outlive its use here. Cheap
  // when it is the same buffer as before.
  void set_text(std::string_view text);

  // Largest grapheme boundary strictly below `offset` (0 when none).
  std::size_t previous_grapheme(std::size_t offset);
  // Smallest grapheme boundary strictly above `offset` (text length when none).
  std::size_t next_grapheme(std::size_t offset);

  // Word boundaries strictly before / after an offset (0 / length when none).
  std::size_t previous_word_boundary(std::size_t offset);
  std::size_t next_word_boundary(std::size_t offset);
  bool is_word_boundary(std::size_t offset);

  // All segments, for tests: boundaries including 0 and the length.
  std::vector<std::size_t> grapheme_boundaries();
  std::vector<std::size_t> word_boundaries();

  std::string_view text() const { return text_; }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::string_view text_;
};

}  // namespace orvo::text_input
