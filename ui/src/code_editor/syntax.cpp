#include "code_editor/syntax.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <string>

namespace orvo::code_editor {

namespace {

// Injections inside injections (html in markdown, scripts in that html...)
// stop here.
constexpr int kMaxInjectionDepth = 4;
// An injected region is parsed while painting: a hostile one must not hold
// the UI thread.
constexpr std::uint64_t kInjectionParseBudgetUs = 20'000;
constexpr std::uint8_t kUnset = 0xFF;

struct QueryCursorDeleter {
  void operator()(TSQueryCursor* c) const { ts_query_cursor_delete(c); }
};
using CursorPtr = std::unique_ptr<TSQueryCursor, QueryCursorDeleter>;

struct Capture {
  std::uint32_t start;
  std::uint32_t end;
  std::uint64_t rank;  // of captures of one node, the lowest wins
  TokenKind kind;
};

std::string_view syntax_node_text(TSNode node, std::string_view text) {
  const std::size_t s = std::min<std::size_t>(ts_node_start_byte(node), text.size());
  const std::size_t e = std::min<std::size_t>(ts_node_end_byte(node), text.size());
  return e > s ? text.substr(s, e - s) : std::string_view{};
}

TSRange range_between(TSPoint sp, std::uint32_t sb, TSPoint ep, std::uint32_t eb) { return TSRange{sp, ep, sb, eb}; }

// The node's range without its named children's (template substitutions,
// nested elements), unless children are included. Anonymous children are
// tokens of the host, like markdown's backticks, that the injected language
// must still see.
void content_ranges(TSNode node, bool include_children, std::vector<TSRange>& out) {
  const std::uint32_t s = ts_node_start_byte(node);
  const std::uint32_t e = ts_node_end_byte(node);
  if (include_children) {
    out.push_back(range_between(ts_node_start_point(node), s, ts_node_end_point(node), e));
    return;
  }
  TSPoint at_point = ts_node_start_point(node);
  std::uint32_t at = s;
  const std::uint32_t n = ts_node_named_child_count(node);
  for (std::uint32_t i = 0; i < n; ++i) {
    const TSNode child = ts_node_named_child(node, i);
    const std::uint32_t cs = ts_node_start_byte(child);
    if (cs > at) out.push_back(range_between(at_point, at, ts_node_start_point(child), cs));
    at = std::max(at, ts_node_end_byte(child));
    at_point = ts_node_end_point(child);
  }
  if (e > at) out.push_back(range_between(at_point, at, ts_node_end_point(node), e));
}

void paint_layer(const Language& language, const TSTree* tree, std::string_view text, std::size_t start,
                 std::size_t end, int depth, std::vector<std::uint8_t>& kinds);

// Runs `query` over the nodes meeting [start, end), calling `on_match` for
// each match. The runtime's cursor steps over every sibling before the
// range, which on a file of 20,000 top-level items costs more than the
// query itself: the query runs on each top-level node meeting the range
// instead (patterns that name the root node itself are lost to that, and
// the packages' highlight queries have none that colour anything).
template <class F>
void for_each_match(const TSQuery* query, const TSTree* tree, std::size_t start, std::size_t end, F&& on_match) {
  CursorPtr cursor(ts_query_cursor_new());
  const TSNode root = ts_tree_root_node(tree);
  const auto s = static_cast<std::uint32_t>(start);
  const auto e = static_cast<std::uint32_t>(end);
  auto run = [&](TSNode node) {
    ts_query_cursor_set_byte_range(cursor.get(), s, e);
    ts_query_cursor_exec(cursor.get(), query, node);
    TSQueryMatch match;
    while (ts_query_cursor_next_match(cursor.get(), &match)) on_match(match);
  };
  constexpr std::uint32_t kWide = 64;
  const std::uint32_t n = ts_node_child_count(root);
  if (n < kWide) {
    run(root);
    return;
  }
  // The first child ending after `start`, by bisection over the ordered children.
  std::uint32_t lo = 0;
  std::uint32_t hi = n;
  while (lo < hi) {
    const std::uint32_t mid = lo + (hi - lo) / 2;
    if (ts_node_end_byte(ts_node_child(root, mid)) <= s) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  for (std::uint32_t i = lo; i < n; ++i) {
    const TSNode child = ts_node_child(root, i);
    if (ts_node_start_byte(child) >= e && i > lo) break;
    run(child);
  }
}

void paint_injections(const Language& language, const TSTree* tree, std::string_view text, std::size_t start,
                      std::size_t end, int depth, std::vector<std::uint8_t>& kinds) {
  const CompiledQuery* inj = language.injections();
  if (!inj || depth >= kMaxInjectionDepth) return;

  struct Injection {
    const Language* language;
    std::vector<TSRange> ranges;
  };
  std::vector<Injection> separate;
  // Combined injections of one pattern form one document.
  std::map<std::pair<std::uint32_t, const Language*>, std::size_t> combined;

  for_each_match(inj->query(), tree, start, end, [&](const TSQueryMatch& match) {
    if (!inj->satisfies(match, text)) return;
    const PatternProperties& props = inj->properties(match.pattern_index);
    std::optional<std::string> name = props.injection_language;
    std::vector<TSNode> content;
    for (std::uint32_t i = 0; i < match.capture_count; ++i) {
      const std::string_view cap = inj->capture_name(match.captures[i].index);
      if (cap == "injection.language") name = std::string(syntax_node_text(match.captures[i].node, text));
      if (cap == "injection.content") content.push_back(match.captures[i].node);
    }
    if (!name || content.empty()) return;
    const Language* target = Language::for_injection(*name);
    if (!target) return;
    std::vector<TSRange> ranges;
    for (TSNode n : content) content_ranges(n, props.include_children, ranges);
    if (ranges.empty()) return;
    if (props.combined) {
      auto key = std::make_pair(match.pattern_index, target);
      auto it = combined.find(key);
      if (it == combined.end()) {
        combined.emplace(key, separate.size());
        separate.push_back({target, std::move(ranges)});
      } else {
        auto& r = separate[it->second].ranges;
        r.insert(r.end(), ranges.begin(), ranges.end());
      }
    } else {
      separate.push_back({target, std::move(ranges)});
    }
  });

  ParserPtr parser(ts_parser_new());
  for (Injection& injection : separate) {
    auto& ranges = injection.ranges;
    std::sort(ranges.begin(), ranges.end(), [](const TSRange& a, const TSRange& b) { return a.start_byte < b.start_byte; });
    // The runtime wants ordered, non-overlapping ranges.
    std::vector<TSRange> clean;
    for (const TSRange& r : ranges) {
      if (r.end_byte <= r.start_byte) continue;
      if (!clean.empty() && r.start_byte < clean.back().end_byte) continue;
      clean.push_back(r);
    }
    if (clean.empty()) continue;
    const std::uint32_t first = clean.front().start_byte;
    const std::uint32_t last = clean.back().end_byte;
    if (last <= start || first >= end) continue;
    if (!ts_parser_set_language(parser.get(), injection.language->ts_language())) continue;
    if (!ts_parser_set_included_ranges(parser.get(), clean.data(), static_cast<std::uint32_t>(clean.size()))) continue;
    ts_parser_set_timeout_micros(parser.get(), kInjectionParseBudgetUs);
    TreePtr sub(ts_parser_parse_string(parser.get(), nullptr, text.data(), static_cast<std::uint32_t>(text.size())));
    ts_parser_reset(parser.get());
    if (!sub) continue;
    std::vector<std::uint8_t> layer(kinds.size(), kUnset);
    paint_layer(*injection.language, sub.get(), text, start, end, depth + 1, layer);
    for (std::size_t i = 0; i < layer.size(); ++i) {
      if (layer[i] != kUnset) kinds[i] = layer[i];
    }
  }
}

void paint_layer(const Language& language, const TSTree* tree, std::string_view text, std::size_t start,
                 std::size_t end, int depth, std::vector<std::uint8_t>& kinds) {
  if (const CompiledQuery* hl = language.highlights()) {
    std::vector<Capture> captures;
    for_each_match(hl->query(), tree, start, end, [&](const TSQueryMatch& match) {
      if (!hl->satisfies(match, text)) return;
      for (std::uint32_t i = 0; i < match.capture_count; ++i) {
        const auto kind = hl->capture_kind(match.captures[i].index);
        if (!kind) continue;
        const TSNode n = match.captures[i].node;
        const std::uint64_t rank = (hl->is_fallback(match.captures[i].index) ? 1ULL << 32 : 0) + match.pattern_index;
        captures.push_back({ts_node_start_byte(n), ts_node_end_byte(n), rank, *kind});
      }
    });
    // Outer nodes first so inner ones paint over them; of captures of one
    // node the earliest pattern wins, so it paints last, except that a bare
    // @variable yields to any other: the packages' queries put
    // "(identifier) @variable" first and refine it below.
    std::sort(captures.begin(), captures.end(), [](const Capture& a, const Capture& b) {
      if (a.start != b.start) return a.start < b.start;
      if (a.end != b.end) return a.end > b.end;
      return a.rank > b.rank;
    });
    for (const Capture& c : captures) {
      const std::size_t s = std::max<std::size_t>(c.start, start);
      const std::size_t e = std::min<std::size_t>(c.end, end);
      for (std::size_t i = s; i < e; ++i) kinds[i - start] = static_cast<std::uint8_t>(c.kind);
    }
  }
  paint_injections(language, tree, text, start, end, depth, kinds);
}

}  // namespace

bool exceeds_nesting_limit(std::string_view text, bool markup) {
  std::size_t brackets = 0;
  std::size_t tags = 0;
  std::size_t line_depth = 0;
  bool line_start = true;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    switch (c) {
      case '(': case '[': case '{':
        ++brackets;
        break;
      case ')': case ']': case '}':
        if (brackets > 0) --brackets;
        break;
      case '<':
        if (!markup) break;
        if (i + 1 < text.size() && text[i + 1] == '/') {
          if (tags > 0) --tags;
        } else if (i + 1 < text.size() && std::isalpha(static_cast<unsigned char>(text[i + 1]))) {
          ++tags;
        }
        break;
      case '>':
        if (markup && i > 0 && text[i - 1] == '/' && tags > 0) --tags;
        break;
      default:
        break;
    }
    if (c == '\n') {
      line_start = true;
      line_depth = 0;
    } else if (line_start && (c == ' ' || c == '\t' || c == '>' || c == '-' || c == '*')) {
      ++line_depth;
    } else {
      line_start = false;
    }
    if (brackets > kMaxNesting || tags > kMaxNesting || line_depth > kMaxNesting) return true;
  }
  return false;
}

TreePtr parse(const Language& language, std::string_view text, const TSTree* old,
              const std::atomic<std::size_t>* cancel, std::uint64_t timeout_us) {
  ParserPtr parser(ts_parser_new());
  if (!ts_parser_set_language(parser.get(), language.ts_language())) return nullptr;
  // The runtime reads the flag as a plain size_t; std::atomic<size_t> has
  // its layout.
  static_assert(sizeof(std::atomic<std::size_t>) == sizeof(std::size_t));
  if (cancel) ts_parser_set_cancellation_flag(parser.get(), reinterpret_cast<const std::size_t*>(cancel));
  ts_parser_set_timeout_micros(parser.get(), timeout_us);
  return TreePtr(ts_parser_parse_string(parser.get(), old, text.data(), static_cast<std::uint32_t>(text.size())));
}

std::vector<HighlightSpan> highlight(const Language& language, const TSTree* tree, std::string_view text,
                                     std::size_t start, std::size_t end) {
  end = std::min(end, text.size());
  if (!tree || start >= end) return {};
  std::vector<std::uint8_t> kinds(end - start, kUnset);
  paint_layer(language, tree, text, start, end, 0, kinds);
  std::vector<HighlightSpan> out;
  std::size_t i = 0;
  while (i < kinds.size()) {
    std::size_t j = i + 1;
    while (j < kinds.size() && kinds[j] == kinds[i]) ++j;
    if (kinds[i] != kUnset && kinds[i] != static_cast<std::uint8_t>(TokenKind::Plain)) {
      out.push_back({start + i, start + j, static_cast<TokenKind>(kinds[i])});
    }
    i = j;
  }
  return out;
}

}  // namespace orvo::code_editor
