// Highlighting with the built grammars: a capture per language, injected
// languages, the predicates, and incremental re-parses that colour exactly
// as a fresh parse does.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "code_editor/language.h"
#include "code_editor/syntax.h"
#include "grammars/grammars.h"

namespace orvo::code_editor {
namespace {

// Parses from scratch and colours the whole text. The expectation is not fatal, so a failed parse
// is recorded and the highlighting is still called.
std::vector<HighlightSpan> spans_of(const Language& lang, const std::string& text) {
  TreePtr tree = parse(lang, text);
  EXPECT_TRUE(tree);
  return highlight(lang, tree.get(), text, 0, text.size());
}

// Spans are half-open byte ranges: one from 0 to 2 covers bytes 0 and 1 but not 2. A byte outside
// all spans counts as Plain, which is how the tables can expect uncoloured text.
TokenKind kind_at(const std::vector<HighlightSpan>& spans, std::size_t at) {
  for (const auto& s : spans) {
    if (s.start <= at && at < s.end) return s.kind;
  }
  return TokenKind::Plain;
}

// Because the first occurrence decides, a needle must not appear earlier in the text by accident.
// In "see `code` here" the needle "code`" points at the c, past the opening backtick.
struct Snippet {
  const char* language;
  std::string text;
  const char* needle;  // its first byte is checked (the first occurrence)
  TokenKind expected;
};

// Declared ahead because check_snippets uses it before its definition.
const char* kind_name(TokenKind k);

// The fatal assertions return from this function, so an unknown language or a needle that is not
// found also skips the rows after it. A wrong colour does not stop the loop. The trace names the
// row that failed.
void check_snippets(const std::vector<Snippet>& table) {
  for (const Snippet& s : table) {
    SCOPED_TRACE(std::string(s.language) + ": " + s.text);
    const Language* lang = Language::by_name(s.language);
    ASSERT_TRUE(lang);
    ASSERT_TRUE(lang->highlights());
    const std::size_t at = s.text.find(s.needle);
    ASSERT_NE(at, std::string::npos);
    // Compared by name, so that a failure prints words such as "keyword" instead of enum values.
    EXPECT_STREQ(kind_name(kind_at(spans_of(*lang, s.text), at)), kind_name(s.expected));
  }
}

// Indexed by the enum's value, so the names must stand in the order of TokenKind with one entry
// for each kind. A kind added to the enum needs its name at the same place here.
const char* kind_name(TokenKind k) {
  static const char* names[] = {"plain",    "keyword",  "string",      "comment", "function",
                                "type",     "constant", "property",    "operator", "punctuation",
                                "tag",      "variable", "text"};
  return names[static_cast<int>(k)];
}

TEST(CodeEditorSyntax, EveryBuiltLanguageColoursASnippet) {
  const std::vector<Snippet> table = {
      {"bash", "echo \"hi\"\n", "\"hi\"", TokenKind::String},
      {"c", "int main(void) { return 0; }\n", "return", TokenKind::Keyword},
      {"c_sharp", "class A { string s = \"x\"; }\n", "class", TokenKind::Keyword},
      {"cpp", "namespace n { auto f() { return nullptr; } }\n", "namespace", TokenKind::Keyword},
      {"css", "a { color: red; }\n", "color", TokenKind::Property},
      {"elixir", "defmodule M do\n  # note\nend\n", "# note", TokenKind::Comment},
      {"embedded_template", "<% if x %>y<% end %>\n", "<%", TokenKind::Keyword},
      {"go", "package main\nfunc f() {}\n", "func", TokenKind::Keyword},
      {"html", "<p class=\"a\">x</p>\n", "p", TokenKind::Tag},
      {"java", "class A { int x = 1; }\n", "1", TokenKind::Constant},
      {"javascript", "const s = 'x';\n", "'x'", TokenKind::String},
      {"jsdoc", "@param {string} name\n", "@param", TokenKind::Keyword},
      {"json", "{\"a\": true}\n", "true", TokenKind::Constant},
      {"make", "all:\n\techo hi\n", "all", TokenKind::Constant},
      {"markdown", "# Title\n", "#", TokenKind::Punctuation},
      {"markdown_inline", "see `code` here", "code`", TokenKind::Text},
      {"python", "def f():\n    return 'x'\n", "def", TokenKind::Keyword},
      {"ruby", "def f\n  :sym\nend\n", "def", TokenKind::Keyword},
      {"rust", "fn main() { let s = \"x\"; }\n", "fn", TokenKind::Keyword},
      {"rust", "fn main() { let s = \"x\"; }\n", "\"x\"", TokenKind::String},
      {"scala", "object A { val x = 1 }\n", "object", TokenKind::Keyword},
      {"sql", "SELECT a FROM t;\n", "SELECT", TokenKind::Keyword},
      {"swift", "let x = \"s\"\n", "\"s\"", TokenKind::String},
      {"toml", "[table]\nkey = 1\n", "1", TokenKind::Constant},
      {"tsx", "const a = <div>x</div>;\n", "div", TokenKind::Tag},
      {"typescript", "interface A { b: number }\n", "interface", TokenKind::Keyword},
      {"yaml", "key: 'v'\n", "'v'", TokenKind::String},
      {"zig", "const x: u8 = 1;\n", "const", TokenKind::Keyword},
  };
  check_snippets(table);
  // Guards the table itself: a grammar added to the build without a row above fails here by name.
  // The opposite case, a row whose language is not built, already fails in check_snippets.
  std::vector<std::string> covered;
  for (const Snippet& s : table) covered.emplace_back(s.language);
  for (const grammars::Grammar& g : grammars::all()) {
    EXPECT_NE(std::find(covered.begin(), covered.end(), g.name), covered.end()) << g.name << " has no snippet";
  }
}

TEST(CodeEditorSyntax, EditorLanguagesByName) {
  // Names are matched exactly, in lower case: "rust" is found, while "Rust" in the second list is
  // not.
  for (const char* name : {"c", "cpp", "rust", "javascript", "typescript", "tsx", "python", "go", "bash", "markdown",
                           "json", "yaml", "toml", "html", "css", "java", "sql"}) {
    EXPECT_TRUE(Language::for_editor(name)) << name;
  }
  // Injection-only grammars and unknown names are plain text in the editor.
  for (const char* name : {"text", "markdown_inline", "jsdoc", "graphql", "cmake", "", "Rust"}) {
    EXPECT_FALSE(Language::for_editor(name)) << name;
  }
  // Fences name languages by alias: the packages' injection regexes.
  EXPECT_EQ(Language::for_injection("py")->name(), "python");
  // Injection names are looser than editor names: upper-case "JS" resolves here, though for_editor
  // refuses "Rust".
  EXPECT_EQ(Language::for_injection("JS")->name(), "javascript");
  EXPECT_EQ(Language::for_injection("sh")->name(), "bash");
  // An unknown fence name gives no language rather than some default, which is what leaves such a
  // block plain.
  EXPECT_FALSE(Language::for_injection("graphql"));
  EXPECT_FALSE(Language::for_injection("cmake"));
}

TEST(CodeEditorSyntax, CaptureNamesMapByFirstSegment) {
  // The part before the first dot decides and has to match as a whole. "keyword.conditional" is
  // looked up as "keyword", and "tag.attribute" is a Tag whatever follows the dot, but "keywords"
  // is no known segment and stays Plain. The empty name is Plain too.
  const std::vector<std::pair<const char*, TokenKind>> table = {
      {"keyword", TokenKind::Keyword},          {"keyword.conditional", TokenKind::Keyword},
      {"conditional", TokenKind::Keyword},      {"storageclass", TokenKind::Keyword},
      {"string.special.symbol", TokenKind::String}, {"character", TokenKind::String},
      {"escape", TokenKind::String},            {"comment.documentation", TokenKind::Comment},
      {"function.method.builtin", TokenKind::Function}, {"constructor", TokenKind::Function},
      {"namespace", TokenKind::Type},           {"module", TokenKind::Type},
      {"number", TokenKind::Constant},          {"boolean", TokenKind::Constant},
      {"float", TokenKind::Constant},           {"field", TokenKind::Property},
      {"parameter", TokenKind::Property},       {"label", TokenKind::Property},
      {"delimiter", TokenKind::Punctuation},    {"punctuation.bracket", TokenKind::Punctuation},
      {"tag.attribute", TokenKind::Tag},        {"variable.builtin", TokenKind::Variable},
      {"text.title", TokenKind::Text},          {"none", TokenKind::Plain},
      {"spell", TokenKind::Plain},              {"embedded", TokenKind::Plain},
      {"keywords", TokenKind::Plain},           {"", TokenKind::Plain},
  };
  for (const auto& [name, kind] : table) EXPECT_STREQ(kind_name(token_kind_for_capture(name)), kind_name(kind)) << name;
}

TEST(CodeEditorSyntax, InjectedLanguagesAreColoured) {
  // Only the outer language is named in a row, and check_snippets parses with that one alone. A
  // colour inside the embedded part can therefore only come from the injection.
  check_snippets({
      // css inside an html style element, javascript inside a script
      {"html", "<style>a { color: red; }</style>\n", "color", TokenKind::Property},
      {"html", "<script>const x = 'y';</script>\n", "const", TokenKind::Keyword},
      // markdown's inline code, and a fenced python block by its info string
      {"markdown", "Some `code` here.\n", "code`", TokenKind::Text},
      {"markdown", "```python\ndef f():\n    pass\n```\n", "def", TokenKind::Keyword},
      {"markdown", "```py\nreturn 1\n```\n", "return", TokenKind::Keyword},
      // jsdoc inside a javascript comment
      {"javascript", "/**\n * @param {string} a\n */\nfunction f(a) {}\n", "@param", TokenKind::Keyword},
      // a missing language stays plain
      {"markdown", "```graphql\nquery { a }\n```\n", "query", TokenKind::Plain},
      {"markdown", "```cmake\nset(A 1)\n```\n", "set", TokenKind::Plain},
  });
}

TEST(CodeEditorSyntax, PredicatesDecideMatches) {
  // The pairs differ in what the predicate tests and not in their syntax, so ignoring a predicate
  // would give both halves the same colour. The needle "n =" is needed because a bare "n" would
  // first be found inside "const".
  check_snippets({
      // #match?: a capitalised python name is a constructor, a lower-case one not
      {"python", "Foo = 1\n", "Foo", TokenKind::Function},
      {"python", "foo = 1\n", "foo", TokenKind::Variable},
      // #any-of?: zig's @import binds a module, another builtin a variable
      {"zig", "const std = @import(\"std\");\n", "std =", TokenKind::Type},
      {"zig", "const n = @sizeOf(u8);\n", "n =", TokenKind::Variable},
      // a predicate we do not know (#is-not? local) keeps its pattern out
      {"javascript", "require;\n", "require", TokenKind::Variable},
  });
}

TEST(CodeEditorSyntax, RangeLimitsTheRuns) {
  // Wide enough (100 top-level items) that the query runs item by item.
  std::string rs;
  for (int i = 0; i < 100; ++i) rs += "fn f" + std::to_string(i) + "() { let s = \"x\"; }\n";
  const Language& lang = *Language::for_editor("rust");
  TreePtr tree = parse(lang, rs);
  // The range runs from the start of f50 to the start of f52, so it holds exactly the functions
  // f50 and f51.
  const std::size_t from = rs.find("fn f50");
  const std::size_t to = rs.find("fn f52");
  const auto part = highlight(lang, tree.get(), rs, from, to);
  // Both ends are checked for every span: one that reaches over the border has to be cut, not
  // returned whole.
  for (const auto& s : part) {
    EXPECT_GE(s.start, from);
    EXPECT_LE(s.end, to);
  }
  // The same colours as the whole file's, cut to the range.
  std::vector<HighlightSpan> whole_cut;
  // Works on copies of the spans. One that lies wholly outside the range ends up with its start at
  // or behind its end and is dropped: a span ending before from gets from as its start.
  for (auto s : highlight(lang, tree.get(), rs, 0, rs.size())) {
    s.start = std::max(s.start, from);
    s.end = std::min(s.end, to);
    if (s.start < s.end) whole_cut.push_back(s);
  }
  // Compares order and number of spans as well as colours, so a range query may not split or merge
  // runs differently from the full one.
  EXPECT_EQ(part, whole_cut);
  EXPECT_EQ(kind_at(part, from), TokenKind::Keyword);
  EXPECT_EQ(kind_at(part, rs.find("\"x\"", from)), TokenKind::String);
}

TEST(CodeEditorSyntax, CancelledParseGivesNoTree) {
  std::string big;
  // Long enough for the parser to look at the cancel flag on its way, since it does so only from
  // time to time.
  for (int i = 0; i < 20000; ++i) big += "int f" + std::to_string(i) + "(int a) { return a + 1; }\n";
  // Set before the parse begins, so the outcome does not depend on timing or a second thread.
  std::atomic<std::size_t> cancel{1};
  EXPECT_FALSE(parse(*Language::for_editor("c"), big, nullptr, &cancel));
  // The same text without the flag must parse, which shows that the cancellation caused the
  // missing tree and not the input.
  EXPECT_TRUE(parse(*Language::for_editor("c"), big));
}

// The rows bracket the limit: 20000 nested brackets pass and 40000 do not, even when every one is
// closed again. What counts is the depth reached, not whether the text is balanced.
TEST(CodeEditorSyntax, NestingBeyondTheRuntimesLimitIsCaught) {
  struct Case {
    std::string text;
    bool markup;
    bool too_deep;
  };
  // Has 40000 "<" signs that are never closed, while its brackets close on every line. It must
  // pass with and without markup, so comparisons in ordinary code are not taken for open tags.
  std::string many_comparisons;
  for (int i = 0; i < 40000; ++i) many_comparisons += "if (a < b) { c[i] = f(x); }\n";
  std::string nested_tags;
  for (int i = 0; i < 40000; ++i) nested_tags += "<b>";
  // The second value says whether the text is checked as markup. The rows of ">" and of open tags
  // are nested only in that sense, so they set it.
  const std::vector<Case> table = {
      {std::string(200000, '['), false, true},
      {std::string(40000, '(') + std::string(40000, ')'), false, true},
      {std::string(100000, '>') + " quote", true, true},
      {nested_tags, true, true},
      {many_comparisons, false, false},
      {many_comparisons, true, false},
      {std::string(20000, '[') + std::string(20000, ']'), false, false},
      {"", false, false},
  };
  for (std::size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(exceeds_nesting_limit(table[i].text, table[i].markup), table[i].too_deep) << i;
  }
}

// Random edits applied with ts_tree_edit and an incremental parse colour the
// text as a fresh parse of the result does.
TEST(CodeEditorSyntax, IncrementalParseMatchesFreshParse) {
  struct Source {
    const char* language;
    std::string text;
  };
  const std::vector<Source> sources = {
      {"rust", "// comment\nfn main() {\n    let v = vec![1, 2, 3];\n    for x in &v { println!(\"{}\", x); }\n}\n"
               "struct P { a: i32 }\nimpl P { fn get(&self) -> i32 { self.a } }\n"},
      {"python", "import os\n\nclass A:\n    def f(self, x):\n        if x:\n            return 'yes'\n"
                 "        return None\n\nprint(A().f(1))\n"},
      {"markdown", "# Title\n\nSome *text* and `code`.\n\n```python\ndef f():\n    pass\n```\n\n- item\n"},
      {"html", "<html><head><style>p { color: red; }</style></head>\n<body><p id=\"x\">hi</p>\n"
               "<script>let a = 1;</script></body></html>\n"},
  };
  // Mostly pieces that open or close a string, comment, block or fence, because one of them can
  // change the meaning of everything after it. The non-ASCII ones put multi-byte characters into
  // the text, so that later edits can land beside them.
  const std::vector<std::string> inserts = {"{", "}", "\"", "'", "\n", "  ", "fn ", "def ", "x", "/*", "*/",
                                            "`", "<p>", "中文", "é", "#", "(", ")"};
  // A fixed seed repeats the same edits on each run, so a reported step can be reproduced.
  std::mt19937 rng(1234);
  for (const Source& src : sources) {
    SCOPED_TRACE(src.language);
    const Language& lang = *Language::for_editor(src.language);
    std::string text = src.text;
    // This tree is carried through all 60 steps and never replaced by a fresh one, so an error
    // left by one incremental parse can still show up later.
    TreePtr tree = parse(lang, text);
    for (int step = 0; step < 60; ++step) {
      // Moves an offset back to the first byte of its UTF-8 character, since continuation bytes
      // have the form 10xxxxxx. In "é", two bytes long, offset 1 becomes 0. The end of the text is
      // a valid position and stays.
      auto boundary = [&](std::size_t at) {
        while (at > 0 && at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
        return at;
      };
      const std::size_t start = boundary(std::uniform_int_distribution<std::size_t>(0, text.size())(rng));
      // Removes up to 6 bytes. Moving back cannot pass start, which is itself a character
      // boundary, so old_end is never less than start and the length given to replace cannot wrap
      // around.
      const std::size_t old_end = boundary(std::min(text.size(), start + std::uniform_int_distribution<std::size_t>(0, 6)(rng)));
      // About one step in three inserts nothing and is a pure deletion, or no change at all when
      // the removed range is empty too.
      const std::string insert = (rng() % 3 == 0) ? std::string() : inserts[rng() % inserts.size()];
      // Tree-sitter counts rows from 0 and columns in bytes, not characters. In "ab\ncd", offset 4
      // is row 1, column 1.
      auto point_at = [](const std::string& t, std::size_t at) {
        TSPoint p{0, 0};
        for (std::size_t i = 0; i < at; ++i) {
          if (t[i] == '\n') {
            ++p.row;
            p.column = 0;
          } else {
            ++p.column;
          }
        }
        return p;
      };
      TSInputEdit edit{};
      edit.start_byte = static_cast<std::uint32_t>(start);
      edit.old_end_byte = static_cast<std::uint32_t>(old_end);
      // The start and old end points describe the text before the edit, so they must be taken
      // before the replace below. The new end point needs the changed text.
      edit.start_point = point_at(text, start);
      edit.old_end_point = point_at(text, old_end);
      text.replace(start, old_end - start, insert);
      // With start 10, old end 13 and "{" inserted, the new end is 11: three bytes gone, one
      // added.
      edit.new_end_byte = static_cast<std::uint32_t>(start + insert.size());
      edit.new_end_point = point_at(text, start + insert.size());
      // Shifts the old tree's positions to the new text. Without it the next parse would reuse
      // nodes at offsets that no longer fit.
      ts_tree_edit(tree.get(), &edit);
      // The old tree is only read during the parse. The assignment releases it afterwards, when
      // the new one exists.
      tree = parse(lang, text, tree.get());
      ASSERT_TRUE(tree);
      TreePtr fresh = parse(lang, text);
      // Compares colours and not trees, as colours are what the editor shows. It is fatal because
      // later steps build on this tree and would only repeat the same difference.
      ASSERT_EQ(highlight(lang, tree.get(), text, 0, text.size()), highlight(lang, fresh.get(), text, 0, text.size()))
          << "after step " << step << ":\n" << text;
    }
  }
}

}  // namespace
}  // namespace orvo::code_editor
