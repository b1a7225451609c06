#pragma once
// The strict reader under every configuration file: JSON through nlohmann's
// SAX interface into a tree that remembers where each value stood, so the
// readers can report duplicate fields (the DOM parser silently keeps one),
// wrong types and unknown fields with a line and a column.
//
// Messages never quote text from the file except numbers, short strings of
// the wrong type and field names, so a key in a damaged file cannot leak into
// a log line.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.h"

namespace orvo::profiles::json {

// Where the reader stood: the byte offset of the last byte it consumed, its
// line (from 1) and column (bytes from 1; 0 before the first byte of a line).
struct Pos {
  std::size_t offset = 0;
  std::size_t line = 1;
  std::size_t column = 0;
};

struct Member;

struct Node {
  // Absent: a member whose value the text broke off before.
  enum class Kind { Absent, Null, Bool, Int, UInt, Float, String, Array, Object };
  Kind kind = Kind::Absent;
  Pos start;  // first byte of the value
  Pos end;    // last byte of the value
  bool closed = true;  // false for a container that the text broke off inside
  bool b = false;
  std::int64_t i = 0;   // Int: negative integers only
  std::uint64_t u = 0;  // UInt
  std::string text;     // String value; Float as written
  std::vector<Node> elements;
  std::vector<Member> members;

  // "integer `5`", "string \"x\"", "map": the found part of a type error.
  std::string describe() const;
};

struct Member {
  std::string key;
  Pos key_pos;
  Node value;
};

// One reader error: the message and where it arose. text() appends
// " at line L column C".
struct Error {
  std::string message;
  Pos pos;
  std::string text() const;
};

struct Parsed {
  std::optional<Node> root;     // possibly partial when `syntax` is set
  std::optional<Error> syntax;  // the first syntax error, if any
};

// Parses `text`; a UTF-8 byte-order mark at the start is skipped.
Parsed parse(std::string_view text);

// Reads `text` with `map`, a function (const Node&) -> std::expected<T, Error>
// that stops at its first error. Whichever error comes first in the text wins,
// so a mapping error before a syntax error is reported like a streaming
// reader would.
template <class T, class Map>
std::expected<T, Error> read(std::string_view text, Map&& map) {
  Parsed parsed = parse(text);
  if (!parsed.root) return std::unexpected(*parsed.syntax);
  auto mapped = map(*parsed.root);
  if (!parsed.syntax) return mapped;
  if (!mapped && mapped.error().pos.offset < parsed.syntax->pos.offset) return mapped;
  return std::unexpected(*parsed.syntax);
}

// Helpers for the mapping functions.
Error invalid_type(const Node& found, std::string_view expected);
Error invalid_value(const Node& found, std::string_view expected);
// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string expected_names(const std::vector<std::string_view>& names);

// A strict object walk: each member name is looked up among `fields`; an
// unknown name calls `on_unknown` (which may skip or fail), a repeat fails
// with "duplicate field", and at the close the required fields that were not
// seen fail with "missing field" in field order. `on_field(index, member)`
// maps one value.
struct FieldSpec {
  std::string_view name;
  bool required;
};

template <class OnField>
std::expected<void, Error> walk_object(const Node& node, const std::vector<FieldSpec>& fields, bool deny_unknown,
                                       OnField&& on_field) {
  std::vector<bool> seen(fields.size(), false);
  for (const Member& m : node.members) {
    std::size_t index = fields.size();
    for (std::size_t k = 0; k < fields.size(); ++k) {
      if (fields[k].name == m.key) {
        index = k;
        break;
      }
    }
    if (index == fields.size()) {
      if (deny_unknown) {
        std::vector<std::string_view> names;
        for (const auto& f : fields) names.push_back(f.name);
        return std::unexpected(Error{"unknown field `" + m.key + "`, expected " + expected_names(names), m.key_pos});
      }
      continue;
    }
    if (seen[index]) return std::unexpected(Error{"duplicate field `" + m.key + "`", m.key_pos});
    seen[index] = true;
    if (m.value.kind == Node::Kind::Absent) continue;
    if (auto r = on_field(index, m.value); !r) return r;
  }
  if (!node.closed) return {};  // the syntax error inside wins
  for (std::size_t k = 0; k < fields.size(); ++k) {
    if (fields[k].required && !seen[k]) {
      return std::unexpected(Error{"missing field `" + std::string(fields[k].name) + "`", node.end});
    }
  }
  return {};
}

// "invalid length N, expected <expected>" at `pos`.
Error invalid_length(std::size_t found, std::string_view expected, Pos pos);

// A record written as an array of its fields in field order. The first
// `required` elements must be there; after them a shorter array leaves the
// remaining fields to the caller's defaults. Any other length fails with
// "invalid length N, expected <expected>". `on_element(index, node)` maps one.
template <class OnElement>
std::expected<void, Error> walk_tuple(const Node& node, std::size_t fields, std::size_t required,
                                      std::string_view expected, OnElement&& on_element) {
  const std::size_t n = node.elements.size();
  for (std::size_t k = 0; k < n && k < fields; ++k) {
    if (auto r = on_element(k, node.elements[k]); !r) return r;
  }
  if (n > fields) return std::unexpected(invalid_length(n, expected, node.elements[fields].start));
  if (!node.closed) return {};  // the syntax error inside wins
  if (n < required) return std::unexpected(invalid_length(n, expected, node.end));
  return {};
}

// A unit variant of a closed set, as a string naming it or as an object
// with exactly one member whose key names it and whose value is null. Gives
// the variant's index in `names`. `expected` names the type for the
// invalid-type error ("enum SortMode").
std::expected<std::size_t, Error> as_variant(const Node& node, const std::vector<std::string_view>& names,
                                             std::string_view expected);

// Typed scalar readers; each fails with "invalid type" naming `expected`.
std::expected<std::string, Error> as_string(const Node& node);
std::expected<bool, Error> as_bool(const Node& node);
// A non-negative integer that fits 64 bits; `expected` is "u64" or "usize".
std::expected<std::uint64_t, Error> as_u64(const Node& node, std::string_view expected);

// Converts a reader error into a CoreError with the position appended.
inline CoreError to_core(const Error& e) { return CoreError(e.text(), ErrorKind::InvalidInput); }

}  // namespace orvo::profiles::json
