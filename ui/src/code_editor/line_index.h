#pragma once
// Where each line of the editor's text starts, kept in step with every edit
// instead of being found again by scanning the text, so a 10 MiB document
// answers "which line holds this byte" and "where does line n start" at
// once.

#include <cstddef>
#include <string_view>
#include <vector>

#include <tree_sitter/api.h>

namespace orvo::code_editor {

class LineIndex {
 public:
  LineIndex() = default;
  explicit LineIndex(std::string_view text) { reset(text); }

  void reset(std::string_view text);
  // Bytes [start, old_end) of the previous text became [start, new_end) of
  // `text`, the text after the edit.
  void edit(std::string_view text, std::size_t start, std::size_t old_end, std::size_t new_end);

  std::size_t line_count() const { return starts_.size(); }
  std::size_t line_start(std::size_t line) const { return starts_[line]; }
  // The line's end before its newline; `text_size` ends the last line.
  std::size_t line_end(std::size_t line, std::size_t text_size) const {
    return line + 1 < starts_.size() ? starts_[line + 1] - 1 : text_size;
  }
  // The line holding byte `offset` (a newline belongs to the line it ends).
  std::size_t line_of(std::size_t offset) const;
  // Row and byte column, as tree-sitter counts them.
  TSPoint point(std::size_t offset) const;

 private:
  std::vector<std::size_t> starts_{0};
};

}  // namespace orvo::code_editor
