/*
 * Appends JSON text directly to one string. Each key and value first calls separate(), which
 * places commas using a stack with one flag per open container. Callers pair each open with a
 * close and give each key exactly one value.
 */
#include "lib/json_writer.h"

#include <array>
#include <charconv>

#include <fmt/format.h>

namespace orvo::wire {

// In [1,2] the 1 finds the flag true and clears it; the 2 finds it false and writes the comma.
void JsonWriter::separate() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!first_.empty()) {
    if (!first_.back()) out_ += ',';
    first_.back() = false;
  }
}

void JsonWriter::open(char c) {
  separate();
  out_ += c;
  first_.push_back(true);
}

// No separate() here: popping uncovers the parent's flag, which open() already cleared.
void JsonWriter::close(char c) {
  out_ += c;
  first_.pop_back();
}

void JsonWriter::key(std::string_view k) {
  separate();
  quoted(k);
  out_ += ':';
  after_key_ = true;
}

// Copies k unescaped, so it must hold nothing that JSON needs escaped.
void JsonWriter::plain_key(std::string_view k) {
  separate();
  out_ += '"';
  out_ += k;
  out_ += "\":";
  after_key_ = true;
}

void JsonWriter::string(std::string_view s) {
  separate();
  quoted(s);
}

namespace {

// Bytes that end a plain run: controls, the quote, the backslash, and every
// byte of a multi-byte character.
constexpr std::array<bool, 256> kStops = [] {
  std::array<bool, 256> t{};
  for (int b = 0; b < 256; ++b) t[b] = b < 0x20 || b >= 0x80 || b == '"' || b == '\\';
  return t;
}();

}  // namespace

void JsonWriter::quoted(std::string_view s) {
  const std::size_t start = out_.size();
  out_ += '"';
  std::size_t run = 0;  // start of the bytes not yet copied
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (!kStops[b]) continue;
    // One such byte drops what this call wrote, opening quote included, and the whole text is
    // encoded again; invalid UTF-8 is replaced instead of throwing.
    if (b >= 0x80) {
      // UTF-8 checks and replacement exactly as the tree's dump makes them.
      out_.resize(start);
      out_ += nlohmann::json(std::string(s)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      return;
    }
    // For a"b the quote at 1 copies a and moves run to 2; the b is copied after the loop.
    out_.append(s.data() + run, i - run);
    run = i + 1;
    switch (b) {
      case '"': out_ += "\\\""; break;
      case '\\': out_ += "\\\\"; break;
      case '\b': out_ += "\\b"; break;
      case '\t': out_ += "\\t"; break;
      case '\n': out_ += "\\n"; break;
      case '\f': out_ += "\\f"; break;
      case '\r': out_ += "\\r"; break;
      default: fmt::format_to(std::back_inserter(out_), "\\u{:04x}", b);
    }
  }
  out_.append(s.data() + run, s.size() - run);
  out_ += '"';
}

template <class N>
void JsonWriter::integer(N n) {
  separate();
  // The longest 64-bit integer takes 20 characters, so to_chars always fits.
  char buf[24];
  const auto end = std::to_chars(buf, buf + sizeof buf, n).ptr;
  out_.append(buf, end);
}

void JsonWriter::number(std::int64_t n) { integer(n); }

void JsonWriter::number(std::uint64_t n) { integer(n); }

void JsonWriter::boolean(bool b) {
  separate();
  out_ += b ? "true" : "false";
}

void JsonWriter::null() {
  separate();
  out_ += "null";
}

void JsonWriter::value(const nlohmann::json& v) {
  separate();
  out_ += v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string quote(std::string_view s) {
  JsonWriter w;
  w.reserve(s.size() + s.size() / 8 + 2);
  w.string(s);
  return w.take();
}

}  // namespace orvo::wire
