/*
 * Turns grammars into shared Language objects and evaluates the text predicates that tree-sitter
 * stores in a query but leaves to its caller. The lookups for_editor and for_injection narrow or
 * normalise a name and end in by_name, which builds a Language on first request and caches it.
 * Building one compiles its highlight and injection queries into CompiledQuery, where predicates
 * and #set! properties are decoded once per pattern. Painting code then runs the raw query and
 * passes each match to satisfies before using its captures.
 */
#include "code_editor/language.h"

#include <algorithm>
#include <array>
#include <map>
#include <mutex>
#include <span>

#include <re2/re2.h>

#include "grammars/grammars.h"
#include "log/log.h"

namespace orvo::code_editor {

namespace {

// The explicit size must match the entries: a missing one would leave an empty view at the end,
// and for_editor would then accept an empty name. Grammars outside this list are still reachable
// through for_injection.
constexpr std::array<std::string_view, 17> kEditorLanguages = {
    "c",    "cpp",      "rust", "javascript", "typescript", "tsx", "python", "go",   "bash",
    "markdown", "json", "yaml", "toml",       "html",       "css", "java",   "sql",
};

struct KindName {
  std::string_view name;
  TokenKind kind;
};

// Names are compared whole with a capture's first segment, so a new spelling needs its own row;
// without one it falls to Plain.
constexpr KindName kKindNames[] = {
    {"keyword", TokenKind::Keyword},       {"conditional", TokenKind::Keyword},
    {"repeat", TokenKind::Keyword},        {"include", TokenKind::Keyword},
    {"import", TokenKind::Keyword},        {"exception", TokenKind::Keyword},
    {"storageclass", TokenKind::Keyword},  {"string", TokenKind::String},
    {"character", TokenKind::String},      {"escape", TokenKind::String},
    {"comment", TokenKind::Comment},       {"function", TokenKind::Function},
    {"method", TokenKind::Function},       {"constructor", TokenKind::Function},
    {"type", TokenKind::Type},             {"namespace", TokenKind::Type},
    {"module", TokenKind::Type},           {"constant", TokenKind::Constant},
    {"boolean", TokenKind::Constant},      {"number", TokenKind::Constant},
    {"float", TokenKind::Constant},        {"property", TokenKind::Property},
    {"field", TokenKind::Property},        {"attribute", TokenKind::Property},
    {"parameter", TokenKind::Property},    {"label", TokenKind::Property},
    {"operator", TokenKind::Operator},     {"punctuation", TokenKind::Punctuation},
    {"delimiter", TokenKind::Punctuation}, {"tag", TokenKind::Tag},
    {"variable", TokenKind::Variable},     {"text", TokenKind::Text},
};

// Lua patterns as the packages use them are regexes apart from the %
// classes; those are spelled out.
std::string lua_to_re2(std::string_view lua) {
  // Example: "^%u%d+$" becomes "^[A-Z][0-9]+$", and "%." becomes "\.". A lone % at the very end
  // has nothing to escape and is copied as it is.
  std::string out;
  for (std::size_t i = 0; i < lua.size(); ++i) {
    const char c = lua[i];
    if (c != '%' || i + 1 == lua.size()) {
      out += c;
      continue;
    }
    const char k = lua[++i];
    switch (k) {
      case 'a': out += "[A-Za-z]"; break;
      case 'd': out += "[0-9]"; break;
      case 'l': out += "[a-z]"; break;
      case 'u': out += "[A-Z]"; break;
      case 'w': out += "[A-Za-z0-9]"; break;
      case 'x': out += "[0-9A-Fa-f]"; break;
      case 's': out += "\\s"; break;
      case 'p': out += "[[:punct:]]"; break;
      default:
        out += '\\';
        out += k;
    }
  }
  return out;
}

std::string_view node_text(TSNode node, std::string_view text) {
  // Both ends are clamped to the text, so a node reaching past it gives a shorter or empty view
  // instead of making substr throw. The view points into the text and is valid only as long as
  // that is.
  const std::size_t s = std::min<std::size_t>(ts_node_start_byte(node), text.size());
  const std::size_t e = std::min<std::size_t>(ts_node_end_byte(node), text.size());
  return e > s ? text.substr(s, e - s) : std::string_view{};
}

// The view points into memory owned by the query, so whatever must be kept apart from it is copied
// into a std::string.
std::string_view query_string(const TSQuery* q, std::uint32_t id) {
  std::uint32_t len = 0;
  const char* s = ts_query_string_value_for_id(q, id, &len);
  return {s, len};
}

}  // namespace

TokenKind token_kind_for_capture(std::string_view capture) {
  // Without a dot, find returns npos and substr keeps the whole name. "punctuation.bracket" is
  // looked up as "punctuation".
  const std::string_view first = capture.substr(0, capture.find('.'));
  for (const auto& k : kKindNames) {
    if (k.name == first) return k.kind;
  }
  return TokenKind::Plain;
}

std::unique_ptr<CompiledQuery> CompiledQuery::compile(const TSLanguage* language, std::string_view source,
                                                      std::string_view what) {
  // A grammar without such a query is normal, so blank source returns before anything is logged.
  if (source.find_first_not_of(" \t\r\n") == std::string_view::npos) return nullptr;
  std::uint32_t error_offset = 0;
  TSQueryError error = TSQueryErrorNone;
  TSQuery* q = ts_query_new(language, source.data(), static_cast<std::uint32_t>(source.size()), &error_offset, &error);
  if (!q) {
    log::warn("code_editor", "{}: query error {} at byte {}", what, static_cast<int>(error), error_offset);
    return nullptr;
  }
  std::unique_ptr<CompiledQuery> out(new CompiledQuery);
  // Ownership passes here: from now on the destructor deletes the query, whichever way this
  // function is left.
  out->query_ = q;
  const std::uint32_t captures = ts_query_capture_count(q);
  // Both vectors are indexed by tree-sitter's capture id, so each id must push exactly one entry
  // to each, in order.
  for (std::uint32_t i = 0; i < captures; ++i) {
    std::uint32_t len = 0;
    const char* name = ts_query_capture_name_for_id(q, i, &len);
    const std::string_view n(name, len);
    out->capture_names_.emplace_back(n);
    out->capture_kinds_.push_back(n.starts_with('_') ? std::nullopt : std::optional(token_kind_for_capture(n)));
  }
  const std::uint32_t patterns = ts_query_pattern_count(q);
  out->patterns_.resize(patterns);
  for (std::uint32_t p = 0; p < patterns; ++p) {
    std::uint32_t step_count = 0;
    const TSQueryPredicateStep* steps = ts_query_predicates_for_pattern(q, p, &step_count);
    Pattern& pattern = out->patterns_[p];
    std::uint32_t i = 0;
    // Predicates arrive as one flat run of steps, each closed by a Done step. (#eq? @a "x") is
    // String, Capture, String, Done: i is 0, j stops at 3, args holds three steps and the next
    // predicate starts at 4.
    while (i < step_count) {
      std::uint32_t j = i;
      while (j < step_count && steps[j].type != TSQueryPredicateStepTypeDone) ++j;
      const std::span<const TSQueryPredicateStep> args(steps + i, j - i);
      i = j + 1;
      if (args.empty() || args[0].type != TSQueryPredicateStepTypeString) continue;
      const std::string_view op = query_string(q, args[0].value_id);
      if (op.ends_with('!')) {
        if (op == "set!" && args.size() >= 2 && args[1].type == TSQueryPredicateStepTypeString) {
          const std::string_view key = query_string(q, args[1].value_id);
          std::optional<std::string_view> value;
          if (args.size() >= 3 && args[2].type == TSQueryPredicateStepTypeString) value = query_string(q, args[2].value_id);
          // The language needs a value, while the two flags below count as set by the key alone.
          if (key == "injection.language" && value) pattern.properties.injection_language = std::string(*value);
          if (key == "injection.combined") pattern.properties.combined = true;
          if (key == "injection.include-children") pattern.properties.include_children = true;
        }
        continue;  // other directives change nothing we draw
      }
      Predicate pred;
      const bool has_capture = args.size() >= 2 && args[1].type == TSQueryPredicateStepTypeCapture;
      if (has_capture) pred.capture = args[1].value_id;
      std::vector<std::string> strings;
      for (std::size_t k = 2; k < args.size(); ++k) {
        if (args[k].type == TSQueryPredicateStepTypeString) strings.emplace_back(query_string(q, args[k].value_id));
        // Only the argument right after the first capture can be the other side of a comparison.
        if (args[k].type == TSQueryPredicateStepTypeCapture && k == 2) pred.other_capture = args[k].value_id;
      }
      pred.negated = op.starts_with("not-");
      // "not-eq?" sets negated and leaves "eq?" as the base, so both forms share the branches
      // below.
      const std::string_view base = pred.negated ? op.substr(4) : op;
      // An operator or argument shape that no branch takes becomes Never, which makes satisfies
      // reject each match of the pattern. Dropping the predicate instead would let the pattern
      // colour text its author meant to exclude.
      if (!has_capture) {
        pred.op = Predicate::Op::Never;
      } else if (base == "eq?" && (pred.other_capture || strings.size() == 1)) {
        pred.op = Predicate::Op::Eq;
        pred.values = std::move(strings);
      } else if ((base == "match?" || base == "lua-match?") && strings.size() == 1) {
        const std::string pattern_text = base == "lua-match?" ? lua_to_re2(strings[0]) : strings[0];
        auto re = std::make_shared<re2::RE2>(pattern_text, re2::RE2::Quiet);
        // A pattern RE2 cannot compile also becomes Never, so satisfies runs only regexes that
        // compiled.
        pred.op = re->ok() ? Predicate::Op::Match : Predicate::Op::Never;
        pred.regex = std::move(re);
      } else if (base == "any-of?" && !pred.negated) {
        pred.op = Predicate::Op::AnyOf;
        pred.values = std::move(strings);
      } else {
        pred.op = Predicate::Op::Never;
      }
      pattern.predicates.push_back(std::move(pred));
    }
  }
  return out;
}

CompiledQuery::~CompiledQuery() {
  if (query_) ts_query_delete(query_);
}

// The match must come from this query, since its pattern index selects the predicates. All
// predicates have to hold, and one whose capture is absent from the match has no node to fail on
// and passes.
bool CompiledQuery::satisfies(const TSQueryMatch& match, std::string_view text) const {
  const auto captures = std::span(match.captures, match.capture_count);
  for (const Predicate& pred : patterns_[match.pattern_index].predicates) {
    // Checked before negation comes into play, so a negated Never still rejects.
    if (pred.op == Predicate::Op::Never) return false;
    // A quantified capture holds when each of its nodes does.
    for (const TSQueryCapture& c : captures) {
      if (c.index != pred.capture) continue;
      const std::string_view t = node_text(c.node, text);
      bool holds = false;
      switch (pred.op) {
        case Predicate::Op::Eq:
          if (pred.other_capture) {
            holds = false;
            for (const TSQueryCapture& o : captures) {
              // One node of the other capture with equal text is enough. If that capture is
              // absent, #eq? fails and #not-eq? passes.
              if (o.index == *pred.other_capture && node_text(o.node, text) == t) holds = true;
            }
          } else {
            // compile guarantees exactly one value when there is no other capture.
            holds = t == pred.values[0];
          }
          break;
        case Predicate::Op::Match:
          // The search is unanchored: "[A-Z]" accepts "fooBar", while "^[A-Z]" does not.
          holds = re2::RE2::PartialMatch(re2::StringPiece(t.data(), t.size()), *pred.regex);
          break;
        case Predicate::Op::AnyOf:
          holds = std::find(pred.values.begin(), pred.values.end(), t) != pred.values.end();
          break;
        case Predicate::Op::Never:
          break;
      }
      // For #not-eq? against "self", a node reading "self" gives holds true and negated true, so
      // the match is rejected; any other text passes.
      if (holds == pred.negated) return false;
    }
  }
  return true;
}

// Keeps a reference to the grammar, which must outlive this object. Either query may end up null,
// and callers test for that.
Language::Language(const grammars::Grammar& grammar)
    : grammar_(grammar), ts_language_(grammar.language()) {
  highlights_ = CompiledQuery::compile(ts_language_, grammar.highlights, std::string(grammar.name) + " highlights");
  injections_ = CompiledQuery::compile(ts_language_, grammar.injections, std::string(grammar.name) + " injections");
}

Language::~Language() = default;

std::string_view Language::name() const { return grammar_.name; }

const Language* Language::by_name(std::string_view name) {
  static std::mutex mutex;
  static std::map<std::string, std::unique_ptr<Language>, std::less<>> built;
  const grammars::Grammar* g = grammars::find(name);
  if (!g) return nullptr;
  // Held while a Language is built, so two threads asking for the same name compile it once; the
  // second waits and finds it. Entries are never erased and sit behind unique_ptr, so the returned
  // pointer stays valid as the map grows.
  const std::scoped_lock lock(mutex);
  auto it = built.find(name);
  if (it == built.end()) it = built.emplace(std::string(name), std::make_unique<Language>(*g)).first;
  return it->second.get();
}

const Language* Language::for_editor(std::string_view name) {
  if (std::find(kEditorLanguages.begin(), kEditorLanguages.end(), name) == kEditorLanguages.end()) return nullptr;
  return by_name(name);
}

const Language* Language::for_injection(std::string_view name) {
  if (name.empty()) return nullptr;
  std::string lower(name);
  // The table lookup uses underscores: "Foo-Bar" is tried as "foo_bar". The regexes further down
  // get "foo-bar", with its dash kept. The unsigned char parameter matters because std::tolower is
  // undefined for negative values.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) {
    return c == '-' ? '_' : static_cast<char>(std::tolower(c));
  });
  if (const Language* l = by_name(lower)) return l;
  std::string original(name);
  std::transform(original.begin(), original.end(), original.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // Compiled once, on the first name that the table lookup misses; initialising a function-local
  // static is thread-safe.
  static const auto regexes = [] {
    std::vector<std::pair<std::string_view, std::unique_ptr<re2::RE2>>> out;
    for (const grammars::Grammar& g : grammars::all()) {
      if (g.injection_regex.empty()) continue;
      out.emplace_back(g.name, std::make_unique<re2::RE2>(
                                   re2::StringPiece(g.injection_regex.data(), g.injection_regex.size()), re2::RE2::Quiet));
    }
    return out;
  }();
  // Table order decides when several regexes match, and a regex that failed to compile is passed
  // over.
  for (const auto& [grammar, re] : regexes) {
    if (re->ok() && re2::RE2::PartialMatch(original, *re)) return by_name(grammar);
  }
  return nullptr;
}

}  // namespace orvo::code_editor
