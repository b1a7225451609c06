#pragma once
// A language the editor can colour: a built grammar with its highlight and
// injection queries compiled once, the text predicates of each pattern, and
// the token kind of each highlight capture. Languages live for the whole
// program and are immutable once built, so any thread may use them (each
// with its own query cursor).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tree_sitter/api.h>

namespace re2 {
class RE2;
}

namespace orvo::grammars {
struct Grammar;
}

namespace orvo::code_editor {

// What a highlight capture colours as. Plain keeps the foreground.
enum class TokenKind : std::uint8_t {
  Plain = 0,
  Keyword,
  String,
  Comment,
  Function,
  Type,
  Constant,
  Property,
  Operator,
  Punctuation,
  Tag,
  Variable,
  Text,
};
inline constexpr std::size_t kTokenKindCount = 13;

// By the capture name's first segment ("keyword.conditional" -> Keyword,
// "character.special" -> String); none, spell, embedded and names we do not
// know are Plain.
TokenKind token_kind_for_capture(std::string_view capture);

// The compiled query of one kind with what its patterns need beyond
// tree-sitter: text predicates and the injection properties of #set!.
class CompiledQuery;

class Language {
 public:
  // The editor's languages: "c", "cpp", "rust", "javascript", "typescript",
  // "tsx", "python", "go", "bash", "markdown", "json", "yaml", "toml",
  // "html", "css", "java", "sql". nullptr (plain text) for any other name.
  static const Language* for_editor(std::string_view name);
  // Any built grammar, by its name or else by the first package whose
  // injection regex matches (fences, template tags, script types).
  static const Language* for_injection(std::string_view name);
  // Exactly by the table's name; nullptr when it was not built.
  static const Language* by_name(std::string_view name);

  explicit Language(const grammars::Grammar& grammar);
  ~Language();
  Language(const Language&) = delete;
  Language& operator=(const Language&) = delete;

  std::string_view name() const;
  const TSLanguage* ts_language() const { return ts_language_; }
  const CompiledQuery* highlights() const { return highlights_.get(); }
  const CompiledQuery* injections() const { return injections_.get(); }

 private:
  const grammars::Grammar& grammar_;
  const TSLanguage* ts_language_;
  std::unique_ptr<CompiledQuery> highlights_;
  std::unique_ptr<CompiledQuery> injections_;
};

// Properties #set! gives a pattern (injection.language, injection.combined,
// injection.include-children).
struct PatternProperties {
  std::optional<std::string> injection_language;
  bool combined = false;
  bool include_children = false;
};

class CompiledQuery {
 public:
  // nullptr when the source is empty; a query the runtime cannot compile is
  // an error in a pinned package and is reported in the log, also nullptr.
  static std::unique_ptr<CompiledQuery> compile(const TSLanguage* language, std::string_view source,
                                                std::string_view what);
  ~CompiledQuery();

  const TSQuery* query() const { return query_; }
  // Whether a match's text predicates hold (`text` is the whole document).
  bool satisfies(const TSQueryMatch& match, std::string_view text) const;
  const PatternProperties& properties(std::uint32_t pattern) const { return patterns_[pattern].properties; }
  // Captures whose names start with "_" only feed predicates.
  std::optional<TokenKind> capture_kind(std::uint32_t capture) const { return capture_kinds_[capture]; }
  std::string_view capture_name(std::uint32_t capture) const { return capture_names_[capture]; }
  // A bare "variable": the colour of an identifier nothing else claims.
  bool is_fallback(std::uint32_t capture) const { return capture_names_[capture] == "variable"; }

  // One text predicate, checked against the captured nodes' text.
  struct Predicate {
    enum class Op : std::uint8_t { Eq, Match, AnyOf, Never };
    Op op = Op::Never;
    bool negated = false;
    std::uint32_t capture = 0;
    std::optional<std::uint32_t> other_capture;  // #eq? @a @b
    std::vector<std::string> values;
    std::shared_ptr<const re2::RE2> regex;
  };
  struct Pattern {
    std::vector<Predicate> predicates;
    PatternProperties properties;
  };

 private:
  CompiledQuery() = default;
  TSQuery* query_ = nullptr;
  std::vector<Pattern> patterns_;
  std::vector<std::optional<TokenKind>> capture_kinds_;
  std::vector<std::string> capture_names_;
};

}  // namespace orvo::code_editor
