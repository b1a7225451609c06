#pragma once
// JSON text written straight from values, byte for byte as the answers'
// trees are dumped (sorted keys, no spaces, the same escapes, invalid UTF-8
// replaced): large answers skip building a tree only to dump it. The caller
// writes each object's members in sorted key order.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvo::wire {

class JsonWriter {
 public:
  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }
  // The next member's key; its value follows.
  void key(std::string_view k);
  // The same for a key made of ASCII letters, digits and "_", which needs
  // no escaping: a member name written as it stands.
  void plain_key(std::string_view k);
  void string(std::string_view s);
  void number(std::int64_t n);
  void number(std::uint64_t n);
  void boolean(bool b);
  void null();
  // The value, or null when absent.
  void string_or_null(const std::optional<std::string>& s) { s ? string(*s) : null(); }
  void number_or_null(const std::optional<std::int64_t>& n) { n ? number(*n) : null(); }
  // A value that is already a tree (small parts of a large answer).
  void value(const nlohmann::json& v);
  // A value already written as JSON text, by another writer.
  void raw(std::string_view json);

  void reserve(std::size_t bytes) { out_.reserve(bytes); }
  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }
  // The text so far; what is written next follows it as if it were still here.
  std::string cut() {
    std::string text = std::move(out_);
    out_.clear();
    return text;
  }

 private:
  void open(char c);
  void close(char c);
  void separate();  // the comma before a value or a key
  void quoted(std::string_view s);
  template <class N>
  void integer(N n);
  std::string out_;
  std::vector<std::uint8_t> first_;  // per open container: nothing written in it yet
  bool after_key_ = false;
};

// `s` as one JSON string, quotes included, as the trees dump it.
std::string quote(std::string_view s);
// The same, appended to `out`.
void append_quoted(std::string& out, std::string_view s);
// Whether `s` stands between the quotes of a JSON string as it is: ASCII
// with no control, quote or backslash.
bool plain_text(std::string_view s);

}  // namespace orvo::wire
