/*
 * Answers the mounts, ls, glob and search tools. The last three enter through paged, which takes a
 * backend permit, checks the page size and decodes the cursor before it runs the query. Listings
 * below depth 1 and glob collect JSON entries and finish in page_result, whose cursor is the last
 * path shown; search merges by score and its cursor is a rank. Depth-1 ls instead has its rows
 * written straight as text by LsEntries and assembled by render, and one index page is kept in a
 * mutex-guarded slot for the whole process, valid while the database's data_version stands still.
 */
#include "tools/query.h"

#include "wire/json_writer.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <limits>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include "profiles/providers.h"
#include "workspace/glob.h"
#include "workspace/list.h"
#include "workspace/search.h"

namespace orvo::tools::query {
namespace {

bool starts_with_bytes(std::string_view bytes, std::string_view magic) { return bytes.substr(0, magic.size()) == magic; }

// A key whose signed order is IEEE 754 totalOrder (-0.0 below +0.0).
std::int64_t total_order_key(double d) {
  // A negative double has its sign bit set, and flipping the other 63 bits makes a larger
  // magnitude a smaller key. -0.0 becomes -1 and +0.0 stays 0. A NaN also gets a fixed place,
  // which a sort needs: comparing doubles with > would not give a consistent order once a NaN is
  // present.
  auto bits = std::bit_cast<std::int64_t>(d);
  return bits < 0 ? bits ^ std::numeric_limits<std::int64_t>::max() : bits;
}

// A hit without a numeric score ranks as 0.0 instead of failing the sort.
double score_of(const nlohmann::json& hit) {
  if (!hit.is_object()) return 0.0;
  auto it = hit.find("score");
  return it != hit.end() && it->is_number() ? it->get<double>() : 0.0;
}

}  // namespace

// Judges by the leading bytes alone, not by a file name. Input shorter than a signature matches
// none, and nullopt means no known image type.
std::optional<std::string_view> image_mime(std::string_view bytes) {
  using namespace std::string_view_literals;
  if (bytes.size() >= 8 && starts_with_bytes(bytes, "\x89PNG\r\n\x1a\n"sv)) return "image/png";
  if (bytes.size() >= 3 && starts_with_bytes(bytes, "\xFF\xD8\xFF"sv)) return "image/jpeg";
  if (bytes.size() >= 6 && (starts_with_bytes(bytes, "GIF87a") || starts_with_bytes(bytes, "GIF89a"))) {
    return "image/gif";
  }
  // RIFF is a container for other formats too, so the tag after the 4-byte length, at offset 8,
  // must also match.
  if (bytes.size() >= 12 && bytes.substr(0, 4) == "RIFF" && bytes.substr(8, 4) == "WEBP") return "image/webp";
  return std::nullopt;
}

// The cursor is the rank of the next hit: a page from 20 with 10 hits gives "rank:30".
std::optional<std::string> encode_search_cursor(bool more, std::uint64_t start, std::uint64_t count) {
  if (!more) return std::nullopt;
  return encode_cursor("rank:" + std::to_string(start + count));
}

// No text means no cursor, which search takes as rank 0. One plus sign before the digits is
// accepted, so "rank:+7" is 7, while "rank:+" is refused.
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
    // Tests before multiplying, so value never wraps. With value at 1844674407370955161 a final
    // digit 5 reaches exactly the 64-bit maximum and passes; a 6 is refused.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return refused();
    value = value * 10 + digit;
  }
  return std::optional<std::uint64_t>(value);
}

errors::ToolError path_cursor_error() { return errors::error_object("InvalidArgument", "invalid path cursor"); }

std::string path_or_root(std::optional<std::string> path) { return path ? std::move(*path) : std::string("/"); }

// Merges the pages of several mounts into one sequence. page_result takes its cursor from the last
// entry kept, so the entries must be in path order by then.
void order_by_path(std::vector<nlohmann::json>& results) {
  auto path_of = [](const nlohmann::json& r) -> const std::string* {
    if (!r.is_object()) return nullptr;
    auto it = r.find("path");
    return it != r.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
  };
  std::stable_sort(results.begin(), results.end(), [&](const nlohmann::json& a, const nlohmann::json& b) {
    const std::string* pa = path_of(a);
    const std::string* pb = path_of(b);
    // Entries without a text path go before all others and count as equal among themselves, which
    // keeps the comparison a valid ordering for the sort.
    if (pb == nullptr) return false;
    if (pa == nullptr) return true;
    return *pa < *pb;  // char_traits<char> compares as unsigned bytes
  });
}

// Highest score first. The sort is stable, so hits with equal scores keep the order in which the
// targets were read; a rank cursor counts positions and relies on that order.
void order_by_score(std::vector<nlohmann::json>& hits) {
  std::stable_sort(hits.begin(), hits.end(), [](const nlohmann::json& a, const nlohmann::json& b) {
    return total_order_key(score_of(a)) > total_order_key(score_of(b));
  });
}

nlohmann::json entry_json(const Entry& entry) {
  // Listings answer thousands of these per call: members go in by hint, in
  // key order, without the initializer-list detour.
  nlohmann::json out(nlohmann::json::value_t::object);
  auto& members = out.get_ref<nlohmann::json::object_t&>();
  // A new member belongs at its alphabetical place. A wrong hint would still insert it correctly,
  // but at the cost of a search.
  members.emplace_hint(members.end(), "etag", entry.etag ? nlohmann::json(*entry.etag) : nlohmann::json());
  members.emplace_hint(members.end(), "is_dir", entry.is_dir);
  members.emplace_hint(members.end(), "mtime", entry.modified ? nlohmann::json(*entry.modified) : nlohmann::json());
  members.emplace_hint(members.end(), "path", entry.path);
  members.emplace_hint(members.end(), "size", entry.size);
  return out;
}

// Cuts the results to the page and derives the next cursor. Callers fetch one entry more than the
// limit: with a limit of 200, 201 entries mean there is more, the last is dropped and the cursor
// is the path of the 200th. The results must already be in path order.
Listing page_result(std::vector<nlohmann::json> results, bool more, std::uint64_t limit, std::string_view source,
                    nlohmann::json index) {
  const bool cut = more || results.size() > limit;
  if (results.size() > limit) results.resize(limit);
  nlohmann::json cursor = nullptr;
  // With no entry there is no path to continue from, so the cursor stays null even when cut is
  // true.
  if (cut && !results.empty()) {
    auto it = results.back().find("path");
    if (it != results.back().end() && it->is_string()) cursor = encode_cursor(it->get_ref<const std::string&>());
  }
  nlohmann::json entries(std::move(results));
  // Built before entries and index are moved into data below.
  std::string text = listing_text(entries, source, index, cut);
  nlohmann::json data{{"cursor", std::move(cursor)},
                      {"cut", cut},
                      {"entries", std::move(entries)},
                      {"index", std::move(index)},
                      {"source", source}};
  return Listing{std::move(data), std::move(text)};
}

// One header line, then a line per entry of path, kind and size parted by tabs. Missing members do
// not fail the listing: the path is left blank, the kind reads "file" and the size "null".
std::string listing_text(const nlohmann::json& entries, std::string_view source, const nlohmann::json& index,
                         bool cut) {
  std::string text = "source=" + std::string(source) + " index=" + json_text(index) + " cut=" + (cut ? "true" : "false");
  for (const nlohmann::json& e : entries) {
    text += '\n';
    auto path = e.find("path");
    if (path != e.end() && path->is_string()) text += path->get_ref<const std::string&>();
    auto dir = e.find("is_dir");
    text += dir != e.end() && dir->is_boolean() && dir->get<bool>() ? "\tdir\t" : "\tfile\t";
    auto size = e.find("size");
    if (size == e.end()) {
      // is_number_integer is also true of unsigned values, so the unsigned test comes first; a
      // size above the signed 64-bit maximum would otherwise print as negative.
      text += "null";
    } else if (size->is_number_unsigned()) {
      text += std::to_string(size->get<std::uint64_t>());
    } else if (size->is_number_integer()) {
      text += std::to_string(size->get<std::int64_t>());
    } else {
      text += json_text(*size);
    }
  }
  return text;
}

namespace {

namespace asio = boost::asio;
using Json = nlohmann::json;

const char* mode_text(workspace::MountMode mode) {
  switch (mode) {
    case workspace::MountMode::Read: return "read";
    case workspace::MountMode::Write: return "write";
    case workspace::MountMode::Full: return "full";
  }
  // Reached only by a value outside the enum, which is shown as the narrowest mode.
  return "read";
}

Json index_json(const store::IndexState& state) {
  return Json{{"age", state.age ? Json(*state.age) : Json()}, {"state", state.state}};
}

Json limits_json(const workspace::agent_config::Limits& l) {
  return Json{{"backend_concurrency", l.backend_concurrency}, {"grep_file_bytes", l.grep_file_bytes},
              {"grep_files", l.grep_files},                   {"grep_total_bytes", l.grep_total_bytes},
              {"max_read_bytes", l.max_read_bytes},           {"max_share_ttl", l.max_share_ttl},
              {"rm_objects", l.rm_objects}};
}

// The mount folder's stored totals, or null when the index does not know the
// namespace. The folder key is the one path mapping uses, so a prefix with
// blanks or slashes around it finds its totals.
// The mount folder's stored totals, or null when the index does not know the
// namespace.
asio::awaitable<ToolResult<Json>> mount_totals(const WorkspaceContext& context, const workspace::Mount& mount) {
  auto looking = workspace::ops::mount_totals(*context.fs, mount);
  auto totals = co_await std::move(looking);
  if (!totals) co_return std::unexpected(errors::tool_error_from(std::move(totals.error())));
  // The outer result is the failure of the lookup, the inner optional an unknown namespace; the
  // second is an answer, not an error.
  if (!*totals) co_return Json();
  const store::FolderTotalsReport& t = **totals;
  // The member names match the totals that render writes for ls, but the folder list stays empty
  // here.
  co_return Json{{"bytes", t.bytes},
                 {"computing", t.pending},
                 {"exact", t.totals_exact},
                 {"files", t.files},
                 {"folders", Json::array()}};
}

// Builds the text lines and the JSON summaries side by side, one of each per mount. A failed
// lookup for one mount fails the whole answer.
asio::awaitable<ToolOutcome> mounts(const WorkspaceContext& context) {
  std::vector<const workspace::Mount*> all = workspace::list_mounts(*context.fs);
  Json summaries = Json::array();
  std::string lines;
  for (const workspace::Mount* m : all) {
    auto looking = index_state(context, *m);
    auto index = co_await std::move(looking);
    if (!index) co_return std::unexpected(std::move(index.error()));
    auto reading = mount_totals(context, *m);
    auto totals = co_await std::move(reading);
    if (!totals) co_return std::unexpected(std::move(totals.error()));
    Json overlaps = Json::array();
    // Compares each mount with every other one by name, so a mount is not listed as overlapping
    // itself.
    for (const workspace::Mount* other : all) {
      if (other->name != m->name && workspace::mounts_overlap(*m, *other)) overlaps.push_back("/" + other->name + "/");
    }
    std::string provider = providers::icon_key(m->profile);
    // Reads index, provider and overlaps before the summary below moves them away.
    lines += "\n" + m->name + " " + mode_text(m->mode) + " " + provider + " index=" +
             index->value("state", std::string()) + " overlaps=" + json_text(overlaps);
    summaries.push_back(Json{{"index", std::move(*index)},
                             {"mode", mode_text(m->mode)},
                             {"name", m->name},
                             {"overlaps", std::move(overlaps)},
                             {"path", "/" + m->name + "/"},
                             {"provider", std::move(provider)},
                             {"totals", std::move(*totals)}});
  }
  Json limits = limits_json(context.limits);
  // Each line starts with a line break, so the first one is dropped after the limits line.
  std::string text = "limits=" + json_text(limits) + "\n" + (lines.empty() ? "" : lines.substr(1));
  co_return ToolOutput{std::move(text), std::nullopt,
                               Json{{"limits", std::move(limits)}, {"mounts", std::move(summaries)}}};
}

// Fails either because the argument is missing or because the text does not parse as a workspace
// path.
ToolResult<workspace::ParsedPath> required_path(std::optional<std::string> path) {
  auto text = require_arg(std::move(path), "path");
  if (!text) return std::unexpected(std::move(text.error()));
  auto parsed = workspace::path::parse(*text);
  if (!parsed) return std::unexpected(errors::tool_error_from(std::move(parsed.error())));
  return std::move(*parsed);
}

// The entries of a folder's answer, written straight from its rows (a page
// can hold 1,000 entries) with the bytes a dumped tree would have, and beside
// them the lines of the text, plain and as the answer line quotes them. A
// page read from the index is written on the database reader thread as the
// rows come.
class LsEntries final : public workspace::PageRows {
 public:
  // The reserves are estimates per row, not bounds: 1000 expected rows reserve 160,016 bytes of
  // JSON. The opening bracket is written at once, so a json_ of size 1 means no row has been
  // written, which both row writers use to place commas.
  explicit LsEntries(std::size_t expected) {
    json_.reserve(16 + expected * 160);
    lines_.reserve(expected * 64);
    quoted_.reserve(expected * 72);
    json_ += '[';
  }
  // Must come before the first row, because row looks folder sizes up here and does not revisit
  // rows already written.
  void totals(const workspace::ListingTotals& totals) override {
    for (const workspace::FolderTotal& f : totals.folders) folder_bytes_.emplace(f.path, f.bytes);
  }
  void row(const workspace::PageRow& r) override {
    std::uint64_t size = r.size;
    // A folder shows its stored total.
    if (r.is_dir) {
      if (auto f = folder_bytes_.find(r.path); f != folder_bytes_.end()) {
        // A negative stored total is shown as 0; cast directly it would become a huge unsigned
        // number.
        size = f->second < 0 ? 0 : static_cast<std::uint64_t>(f->second);
      }
    }
    char digits[24];
    // A view into the local array, good only until row returns. 24 characters are enough, since a
    // 64-bit unsigned number has at most 20 digits.
    const std::string_view size_text(digits, std::to_chars(digits, digits + sizeof digits, size).ptr);
    // Both texts must be free of escapes for the fast path. The two writers must produce the same
    // members in the same order, so a change to one belongs in the other.
    if (wire::plain_text(r.path) && (!r.etag || wire::plain_text(*r.etag))) {
      plain_row(r, size_text);
    } else {
      escaped_row(r, size_text);
    }
  }
  // The entries array, and the text's lines, each opening with a line break.
  std::string take_json() {
    // Closes the array, so it is called once and after the last row.
    json_ += ']';
    return std::move(json_);
  }
  std::string take_lines() { return std::move(lines_); }
  std::string take_quoted_lines() { return std::move(quoted_); }

 private:
  // Writes at most `most` bytes at the end of `s` through `write`, which
  // returns where it stopped: a row costs one size check per text.
  template <class Write>
  static void append_with(std::string& s, std::size_t most, Write write) {
    // `most` must be a true upper bound, because write works on the raw buffer without checks of
    // its own.
    const std::size_t at = s.size();
    // Growing to at least twice the capacity keeps the copying proportional to the final size;
    // reserving just enough for each row could copy the whole text again and again.
    if (s.capacity() < at + most) s.reserve(std::max(at + most, 2 * s.capacity()));
    // The returned length counts from the start of the string, not from the new part: 40 bytes
    // written at offset 100 return 140. What follows the returned length is dropped.
    s.resize_and_overwrite(at + most, [&](char* p, std::size_t) { return static_cast<std::size_t>(write(p + at) - p); });
  }
  template <std::size_t N>
  static char* put(char* p, const char (&text)[N]) {
    // N counts the literal's terminating zero, which must not end up in the text.
    std::memcpy(p, text, N - 1);
    return p + N - 1;
  }
  static char* put(char* p, std::string_view text) {
    std::memcpy(p, text.data(), text.size());
    return p + text.size();
  }

  // A row whose texts need no escape, written as it stands.
  void plain_row(const workspace::PageRow& r, std::string_view size_text) {
    const std::size_t etag_size = r.etag ? r.etag->size() : 0;
    const bool first = json_.size() == 1;  // only the opening bracket
    // Apart from path and etag a row needs at most 110 bytes, with 24 for the mtime, 20 for the
    // size and "null" for the etag. 128 covers that; a new member or a longer name needs a new
    // count.
    append_with(json_, 128 + etag_size + r.path.size(), [&](char* p) {
      if (!first) *p++ = ',';
      p = put(p, R"({"depth":1,"etag":)");
      if (r.etag) {
        *p++ = '"';
        p = put(p, *r.etag);
        *p++ = '"';
      } else {
        p = put(p, "null");
      }
      p = r.is_dir ? put(p, R"(,"is_dir":true,"mtime":)") : put(p, R"(,"is_dir":false,"mtime":)");
      p = r.modified ? std::to_chars(p, p + 24, *r.modified).ptr : put(p, "null");
      p = put(p, R"(,"path":")");
      p = put(p, r.path);
      p = put(p, R"(","size":)");
      p = put(p, size_text);
      *p++ = '}';
      return p;
    });
    append_with(lines_, 32 + r.path.size(), [&](char* p) {
      *p++ = '\n';
      p = put(p, r.path);
      p = r.is_dir ? put(p, "\tdir\t") : put(p, "\tfile\t");
      return put(p, size_text);
    });
    // Line breaks and tabs are written as two-character escapes, since this text lands inside a
    // JSON string. Escapes and size take at most 2 + 8 + 20 = 30 bytes beside the path, within the
    // 32 allowed.
    append_with(quoted_, 32 + r.path.size(), [&](char* p) {
      p = put(p, "\\n");
      p = put(p, r.path);
      p = r.is_dir ? put(p, "\\tdir\\t") : put(p, "\\tfile\\t");
      return put(p, size_text);
    });
  }

  // The members in sorted order, each text escaped as the tree would dump it.
  void escaped_row(const workspace::PageRow& r, std::string_view size_text) {
    json_ += json_.size() == 1 ? R"({"depth":1,"etag":)" : R"(,{"depth":1,"etag":)";
    if (r.etag) {
      wire::append_quoted(json_, *r.etag);
    } else {
      json_ += "null";
    }
    json_ += r.is_dir ? R"(,"is_dir":true,"mtime":)" : R"(,"is_dir":false,"mtime":)";
    if (r.modified) {
      char when[24];
      json_.append(when, std::to_chars(when, when + sizeof when, *r.modified).ptr);
    } else {
      json_ += "null";
    }
    json_ += R"(,"path":)";
    // Remembers where the opening quote will stand, so the escaped path can be copied from json_
    // instead of being escaped twice.
    const std::size_t path_at = json_.size();
    wire::append_quoted(json_, r.path);
    // The path as the answer line quotes it.
    quoted_ += "\\n";
    // Skips the quote at each end. A path a"b is written as "a\"b", 6 characters, of which the
    // inner 4 are copied.
    quoted_.append(json_, path_at + 1, json_.size() - path_at - 2);
    quoted_ += r.is_dir ? "\\tdir\\t" : "\\tfile\\t";
    quoted_ += size_text;
    json_ += R"(,"size":)";
    json_ += size_text;
    json_ += '}';
    lines_ += '\n';
    // The plain text takes the path unescaped; only the JSON and the quoted lines need escapes.
    lines_ += r.path;
    lines_ += r.is_dir ? "\tdir\t" : "\tfile\t";
    lines_ += size_text;
  }

  // Together with std::equal_to<> this lets find take a string_view without building a std::string
  // for every folder row.
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
  };
  std::unordered_map<std::string, std::int64_t, Hash, std::equal_to<>> folder_bytes_;
  std::string json_;
  std::string lines_;
  std::string quoted_;
};

// What a depth-1 answer is made of, all but its ages, which come from their
// stamps each time the answer is written.
struct LsBody {
  std::string entries_json;
  std::string lines;         // the text's entry lines
  std::string quoted_lines;  // the same as the answer line quotes them
  std::optional<std::string> next_cursor;
  // Points at a string literal, so it stays valid however long the body is kept.
  const char* source = "index";
  std::optional<workspace::ListingTotals> totals;
};

// Writes the whole answer from a finished body. Body is only read, because the memo may share it
// with other calls; the ages come in separately since they differ from one answer to the next.
ToolOutput render(const LsBody& body, const Json& index, std::optional<std::int64_t> index_age) {
  const bool cut = body.next_cursor.has_value();
  std::string text =
      "source=" + std::string(body.source) + " index=" + json_text(index) + " cut=" + (cut ? "true" : "false");
  std::string quoted = wire::quote(text);
  // Reopens the quoted header by dropping its closing quote, so the lines that are already escaped
  // can follow inside the same JSON string.
  quoted.pop_back();
  quoted.reserve(quoted.size() + body.quoted_lines.size() + 1);
  quoted += body.quoted_lines;
  quoted += '"';
  text += body.lines;
  // The entries go into the answer as they stand, between the members
  // written before and after them.
  wire::JsonWriter out;
  // Keys are written in alphabetical order, the order in which a dumped tree would have them.
  out.begin_object();
  out.key("cursor");
  if (cut) {
    out.string(encode_cursor(*body.next_cursor));
  } else {
    out.null();
  }
  out.key("cut");
  out.boolean(cut);
  out.key("entries");
  // Takes out what is written so far, up to and including the "entries" key. The rest of the
  // object is collected separately and taken at the end.
  std::string head = out.cut();
  out.raw("");  // the entries' place
  out.key("index");
  out.value(index);
  out.key("index_age");
  out.number_or_null(index_age);
  out.key("source");
  out.string(body.source);
  out.key("totals");
  if (body.totals) {
    const workspace::ListingTotals& t = *body.totals;
    out.begin_object();
    out.key("bytes");
    out.number(t.bytes);
    out.key("computing");
    out.boolean(t.computing);
    out.key("exact");
    out.boolean(t.exact);
    out.key("files");
    out.number(t.files);
    out.key("folders");
    out.begin_array();
    for (const workspace::FolderTotal& f : t.folders) {
      out.begin_object();
      out.key("bytes");
      out.number(f.bytes);
      out.key("files");
      out.number(f.files);
      out.key("path");
      out.string(f.path);
      out.end_object();
    }
    out.end_array();
    out.end_object();
  } else {
    out.null();
  }
  out.end_object();
  // The tree stays null, as ToolOutput requires when data_json is set.
  ToolOutput result{std::move(text), std::nullopt, Json()};
  result.data_json = std::move(head);
  // The pieces join as head, entries array, rest, and only in that order form one object. The
  // entries are copied, as the body may be kept for later calls.
  result.data_json_more = {body.entries_json, out.take()};
  result.summary_json = std::move(quoted);
  return result;
}

// The last index page of ls at depth 1, kept for a repeat of the same call.
// Its rows are unchanged while the reader's data_version is: every other
// connection's commit moves it, the desktop program's, the indexer's and
// this server's own writer's alike. The page is read after the version,
// so a commit between the two only costs a refill.
struct LsMemo {
  // Weak, so a kept page does not keep its workspace alive.
  std::weak_ptr<const WorkspaceContext> owner;
  std::int64_t version = 0;
  std::string path;
  std::optional<std::string> cursor;
  std::uint64_t limit = 0;
  // Null until a first page is kept, which is how a lookup tells an empty slot.
  std::shared_ptr<const LsBody> body;
  // The stamps hold moments instead of ages, so a repeat some time later still shows a current
  // age.
  std::optional<std::int64_t> listed_at;
  std::optional<std::int64_t> indexed_at;
  std::string state;

  // Neither side ordering before the other means both pointers share one control block. Addresses
  // are not compared, so a new context placed where an old one was freed is not taken for it.
  bool same_owner(const std::shared_ptr<const WorkspaceContext>& context) const {
    // The page is of its workspace's mounts: another workspace, even one
    // over the same reader, never takes it.
    return !owner.expired() && !owner.owner_before(context) && !context.owner_before(owner);
  }
};

// One page for the whole process: keeping another replaces it, so two different calls in turn do
// not help each other.
struct LsMemoSlot {
  std::mutex mutex;
  LsMemo memo;  // under mutex
};

// Leaked, as the process's other singletons are.
LsMemoSlot& memo_slot() {
  static auto* slot = new LsMemoSlot;
  return *slot;
}

boost::asio::awaitable<Result<std::int64_t>> data_version(const db::Database& db) {
  auto reply = db.submit_read([](db::Connection& c) -> Result<std::int64_t> {
    // SQLite gives this number a meaning only in comparison with an earlier one from the same
    // connection; by itself it says nothing.
    ORVO_TRY(st, c.prepare("PRAGMA data_version"));
    ORVO_TRY(row, st.step());
    if (!row) return fail("data_version returned no row");
    return st.int64(0);
  });
  auto version = co_await reply.result();
  co_return version;
}

// The same shape as index_json, with the age worked out from a stamp; null when there is no stamp.
Json aged_index(const std::string& state, std::optional<std::int64_t> indexed_at, std::int64_t now) {
  return Json{{"age", indexed_at ? Json(store::age_since(*indexed_at, now)) : Json()}, {"state", state}};
}

// Lists one folder: tries the kept page first, otherwise lists, renders, and keeps the page if it
// came from the index. Holding owner in the coroutine keeps the context alive across the awaits.
asio::awaitable<ToolOutcome> ls_depth1(std::shared_ptr<const WorkspaceContext> owner, workspace::ParsedPath path,
                                       std::optional<std::string> cursor, std::uint64_t limit, bool fresh) {
  const WorkspaceContext& context = *owner;
  // Both are copied now because path is moved into list_live below.
  std::string mount_name = path.mount;
  std::string path_key = path_text(path);
  // Without a version nothing is kept or served; the listing reports what
  // went wrong.
  std::optional<std::int64_t> version;
  // A fresh call and the workspace root leave version empty, and so neither read the memo nor fill
  // it.
  if (!fresh && !mount_name.empty() && context.fs->db) {
    auto reading = data_version(context.fs->db);
    auto read = co_await std::move(reading);
    if (read) version = *read;
  }
  if (version) {
    LsMemoSlot& slot = memo_slot();
    // Nothing is awaited while this lock is held.
    std::unique_lock lock(slot.mutex);
    const LsMemo& m = slot.memo;
    // Every input that shapes the page has to match, the limit included, since a different limit
    // cuts at a different entry.
    if (m.body && m.version == *version && m.limit == limit && m.path == path_key && m.cursor == cursor &&
        m.same_owner(owner)) {
      // Copying the shared pointer and the stamps under the lock lets rendering happen after it is
      // released; another call may replace the slot meanwhile without harming this body.
      std::shared_ptr<const LsBody> body = m.body;
      const std::optional<std::int64_t> listed_at = m.listed_at, indexed_at = m.indexed_at;
      const std::string state = m.state;
      lock.unlock();
      const std::int64_t now = store::now_seconds();
      std::optional<std::int64_t> age;
      if (listed_at) age = store::age_since(*listed_at, now);
      co_return render(*body, aged_index(state, indexed_at, now), age);
    }
  }
  // Taken before and after the listing, so that a page whose ages straddle a change of second can
  // be told apart below.
  const std::int64_t listed_from = store::now_seconds();
  // Shared, because list_live may fill it row by row while it runs. The cap at 1000 bounds the
  // memory reserved up front.
  auto rows = std::make_shared<LsEntries>(static_cast<std::size_t>(std::min<std::uint64_t>(limit, 1000)));
  auto listing = workspace::ops::list_live(*context.fs, std::move(path), cursor, limit, fresh, rows);
  auto page = co_await std::move(listing);
  if (!page) co_return std::unexpected(errors::tool_error_from(std::move(page.error())));
  const std::int64_t listed_to = store::now_seconds();
  // Stands when no mount has the name, as for the workspace root.
  Json index{{"state", "mounts"}};
  if (const workspace::Mount* m = context.fs->find(mount_name)) {
    // The state that came with the page is preferred; a separate lookup is made only when the page
    // brought none.
    if (page->index) {
      index = index_json(*page->index);
    } else {
      auto looking = index_state(context, *m);
      auto state = co_await std::move(looking);
      if (!state) co_return std::unexpected(std::move(state.error()));
      index = std::move(*state);
    }
  }
  // A page that was not streamed has written no rows yet. Its totals go in first, then its
  // entries, through the same writer.
  if (!page->streamed) {
    if (page->totals) rows->totals(*page->totals);
    for (const Entry& e : page->entries) {
      rows->row(workspace::PageRow{e.path, e.is_dir, e.size, e.modified,
                                   e.etag ? std::optional<std::string_view>(*e.etag) : std::nullopt});
    }
  }
  auto body = std::make_shared<LsBody>();
  body->lines = rows->take_lines();
  body->quoted_lines = rows->take_quoted_lines();
  body->entries_json = rows->take_json();
  body->next_cursor = std::move(page->next_cursor);
  body->source = page->source == workspace::ListSource::Live ? "live" : "index";
  body->totals = std::move(page->totals);
  // Rendered before body is moved into the memo.
  ToolOutput out = render(*body, index, page->age);
  // The ages were taken within one second: their stamps are exact.
  if (version && page->source == workspace::ListSource::Index && page->index && listed_from == listed_to) {
    LsMemo kept;
    kept.owner = owner;
    kept.version = *version;
    kept.path = std::move(path_key);
    kept.cursor = std::move(cursor);
    kept.limit = limit;
    kept.body = std::move(body);
    kept.state = page->index->state;
    // A saturated age has no stamp to give back.
    const auto stamp = [&](std::optional<std::int64_t> age, std::optional<std::int64_t>& at) {
      std::int64_t t = 0;
      // A page listed at 1000 with an age of 30 gets the stamp 970. If the subtraction overflows,
      // the page is not kept. A missing age is fine and leaves its stamp empty.
      if (age && __builtin_sub_overflow(listed_to, *age, &t)) return false;
      if (age) at = t;
      return true;
    };
    if (stamp(page->age, kept.listed_at) && stamp(page->index->age, kept.indexed_at)) {
      LsMemoSlot& slot = memo_slot();
      std::lock_guard lock(slot.mutex);
      slot.memo = std::move(kept);
    }
  }
  co_return out;
}

// Depth 2 or 3: folders listed one page at a time, flattened in path order.
asio::awaitable<ToolOutcome> ls_traverse(const WorkspaceContext& context, workspace::ParsedPath root,
                                                 std::optional<std::string> cursor, std::uint64_t limit,
                                                 std::uint64_t depth, bool fresh) {
  // One stack holds two kinds of work: a folder page still to be listed, and an entry waiting to
  // be reported. A folder item carries its own depth, 0 for the root; an entry item carries the
  // depth of the folder it was found in.
  struct Item {
    bool folder;
    workspace::ParsedPath path;               // folder items
    std::optional<std::string> page;    // folder items: page cursor
    Entry entry;               // entry items
    std::uint64_t depth;
  };
  // The larger of the two limits, used here as the number of folder pages one call may list.
  const std::uint64_t budget = std::max(context.limits.grep_files, context.limits.rm_objects);
  std::vector<Item> stack;
  stack.push_back(Item{true, std::move(root), std::nullopt, {}, 0});
  std::vector<Json> results;
  std::uint64_t pages = 0;
  bool more = false;
  while (!stack.empty()) {
    // Moved out before anything is pushed. Growing the stack relocates its items, and the
    // reference to the entry taken below must stay valid.
    Item item = std::move(stack.back());
    stack.pop_back();
    if (item.folder) {
      // Counts pages, not entries. Each call walks from the root again, so pages that lie before
      // the cursor count as well.
      if (++pages > budget) {
        co_return std::unexpected(
            errors::error_object("LimitReached", "directory traversal budget reached; narrow the path"));
      }
      // A copy, since item.path is needed again for the folder's next page.
      workspace::ParsedPath folder = item.path;
      auto listing = workspace::ops::list_live(*context.fs, std::move(folder), item.page, 200, fresh);
      auto page = co_await std::move(listing);
      if (!page) co_return std::unexpected(errors::tool_error_from(std::move(page.error())));
      // Pushed under this page's entries, so it is listed only after all of them and their
      // subfolders are done.
      if (page->next_cursor) stack.push_back(Item{true, item.path, page->next_cursor, {}, item.depth});
      // Pushed in reverse so that the first entry is popped first. With entries a and b/ and a
      // next page, the stack from the top reads a, b/, next page.
      for (auto it = page->entries.rbegin(); it != page->entries.rend(); ++it) {
        stack.push_back(Item{false, {}, std::nullopt, std::move(*it), item.depth});
      }
      continue;
    }
    const std::uint64_t d = item.depth + 1;
    const Entry& e = item.entry;
    // A folder whose whole subtree sorts before the cursor was paged past.
    const bool behind = cursor && e.path <= *cursor && !cursor->starts_with(e.path);
    // With the cursor at "/m/b/x", "/m/a/" is skipped whole, "/m/b/" is entered again because the
    // cursor lies inside it, and "/m/c/" comes after the cursor and is entered as usual.
    if (e.is_dir && d < depth && !behind) {
      auto sub = workspace::path::parse(e.path);
      if (!sub) co_return std::unexpected(errors::tool_error_from(std::move(sub.error())));
      // Only queued here: the folder itself is reported first, in this same pass, and its contents
      // follow.
      stack.push_back(Item{true, std::move(*sub), std::nullopt, {}, d});
    }
    // The cursor is the last path already given out, so an equal path is dropped too. This comes
    // after the descent, since a folder may have been reported earlier while its contents were
    // not.
    if (cursor && e.path <= *cursor) continue;
    Json entry = entry_json(e);
    entry["depth"] = d;
    results.push_back(std::move(entry));
    // One entry past the limit proves there is more, and page_result cuts it off again.
    if (results.size() == limit + 1) {
      more = true;
      break;
    }
  }
  Listing out = page_result(std::move(results), more, limit, "mixed",
                            Json{{"note", "depth traversal; folder pages may use index or live metadata"},
                                 {"state", "partial"}});
  co_return ToolOutput{std::move(out.text), std::nullopt, std::move(out.data)};
}

struct Target {
  // Null when the scope names a mount the workspace does not have; glob and search then answer
  // OutsideWorkspace.
  const workspace::Mount* mount;
  workspace::ParsedPath path;
  std::string text;
};

// The scope's targets: the scope itself, or every mount folder for "/".
ToolResult<std::vector<Target>> targets_of(const WorkspaceContext& context, const std::optional<std::string>& scope) {
  auto parsed = workspace::path::parse(path_or_root(scope));
  if (!parsed) return std::unexpected(errors::tool_error_from(std::move(parsed.error())));
  std::vector<Target> out;
  if (!parsed->mount.empty()) {
    const workspace::Mount* m = context.fs->find(parsed->mount);
    // Taken before parsed is moved into the target.
    std::string text = path_text(*parsed);
    out.push_back(Target{m, std::move(*parsed), std::move(text)});
    return out;
  }
  for (const workspace::Mount* m : workspace::list_mounts(*context.fs)) {
    auto folder = workspace::path::parse("/" + m->name + "/");
    if (!folder) return std::unexpected(errors::tool_error_from(std::move(folder.error())));
    out.push_back(Target{m, std::move(*folder), "/" + m->name + "/"});
  }
  return out;
}

errors::ToolError outside() { return errors::error_object("OutsideWorkspace", "path is outside this workspace"); }
errors::ToolError no_index() {
  return errors::error_object("IndexUnavailable", "index unavailable; use ls fresh:true");
}

// Asks each target for its own page, then merges by path and cuts once. Any failing target fails
// the call.
asio::awaitable<ToolOutcome> glob(std::shared_ptr<WorkspaceContext> owner, Args args, std::optional<std::string> cursor,
                                  std::uint64_t limit) {
  const WorkspaceContext& context = *owner;
  // Every target gets the same cursor, a workspace path; text that does not parse as one is
  // refused before any lookup.
  if (cursor && !workspace::path::parse(*cursor)) co_return std::unexpected(path_cursor_error());
  if (args.pattern && args.pattern->size() > workspace::glob::kMaxPatternBytes) {
    co_return std::unexpected(errors::error_object(
        "InvalidArgument", "pattern must be at most " + std::to_string(workspace::glob::kMaxPatternBytes) + " bytes"));
  }
  if (!context.db) co_return std::unexpected(no_index());
  auto targets = targets_of(context, args.path);
  if (!targets) co_return std::unexpected(std::move(targets.error()));
  Json index = Json::array();
  std::vector<Json> results;
  bool more = false;
  for (Target& t : *targets) {
    if (t.mount == nullptr) co_return std::unexpected(outside());
    auto looking = index_state(context, *t.mount);
    auto state = co_await std::move(looking);
    if (!state) co_return std::unexpected(std::move(state.error()));
    index.push_back(Json{{"index", std::move(*state)}, {"path", t.text}});
    auto pattern_arg = require_arg(args.pattern, "pattern");
    if (!pattern_arg) co_return std::unexpected(std::move(pattern_arg.error()));
    std::string pattern = *pattern_arg;
    if (!pattern.starts_with('/')) {
      std::string base = path_text(t.path);
      while (base.ends_with('/')) base.pop_back();
      pattern = base + "/" + pattern;
    }
    // Asking each target for limit + 1 ensures that the merged page misses nothing, even when all
    // its entries come from a single mount. What is cut off is found again from the next cursor.
    auto paging = workspace::glob::glob_index(*context.fs, t.path, std::move(pattern), cursor, limit + 1);
    auto page = co_await std::move(paging);
    if (!page) co_return std::unexpected(errors::tool_error_from(std::move(page.error())));
    for (const Entry& e : page->entries) results.push_back(entry_json(e));
    if (page->next_cursor) more = true;
  }
  if (results.size() > 1) order_by_path(results);
  Listing out = page_result(std::move(results), more, limit, "index", std::move(index));
  co_return ToolOutput{std::move(out.text), std::nullopt, std::move(out.data)};
}

// Pages by rank over the merged hits. With a limit of 10 and "rank:20", each target is asked for
// its best 31, the merged list is sorted, the first 20 are dropped, 10 are shown, and the next
// cursor is "rank:30".
asio::awaitable<ToolOutcome> search(std::shared_ptr<WorkspaceContext> owner, Args args,
                                    std::optional<std::string> cursor, std::uint64_t limit) {
  const WorkspaceContext& context = *owner;
  if (!context.db) co_return std::unexpected(no_index());
  auto targets = targets_of(context, args.path);
  if (!targets) co_return std::unexpected(std::move(targets.error()));
  auto rank = parse_search_cursor(cursor);
  if (!rank) co_return std::unexpected(std::move(rank.error()));
  const std::uint64_t start = rank->value_or(0);
  // Keeps start + limit + 1 from wrapping. page_limit holds limit to 1000, so the right side
  // cannot wrap either.
  if (start > UINT64_MAX - limit - 1) {
    co_return std::unexpected(errors::error_object("InvalidArgument", "invalid search cursor"));
  }
  const std::uint64_t fetch = start + limit + 1;
  Json index = Json::array();
  std::vector<Json> results;
  bool more = false;
  for (Target& t : *targets) {
    if (t.mount == nullptr) co_return std::unexpected(outside());
    auto looking = index_state(context, *t.mount);
    auto state = co_await std::move(looking);
    if (!state) co_return std::unexpected(std::move(state.error()));
    index.push_back(Json{{"index", std::move(*state)}, {"path", t.text}});
    auto query_arg = require_arg(args.query, "query");
    if (!query_arg) co_return std::unexpected(std::move(query_arg.error()));
    // No cursor is passed on: a rank applies to the merged order, so every target has to be read
    // from its best hit.
    auto searching = workspace::glob::search_names(*context.fs, t.path, std::move(*query_arg), std::nullopt, fetch);
    auto page = co_await std::move(searching);
    if (!page) co_return std::unexpected(errors::tool_error_from(std::move(page.error())));
    for (const auto& scored : page->entries) {
      Json entry = entry_json(scored.first);
      entry["score"] = static_cast<double>(scored.second);
      results.push_back(std::move(entry));
    }
    if (page->next_cursor) more = true;
  }
  // Must precede the dropping of the first ranks, which mean something only in the merged order.
  order_by_score(results);
  // A rank past the last hit gives an empty page instead of an error, and keeps the erase below
  // within the vector.
  if (start >= results.size()) {
    results.clear();
  } else {
    results.erase(results.begin(), results.begin() + static_cast<std::ptrdiff_t>(start));
  }
  const bool cut = more || results.size() > limit;
  if (results.size() > limit) results.resize(limit);
  // Counts the hits actually shown, after the cut, so the next page starts right behind them.
  std::optional<std::string> next = encode_search_cursor(cut, start, results.size());
  Json entries(std::move(results));
  std::string text = listing_text(entries, "index", index, cut);
  Json data{{"cursor", next ? Json(*next) : Json()},
            {"cut", cut},
            {"entries", std::move(entries)},
            {"index", std::move(index)},
            {"source", "index"}};
  co_return ToolOutput{std::move(text), std::nullopt, std::move(data)};
}

// Checks cursor, path and depth, then picks the way of listing: depth 1 has the direct writer and
// the memo, while 2 and 3 walk the tree.
asio::awaitable<ToolOutcome> ls(std::shared_ptr<WorkspaceContext> context, Args args, std::optional<std::string> cursor,
                                std::uint64_t limit) {
  if (cursor && !workspace::path::parse(*cursor)) co_return std::unexpected(path_cursor_error());
  auto path = required_path(std::move(args.path));
  if (!path) co_return std::unexpected(std::move(path.error()));
  const std::uint64_t depth = args.depth.value_or(1);
  if (depth < 1 || depth > 3) co_return std::unexpected(errors::error_object("InvalidArgument", "depth must be 1..=3"));
  const bool fresh = args.fresh.value_or(false);
  if (depth == 1) {
    auto run = ls_depth1(context, std::move(*path), std::move(cursor), limit, fresh);
    ToolOutcome out = co_await std::move(run);
    co_return out;
  }
  // The walk borrows the context by reference; this coroutine's own shared pointer keeps it alive
  // until the walk has ended.
  auto run = ls_traverse(*context, std::move(*path), std::move(cursor), limit, depth, fresh);
  ToolOutcome out = co_await std::move(run);
  co_return out;
}

using PagedQuery = asio::awaitable<ToolOutcome> (*)(std::shared_ptr<WorkspaceContext> context, Args args,
                                                    std::optional<std::string> cursor, std::uint64_t limit);

// ls, glob and search hold one backend permit for the whole run and read
// the page size, then the cursor, before they list.
asio::awaitable<ToolOutcome> paged(std::shared_ptr<WorkspaceContext> context, Args args, PagedQuery query) {
  // Taken before the arguments are checked and given back when the coroutine ends, on every path
  // out.
  runtime::Semaphore::Permit permit = co_await context->backend_permits->acquire();
  auto limit = page_limit(args.limit);
  if (!limit) co_return std::unexpected(std::move(limit.error()));
  auto cursor = decode_cursor(args.cursor);
  if (!cursor) co_return std::unexpected(std::move(cursor.error()));
  auto run = query(std::move(context), std::move(args), std::move(*cursor), *limit);
  ToolOutcome out = co_await std::move(run);
  co_return out;
}

}  // namespace

asio::awaitable<ToolResult<Json>> index_state(const WorkspaceContext& context, const workspace::Mount& mount) {
  auto looking = workspace::ops::index_state(*context.fs, mount);
  auto state = co_await std::move(looking);
  if (!state) co_return std::unexpected(errors::tool_error_from(std::move(state.error())));
  // An index that does not know the mount is a state to report, not an error, and has the same two
  // members as a known one.
  if (!*state) co_return Json{{"age", nullptr}, {"state", "unavailable"}};
  co_return index_json(**state);
}

// Takes its own permit, since it has no page size or cursor to go through paged for.
asio::awaitable<ToolOutcome> mounts_tool(std::shared_ptr<WorkspaceContext> context, std::string, Args) {
  runtime::Semaphore::Permit permit = co_await context->backend_permits->acquire();
  auto run = mounts(*context);
  ToolOutcome out = co_await std::move(run);
  co_return out;
}

// Not a coroutine itself: the arguments are moved into paged's frame, so nothing refers back to
// this call once it has returned.
asio::awaitable<ToolOutcome> ls_tool(std::shared_ptr<WorkspaceContext> context, std::string, Args args) {
  return paged(std::move(context), std::move(args), ls);
}

asio::awaitable<ToolOutcome> glob_tool(std::shared_ptr<WorkspaceContext> context, std::string, Args args) {
  return paged(std::move(context), std::move(args), glob);
}

asio::awaitable<ToolOutcome> search_tool(std::shared_ptr<WorkspaceContext> context, std::string, Args args) {
  return paged(std::move(context), std::move(args), search);
}

}  // namespace orvo::tools::query
