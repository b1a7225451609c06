#include "tools/query.h"

#include <algorithm>
#include <bit>
#include <limits>

namespace orvo::tools::query {
namespace {

bool starts_with_bytes(std::string_view bytes, std::string_view magic) { return bytes.substr(0, magic.size()) == magic; }

// A key whose signed order is IEEE 754 totalOrder (-0.0 below +0.0).
std::int64_t total_order_key(double d) {
  auto bits = std::bit_cast<std::int64_t>(d);
  return bits < 0 ? bits ^ std::numeric_limits<std::int64_t>::max() : bits;
}

double score_of(const nlohmann::json& hit) {
  if (!hit.is_object()) return 0.0;
  auto it = hit.find("score");
  return it != hit.end() && it->is_number() ? it->get<double>() : 0.0;
}

}  // namespace

std::optional<std::string_view> image_mime(std::string_view bytes) {
  using namespace std::string_view_literals;
  if (bytes.size() >= 8 && starts_with_bytes(bytes, "\x89PNG\r\n\x1a\n"sv)) return "image/png";
  if (bytes.size() >= 3 && starts_with_bytes(bytes, "\xFF\xD8\xFF"sv)) return "image/jpeg";
  if (bytes.size() >= 6 && (starts_with_bytes(bytes, "GIF87a") || starts_with_bytes(bytes, "GIF89a"))) {
    return "image/gif";
  }
  if (bytes.size() >= 12 && bytes.substr(0, 4) == "RIFF" && bytes.substr(8, 4) == "WEBP") return "image/webp";
  return std::nullopt;
}

std::optional<std::string> encode_search_cursor(bool more, std::uint64_t start, std::uint64_t count) {
  if (!more) return std::nullopt;
  return encode_cursor("rank:" + std::to_string(start + count));
}

ToolResult<std::optional<std::uint64_t>> parse_search_cursor(const std::optional<std::string>& text) {
  if (!text) return std::optional<std::uint64_t>();
  auto refused = [] { return std::unexpected(errors::error_object("InvalidArgument", "invalid search cursor")); };
  std::string_view t = *text;
  if (t.size() < 6 || !t.starts_with("rank:")) return refused();
  t.remove_prefix(5);
  if (t.starts_with('+')) t.remove_prefix(1);
  if (t.empty()) return refused();
  std::uint64_t value = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return refused();
    auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return refused();
    value = value * 10 + digit;
  }
  return std::optional<std::uint64_t>(value);
}

errors::ToolError path_cursor_error() { return errors::error_object("InvalidArgument", "invalid path cursor"); }

std::string path_or_root(std::optional<std::string> path) { return path ? std::move(*path) : std::string("/"); }

void order_by_path(std::vector<nlohmann::json>& results) {
  auto path_of = [](const nlohmann::json& r) -> const std::string* {
    if (!r.is_object()) return nullptr;
    auto it = r.find("path");
    return it != r.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
  };
  std::stable_sort(results.begin(), results.end(), [&](const nlohmann::json& a, const nlohmann::json& b) {
    const std::string* pa = path_of(a);
    const std::string* pb = path_of(b);
    if (pb == nullptr) return false;
    if (pa == nullptr) return true;
    return *pa < *pb;  // char_traits<char> compares as unsigned bytes
  });
}

void order_by_score(std::vector<nlohmann::json>& hits) {
  std::stable_sort(hits.begin(), hits.end(), [](const nlohmann::json& a, const nlohmann::json& b) {
    return total_order_key(score_of(a)) > total_order_key(score_of(b));
  });
}

nlohmann::json entry_json(const storage::Entry& entry) {
  nlohmann::json out{{"etag", nullptr}, {"is_dir", entry.is_dir}, {"mtime", nullptr}, {"path", entry.path},
                     {"size", entry.size}};
  if (entry.etag) out["etag"] = *entry.etag;
  if (entry.modified) out["mtime"] = *entry.modified;
  return out;
}

Listing page_result(std::vector<nlohmann::json> results, bool more, std::uint64_t limit, std::string_view source,
                    nlohmann::json index) {
  const bool cut = more || results.size() > limit;
  if (results.size() > limit) results.resize(limit);
  nlohmann::json cursor = nullptr;
  if (cut && !results.empty()) {
    auto it = results.back().find("path");
    if (it != results.back().end() && it->is_string()) cursor = encode_cursor(it->get_ref<const std::string&>());
  }
  nlohmann::json entries(std::move(results));
  std::string text = listing_text(entries, source, index, cut);
  nlohmann::json data{{"cursor", std::move(cursor)},
                      {"cut", cut},
                      {"entries", std::move(entries)},
                      {"index", std::move(index)},
                      {"source", source}};
  return Listing{std::move(data), std::move(text)};
}

std::string listing_text(const nlohmann::json& entries, std::string_view source, const nlohmann::json& index,
                         bool cut) {
  std::string text = "source=" + std::string(source) + " index=" + json_text(index) + " cut=" + (cut ? "true" : "false");
  for (const nlohmann::json& e : entries) {
    text += '\n';
    text += e.value("path", std::string());
    text += e.value("is_dir", false) ? "\tdir\t" : "\tfile\t";
    text += json_text(e.contains("size") ? e["size"] : nlohmann::json());
  }
  return text;
}

}  // namespace orvo::tools::query
