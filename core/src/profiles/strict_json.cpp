#include "profiles/strict_json.h"

#include <iterator>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace orvo::profiles::json {

namespace {

constexpr std::size_t kMaxDepth = 128;

// Follows what the lexer consumed, byte by byte: nlohmann's SAX events carry
// no position of their own.
struct Tracker {
  Pos last;
  Pos prev;
  std::size_t consumed = 0;
  unsigned char last_byte = 0;

  void advance(char c) {
    prev = last;
    last.offset = consumed++;
    last_byte = static_cast<unsigned char>(c);
    if (c == '\n') {
      ++last.line;
      last.column = 0;
    } else {
      ++last.column;
    }
  }
};

struct CountingIt {
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  const char* p = nullptr;
  Tracker* t = nullptr;

  reference operator*() const { return *p; }
  CountingIt& operator++() {
    t->advance(*p);
    ++p;
    return *this;
  }
  CountingIt operator++(int) {
    CountingIt old = *this;
    ++*this;
    return old;
  }
  bool operator==(const CountingIt& o) const { return p == o.p; }
  bool operator!=(const CountingIt& o) const { return p != o.p; }
};

// `tru}` or `nulx`: a word that began as a literal and then went wrong. A
// word cut short by the end of the text is not one of these. The lexer's
// token holds what it read since the previous token; its last byte is the
// one that broke the word, unless the text ended.
bool is_broken_word(std::string_view token) {
  if (token.empty()) return false;
  std::string_view body = token.substr(0, token.size() - 1);
  std::size_t start = body.size();
  while (start > 0 && body[start - 1] >= 'a' && body[start - 1] <= 'z') --start;
  const std::string word = std::string(body.substr(start)) + token.back();
  for (std::string_view literal : {"true", "false", "null"}) {
    if (word[0] == literal[0]) return !literal.starts_with(word);
  }
  return false;
}

bool is_number_byte(unsigned char c) {
  return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

class TreeBuilder : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit TreeBuilder(Tracker& t) : t_(t) {}

  Parsed take() {
    Parsed out;
    out.root = std::move(root_);
    out.syntax = std::move(error_);
    return out;
  }

  bool null() override { return add(scalar(Node::Kind::Null, t_.last)); }
  bool boolean(bool v) override {
    Node n = scalar(Node::Kind::Bool, t_.last);
    n.b = v;
    return add(std::move(n));
  }
  bool number_integer(number_integer_t v) override {
    Node n = scalar(v < 0 ? Node::Kind::Int : Node::Kind::UInt, number_end());
    n.i = v;
    n.u = v < 0 ? 0 : static_cast<std::uint64_t>(v);
    return add(std::move(n));
  }
  bool number_unsigned(number_unsigned_t v) override {
    Node n = scalar(Node::Kind::UInt, number_end());
    n.u = v;
    return add(std::move(n));
  }
  bool number_float(number_float_t, const string_t& s) override {
    Node n = scalar(Node::Kind::Float, number_end());
    n.text = s;
    return add(std::move(n));
  }
  bool string(string_t& s) override {
    Node n = scalar(Node::Kind::String, t_.last);
    n.text = std::move(s);
    return add(std::move(n));
  }
  bool binary(binary_t&) override { return add(scalar(Node::Kind::Null, t_.last)); }
  bool start_object(std::size_t) override { return open(Node::Kind::Object); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Node::Kind::Array); }
  bool end_array() override { return close(); }
  bool key(string_t& k) override {
    Node* top = stack_.back();
    top->members.push_back(Member{std::move(k), t_.last, Node{}});
    return true;
  }

  bool parse_error(std::size_t, const std::string& last_token, const nlohmann::detail::exception& ex) override {
    if (!error_) error_ = Error{classify(ex.what(), last_token), t_.last};
    return false;
  }

 private:
  // The lexer reads one byte past a number to see that it ended.
  Pos number_end() const { return is_number_byte(t_.last_byte) ? t_.last : t_.prev; }

  Node scalar(Node::Kind kind, Pos end) const {
    Node n;
    n.kind = kind;
    n.end = end;
    n.start = end;
    return n;
  }

  Node* place(Node&& n) {
    if (stack_.empty()) {
      root_ = std::move(n);
      return &*root_;
    }
    Node* top = stack_.back();
    if (top->kind == Node::Kind::Array) {
      top->elements.push_back(std::move(n));
      return &top->elements.back();
    }
    top->members.back().value = std::move(n);
    return &top->members.back().value;
  }

  bool add(Node&& n) {
    place(std::move(n));
    return true;
  }

  bool open(Node::Kind kind) {
    if (stack_.size() >= kMaxDepth) {
      error_ = Error{"recursion limit exceeded", t_.last};
      return false;
    }
    Node n;
    n.kind = kind;
    n.start = t_.last;
    n.end = t_.last;
    n.closed = false;
    stack_.push_back(place(std::move(n)));
    return true;
  }

  bool close() {
    Node* top = stack_.back();
    top->closed = true;
    top->end = t_.last;
    stack_.pop_back();
    return true;
  }

  std::string classify(std::string_view what, std::string_view token) const {
    auto has = [&](std::string_view s) { return what.find(s) != std::string_view::npos; };
    if (root_ && stack_.empty()) return "trailing characters";
    if (has("invalid literal") && is_broken_word(token)) return "expected ident";
    if (has("missing closing quote")) return "EOF while parsing a string";
    if (has("unexpected end of input")) {
      if (stack_.empty()) return "EOF while parsing a value";
      return stack_.back()->kind == Node::Kind::Array ? "EOF while parsing a list" : "EOF while parsing an object";
    }
    if (has("ill-formed UTF-8") || has("surrogate")) return "invalid unicode code point";
    if (has("control character")) return "control character (\\u0000-\\u001F) found while parsing a string";
    if (has("after backslash") || has("4 hex digits")) return "invalid escape";
    if (has("invalid number")) return "invalid number";
    if (has("number overflow")) return "number out of range";
    if (has("object separator")) return "expected `:`";
    if (has("object key")) return "key must be a string";
    if (has("expected ']'")) return "expected `,` or `]`";
    if (has("expected '}'")) return "expected `,` or `}`";
    if (has("expected end of input")) return "trailing characters";
    return "expected value";
  }

  Tracker& t_;
  std::optional<Node> root_;
  std::vector<Node*> stack_;
  std::optional<Error> error_;
};

}  // namespace

std::string Node::describe() const {
  switch (kind) {
    case Kind::Absent:
    case Kind::Null:
      return "null";
    case Kind::Bool:
      return fmt::format("boolean `{}`", b);
    case Kind::Int:
      return fmt::format("integer `{}`", i);
    case Kind::UInt:
      return fmt::format("integer `{}`", u);
    case Kind::Float:
      return fmt::format("floating point `{}`", text);
    case Kind::String:
      // Short texts only: a long one may be a key pasted in the wrong place.
      if (text.size() <= 40) return fmt::format("string \"{}\"", text);
      return "a string";
    case Kind::Array:
      return "sequence";
    case Kind::Object:
      return "map";
  }
  return "value";
}

std::string Error::text() const { return fmt::format("{} at line {} column {}", message, pos.line, pos.column); }

Parsed parse(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  Tracker tracker;
  TreeBuilder builder(tracker);
  CountingIt first{text.data(), &tracker};
  CountingIt last{text.data() + text.size(), &tracker};
  try {
    nlohmann::json::sax_parse(first, last, &builder, nlohmann::json::input_format_t::json, true, false);
  } catch (const std::exception& e) {
    // sax_parse reports through parse_error; this is only for the unexpected.
    Parsed p = builder.take();
    if (!p.syntax) p.syntax = Error{"expected value", tracker.last};
    return p;
  }
  return builder.take();
}

Error invalid_type(const Node& found, std::string_view expected) {
  return Error{fmt::format("invalid type: {}, expected {}", found.describe(), expected),
               found.kind == Node::Kind::Array || found.kind == Node::Kind::Object ? found.start : found.end};
}

Error invalid_value(const Node& found, std::string_view expected) {
  return Error{fmt::format("invalid value: {}, expected {}", found.describe(), expected), found.end};
}

Error invalid_length(std::size_t found, std::string_view expected, Pos pos) {
  return Error{fmt::format("invalid length {}, expected {}", found, expected), pos};
}

std::expected<std::size_t, Error> as_variant(const Node& node, const std::vector<std::string_view>& names,
                                             std::string_view expected) {
  auto lookup = [&](const std::string& name, Pos pos) -> std::expected<std::size_t, Error> {
    for (std::size_t k = 0; k < names.size(); ++k) {
      if (names[k] == name) return k;
    }
    return std::unexpected(
        Error{fmt::format("unknown variant `{}`, expected {}", name, expected_names(names)), pos});
  };
  if (node.kind == Node::Kind::String) return lookup(node.text, node.end);
  if (node.kind != Node::Kind::Object) return std::unexpected(invalid_type(node, expected));
  if (node.members.empty()) {
    // Broken off inside: the syntax error, later in the text, is the one to report.
    if (!node.closed) return std::unexpected(Error{"", Pos{std::numeric_limits<std::size_t>::max(), 0, 0}});
    return std::unexpected(invalid_length(0, "map with a single key", node.end));
  }
  const Member& m = node.members.front();
  auto index = lookup(m.key, m.key_pos);
  if (!index) return index;
  if (m.value.kind != Node::Kind::Absent && m.value.kind != Node::Kind::Null) {
    return std::unexpected(invalid_type(m.value, "unit variant"));
  }
  if (node.members.size() > 1) {
    return std::unexpected(invalid_length(node.members.size(), "map with a single key", node.members[1].key_pos));
  }
  return index;
}

std::string expected_names(const std::vector<std::string_view>& names) {
  if (names.empty()) return "nothing";
  if (names.size() == 1) return fmt::format("`{}`", names[0]);
  if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
  std::string out = "one of ";
  for (std::size_t k = 0; k < names.size(); ++k) {
    if (k > 0) out += ", ";
    out += fmt::format("`{}`", names[k]);
  }
  return out;
}

std::expected<std::string, Error> as_string(const Node& node) {
  if (node.kind != Node::Kind::String) return std::unexpected(invalid_type(node, "a string"));
  return node.text;
}

std::expected<bool, Error> as_bool(const Node& node) {
  if (node.kind != Node::Kind::Bool) return std::unexpected(invalid_type(node, "a boolean"));
  return node.b;
}

std::expected<std::uint64_t, Error> as_u64(const Node& node, std::string_view expected) {
  if (node.kind == Node::Kind::Int) return std::unexpected(invalid_value(node, expected));
  if (node.kind != Node::Kind::UInt) return std::unexpected(invalid_type(node, expected));
  return node.u;
}

}  // namespace orvo::profiles::json
