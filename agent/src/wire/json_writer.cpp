#include "wire/json_writer.h"

#include <array>
#include <charconv>
#include <cstring>

#include <fmt/format.h>

namespace orvo::wire {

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

// Whether none of the 8 bytes at `p` is a stop, tested a word at a time:
// paths and etags are long plain runs.
bool plain8(const char* p) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  std::uint64_t x;
  std::memcpy(&x, p, 8);
  const std::uint64_t quote = x ^ (kOnes * '"');
  const std::uint64_t slash = x ^ (kOnes * '\\');
  const std::uint64_t hits = (x - kOnes * 0x20) | (quote - kOnes) | (slash - kOnes);
  // A byte below 0x20 (or equal to a quote or backslash) borrows into its
  // high bit; a byte with the high bit set is a stop of its own.
  return ((hits & ~x) | x) & kHigh ? false : true;
}

}  // namespace

bool plain_text(std::string_view s) {
  const char* p = s.data();
  const std::size_t n = s.size();
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8)
    if (!plain8(p + i)) return false;
  for (; i < n; ++i)
    if (kStops[static_cast<unsigned char>(p[i])]) return false;
  return true;
}

void JsonWriter::quoted(std::string_view s) { append_quoted(out_, s); }

template <class N>
void JsonWriter::integer(N n) {
  separate();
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

void JsonWriter::raw(std::string_view json) {
  separate();
  out_ += json;
}

void append_quoted(std::string& out, std::string_view s) {
  const std::size_t start = out.size();
  out += '"';
  const char* p = s.data();
  const std::size_t n = s.size();
  std::size_t run = 0;  // start of the bytes not yet copied
  std::size_t i = 0;
  while (i < n) {
    if (i + 8 <= n && plain8(p + i)) {
      i += 8;
      continue;
    }
    const auto b = static_cast<unsigned char>(p[i]);
    if (!kStops[b]) {
      ++i;
      continue;
    }
    if (b >= 0x80) {
      // UTF-8 checks and replacement exactly as the tree's dump makes them.
      out.resize(start);
      out += nlohmann::json(std::string(s)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      return;
    }
    out.append(p + run, i - run);
    run = ++i;
    switch (b) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default: fmt::format_to(std::back_inserter(out), "\\u{:04x}", b);
    }
  }
  out.append(p + run, n - run);
  out += '"';
}

std::string quote(std::string_view s) {
  JsonWriter w;
  w.reserve(s.size() + s.size() / 8 + 2);
  w.string(s);
  return w.take();
}

}  // namespace orvo::wire
