#pragma once
// The built tree-sitter grammars, by language name ("cpp", "markdown_inline",
// "c_sharp"...), with the query texts their packages ship. The table is
// generated at build time; every row's grammar is linked in.

#include <span>
#include <string_view>

struct TSLanguage;

namespace orvo::grammars {

struct Grammar {
  std::string_view name;
  const TSLanguage* (*language)();
  // The package's injection-regex (an RE2 pattern), empty when it gives none.
  std::string_view injection_regex;
  // Each kind's query files joined, in the order the package lists them.
  std::string_view highlights;
  std::string_view injections;
  std::string_view locals;
};

std::span<const Grammar> all();
// nullptr for a language no grammar was built for.
const Grammar* find(std::string_view name);

}  // namespace orvo::grammars
