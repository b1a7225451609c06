/*
 * Turns tool arguments into checked values and finished results into a line of text. Page cursors
 * travel as base64url: encode_cursor writes the token and decode_cursor accepts the canonical
 * spelling, so that a cursor text has one token. The checks answer with an InvalidArgument error
 * in the expected type rather than throwing, and callers pass that error on. summary_text picks
 * its wording from the members present in the data, so a tool that adds or renames a member can
 * change which sentence is chosen.
 */
#include "tools/mod.h"

#include "tools/content.h"

namespace orvo::tools {
namespace {

using Json = nlohmann::json;

// A character's index here is its 6-bit value, and sextet is the inverse; the two must change
// together.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

std::optional<std::string> base64url_decode(std::string_view token) {
  // Four characters carry three bytes, and a tail of two or three carries one or two. A tail of
  // one holds only 6 bits, less than a byte.
  if (token.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(token.size() / 4 * 3 + 2);
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : token) {
    int v = sextet(c);
    if (v < 0) return std::nullopt;
    // Older bits may fall off the top of acc, since only the bits not yet written matter. "TQ"
    // gives 19 and 16, so acc is 1232: the byte is 1232 >> 4 = 77, "M", and the four bits left are
    // zero. "TR" leaves a 1 there and is refused.
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  // Canonical form only: the bits left over after the last byte are zero.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

std::string member_text(const Json& data, const char* key, std::string_view fallback = "") {
  if (data.is_object()) {
    auto it = data.find(key);
    if (it != data.end() && it->is_string()) return it->get<std::string>();
  }
  return std::string(fallback);
}

// A missing member and a null one both print as "null".
std::string member_json(const Json& data, const char* key) {
  if (data.is_object()) {
    auto it = data.find(key);
    if (it != data.end()) return json_text(*it);
  }
  return "null";
}

bool has(const Json& data, const char* key) { return data.is_object() && data.contains(key); }

}  // namespace


ToolResult<std::string> require_arg(std::optional<std::string> arg, std::string_view name) {
  if (!arg) return std::unexpected(errors::error_object("InvalidArgument", "missing " + std::string(name)));
  return std::move(*arg);
}

ToolResult<std::uint64_t> page_limit(std::optional<std::uint64_t> limit) {
  if (!limit) return 200;
  if (*limit < 1 || *limit > 1000) {
    return std::unexpected(errors::error_object("InvalidArgument", "limit must be 1..=1000"));
  }
  return *limit;
}

std::string encode_cursor(std::string_view text) {
  std::string out;
  out.reserve((text.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= text.size(); i += 3) {
    // The casts to unsigned char keep a byte of 0x80 or more from being sign-extended over its
    // neighbours.
    std::uint32_t v = static_cast<unsigned char>(text[i]) << 16 | static_cast<unsigned char>(text[i + 1]) << 8 |
                      static_cast<unsigned char>(text[i + 2]);
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back(kAlphabet[v & 63]);
  }
  // One byte left gives two characters and two give three, with no padding: "M" becomes "TQ".
  std::size_t rest = text.size() - i;
  if (rest == 1) {
    std::uint32_t v = static_cast<unsigned char>(text[i]) << 16;
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
  } else if (rest == 2) {
    std::uint32_t v = static_cast<unsigned char>(text[i]) << 16 | static_cast<unsigned char>(text[i + 1]) << 8;
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
  }
  return out;
}

ToolResult<std::optional<std::string>> decode_cursor(const std::optional<std::string>& token) {
  if (!token) return std::optional<std::string>();
  std::optional<std::string> text = base64url_decode(*token);
  if (!text || !content::is_utf8(*text)) {
    return std::unexpected(errors::error_object("InvalidArgument", "invalid cursor"));
  }
  return text;
}

std::string path_text(const workspace::ParsedPath& path) {
  if (path.mount.empty()) return "/";
  return "/" + path.mount + "/" + path.rest;
}

std::string json_text(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

ToolOutput summary_text(nlohmann::json data) {
  std::string text;
  // The contains test comes first because operator[] on a mutable object would insert a missing
  // key, and data is returned to the client.
  auto is_string = [&](const char* key) { return data.is_object() && data.contains(key) && data[key].is_string(); };
  // The tests run from the most telling member to the least, and the first match wins: data with
  // both "strength" and "size" reads as a write, not as a stat.
  if (is_string("id")) {
    text = "job " + member_text(data, "id") + " " + member_text(data, "status", "running") +
           " done=" + member_json(data, "done") + " total=" + member_json(data, "total") + " " +
           member_text(data, "partial_work");
  } else if (has(data, "dry_run") && data["dry_run"] == true) {
    text = "delete preview: " + member_json(data, "count") + " objects cut=" + member_json(data, "cut");
  } else if (is_string("url")) {
    text = "shared " + member_text(data, "path") + " ttl=" + member_json(data, "ttl") + " s\n" +
           member_text(data, "url");
  } else if (has(data, "strength")) {
    text = std::string(has(data, "replacements") ? "edited" : "wrote") + " " + member_text(data, "path") + " " +
           member_json(data, "bytes") + " B etag=" + member_json(data, "etag") +
           " strength=" + member_text(data, "strength");
  } else if (has(data, "size")) {
    text = member_text(data, "path") + " " + member_json(data, "size") + " B etag=" + member_json(data, "etag");
  } else {
    text = "created directory " + member_text(data, "path", "/");
  }
  // The text is complete before data is moved out.
  return ToolOutput{std::move(text), std::nullopt, std::move(data)};
}

}  // namespace orvo::tools
