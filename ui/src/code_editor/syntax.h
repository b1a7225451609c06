#pragma once
// A parsed text and its colours. SyntaxTree owns one tree-sitter tree of a
// document; `highlight` runs a language's highlight query over a byte range
// of it, with the injected languages (markdown's inline text, fenced code,
// css and scripts in html, jsdoc in comments) parsed for that range only,
// and gives back the coloured runs. Trees move between threads; a tree is
// used by one thread at a time.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include <tree_sitter/api.h>

#include "code_editor/language.h"

namespace orvo::code_editor {

struct TreeDeleter {
  void operator()(TSTree* t) const { ts_tree_delete(t); }
};
using TreePtr = std::unique_ptr<TSTree, TreeDeleter>;

struct ParserDeleter {
  void operator()(TSParser* p) const { ts_parser_delete(p); }
};
using ParserPtr = std::unique_ptr<TSParser, ParserDeleter>;

struct HighlightSpan {
  std::size_t start = 0;
  std::size_t end = 0;
  TokenKind kind = TokenKind::Plain;
  friend bool operator==(const HighlightSpan&, const HighlightSpan&) = default;
};

// Parses `text` whole (reusing `old`, already edited, when given). nullptr
// when `cancel` became non-zero or `timeout_us` (0: none) ran out.
TreePtr parse(const Language& language, std::string_view text, const TSTree* old = nullptr,
              const std::atomic<std::size_t>* cancel = nullptr, std::uint64_t timeout_us = 0);

// Debian's tree-sitter runtime corrupts its heap on trees nested deeper
// than 65535 levels (200000 "[" in json, a long run of ">" in markdown).
// This estimate of the nesting (brackets, tags, quote markers and
// indentation; tags only in `markup`) is an upper bound for real text;
// above the limit a text stays uncoloured instead of being parsed.
inline constexpr std::size_t kMaxNesting = 30000;
bool exceeds_nesting_limit(std::string_view text, bool markup);

// The coloured runs of [start, end) in document order, Plain runs left out.
// `tree` is `language`'s tree of `text`. Injected layers that take longer
// than a frame's budget to parse stay in their host's colours.
std::vector<HighlightSpan> highlight(const Language& language, const TSTree* tree, std::string_view text,
                                     std::size_t start, std::size_t end);

}  // namespace orvo::code_editor
