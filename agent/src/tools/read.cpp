/*
 * Serves metadata and file content for one workspace path, the content as numbered text lines, an
 * image or a short note on binary data. Both entry points take one backend permit, then resolve
 * the path through the same lookup. A read checks its cursor against the size just looked up,
 * fetches one byte window and either encodes an image or hands the bytes to the text pager. The
 * pager cuts the window into whole lines and returns a cursor of byte offset and line number, from
 * which the next call resumes.
 */
#include "tools/read.h"

#include <cstdio>
#include <limits>

#include "wire/wire_json.h"
#include "tools/content.h"
#include "tools/query.h"
#include "workspace/ops.h"

namespace orvo::tools::read {

// Gives the position after the lines already consumed, or nothing when no bytes are left. With
// start_line 1, 200 lines consumed and next_offset 5000, the encoded payload is [5000,201].
std::optional<std::string> encode_read_cursor(bool more, std::uint64_t next_offset, std::uint64_t start_line,
                                              std::uint64_t consumed) {
  if (!more) return std::nullopt;
  // The comparison comes before the addition so that an unsigned wrap cannot yield a small line
  // number; the sum sticks at the maximum instead.
  std::uint64_t line = start_line > std::numeric_limits<std::uint64_t>::max() - consumed
                           ? std::numeric_limits<std::uint64_t>::max()
                           : start_line + consumed;
  return encode_cursor("[" + std::to_string(next_offset) + "," + std::to_string(line) + "]");
}

// Checks shape only: an array of exactly two unsigned integers, so a negative or fractional number
// gives none. Whether the pair fits the file is checked in read_file, which knows the size.
std::optional<std::pair<std::uint64_t, std::uint64_t>> parse_read_cursor(std::string_view text) {
  wire::Read read = wire::read_json(text);
  if (read.too_deep) return std::nullopt;
  nlohmann::json v = std::move(read.value);
  if (v.is_discarded() || !v.is_array() || v.size() != 2 || !v[0].is_number_unsigned() || !v[1].is_number_unsigned()) {
    return std::nullopt;
  }
  return std::pair{v[0].get<std::uint64_t>(), v[1].get<std::uint64_t>()};
}

errors::ToolError read_cursor_error() { return errors::error_object("InvalidArgument", "invalid read cursor"); }

std::optional<std::size_t> last_newline(std::string_view text) {
  std::size_t p = text.rfind('\n');
  if (p == std::string_view::npos) return std::nullopt;
  return p;
}

// Returns the text up to and including the newline at that position, as a view into the caller's
// buffer. "ab\ncd" with position 2 gives "ab\n"; no position gives none.
std::optional<std::string_view> after_newline(std::optional<std::size_t> position, std::string_view text) {
  if (!position) return std::nullopt;
  return text.substr(0, *position + 1);
}

std::vector<std::string> render_lines(const nlohmann::json& lines) {
  std::vector<std::string> out;
  out.reserve(lines.size());
  for (const nlohmann::json& l : lines) {
    out.push_back(json_text(l.value("line", nlohmann::json())) + ":" + l.value("text", std::string()));
  }
  return out;
}

// Writes none as None and a"b as Some("a\"b"), so quotes and control bytes in an etag cannot break
// the one-line header of the text output.
std::string debug_etag(const std::optional<std::string>& etag) {
  if (!etag) return "None";
  std::string out = "Some(\"";
  for (unsigned char c : *etag) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += "\")";
  return out;
}

// Turns the fetched window into numbered lines plus paging state. The meta object must already
// hold a string under "path". Binary content returns before the line limit is looked at, so a bad
// limit is reported only for text.
ToolResult<ToolOutput> window_output(nlohmann::json meta, std::string_view fetched, const Window& window,
                                             std::optional<std::uint64_t> offset,
                                             std::optional<std::uint64_t> limit,
                                             std::optional<std::string> etag) {
  const std::uint64_t fetched_bytes = fetched.size();
  std::optional<std::string> text = content::as_text(fetched, window.cut);
  if (!text) {
    meta["bytes"] = fetched_bytes;
    meta["kind"] = "binary";
    meta["suggested_tool"] = "share";
    return summary_text(std::move(meta));
  }
  const std::uint64_t max_lines = limit.value_or(200);
  if (max_lines < 1 || max_lines > 10000) {
    return std::unexpected(errors::error_object("InvalidArgument", "line limit must be 1..=10000"));
  }
  std::string_view kept = *text;
  // A cut window may end in the middle of a line, so only the part through its last newline is
  // shown. From "ab\ncd" the "cd" is dropped and the next cursor starts at its first byte. Without
  // any newline the cursor could never advance, hence the error.
  if (window.cut) {
    std::optional<std::string_view> whole = after_newline(last_newline(kept), kept);
    if (!whole) {
      return std::unexpected(
          errors::error_object("LimitReached", "line exceeds max_read_bytes; use share or increase the read cap"));
    }
    kept = *whole;
  }
  nlohmann::json lines = nlohmann::json::array();
  // Both counters include lines skipped by offset, since line numbers and the cursor are measured
  // from the start of the window, not from the first line shown.
  std::uint64_t consumed = 0;
  std::uint64_t consumed_bytes = 0;
  std::size_t response_bytes = 0;
  bool capped = false;
  std::size_t pos = 0;
  while (pos < kept.size()) {
    std::size_t nl = kept.find('\n', pos);
    std::size_t end = nl == std::string_view::npos ? kept.size() : nl + 1;
    std::string_view line = kept.substr(pos, end - pos);
    // Skipping comes before the limit test, so skipped lines do not use up the limit. An offset
    // beyond the window shows no lines but still moves the cursor past all that was kept.
    if (offset && consumed < *offset) {
      consumed_bytes += line.size();
      ++consumed;
      pos = end;
      continue;
    }
    if (lines.size() == max_lines) break;
    // The newline must go first, as only then is the carriage return of a CRLF ending the last
    // character.
    if (line.ends_with('\n')) line.remove_suffix(1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    nlohmann::json item{{"line", 0}, {"text", std::string(line)}};
    // The line shows once in the data and once in the text, both escaped
    // as JSON strings on the wire.
    std::size_t cost = 2 * json_text(item["text"]).size() + 48;
    // Checked before any counter moves, so a refused line stays unconsumed and the cursor points
    // at its first byte.
    if (response_bytes + cost > kMaxResponseBytes) {
      // A line that alone passes the cap cannot be paged past with a cursor.
      if (lines.empty()) {
        return std::unexpected(
            errors::error_object("LimitReached", "line exceeds the response size cap; use share"));
      }
      capped = true;
      break;
    }
    response_bytes += cost;
    item["line"] = window.start_line > UINT64_MAX - consumed ? UINT64_MAX : window.start_line + consumed;
    lines.push_back(std::move(item));
    // Uses the span in the window, not line.size(), because the line has lost its ending by now
    // and the byte offset would drift.
    consumed_bytes += end - pos;
    ++consumed;
    pos = end;
  }
  const std::uint64_t next = window.start_offset + consumed_bytes;
  // Compares with the size of the whole file, so it is true after a line limit, the response cap
  // or a cut window alike.
  const bool truncated = next < window.size;
  nlohmann::json cursor = nullptr;
  nlohmann::json next_offset = nullptr;
  if (truncated) {
    cursor = *encode_read_cursor(true, next, window.start_line, consumed);
    std::uint64_t line_after = window.start_line > UINT64_MAX - consumed ? UINT64_MAX : window.start_line + consumed;
    next_offset = line_after == 0 ? 0 : line_after - 1;
  }
  std::string out = meta["path"].get<std::string>() + " etag=" + debug_etag(etag) +
                    " fetched=" + std::to_string(fetched_bytes) + " B\n";
  // Must run before the lines are moved into meta below.
  std::vector<std::string> rendered = render_lines(lines);
  for (std::size_t i = 0; i < rendered.size(); ++i) {
    if (i > 0) out += '\n';
    out += rendered[i];
  }
  if (capped) out += "\n[response size cap of 8 MiB reached; continue with cursor]";
  meta["bytes"] = fetched_bytes;
  meta["cursor"] = std::move(cursor);
  // Tells whether the byte window stopped short of the file end, which differs from truncated: a
  // small file stopped by the line limit has this false and truncated true.
  meta["fetched_cut"] = window.cut;
  meta["kind"] = "text";
  meta["lines"] = std::move(lines);
  meta["next_offset"] = std::move(next_offset);
  meta["truncated"] = truncated;
  return ToolOutput{std::move(out), std::nullopt, std::move(meta)};
}

// Encodes three bytes as four characters and pads the last group with "=": "Man" gives TWFu, "Ma"
// gives TWE= and "M" gives TQ==.
std::string base64(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Each byte passes through unsigned char first; a negative char would otherwise spread its
    // sign bits over the neighbouring bytes.
    std::uint32_t v = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16 |
                      static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8 |
                      static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    std::uint32_t v = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
    if (rest == 2) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

namespace {

namespace asio = boost::asio;
using Json = nlohmann::json;

// The result of look_up. The metadata stays beside its JSON form because read_file still needs the
// size, directory flag and etag after the object has been moved on.
struct Looked {
  workspace::ParsedPath path;
  workspace::ops::Metadata meta;
  Json object;  // the stat object
};

// Steps shared by stat and read, once the permit is held.
asio::awaitable<ToolResult<Looked>> look_up(const WorkspaceContext& context, std::optional<std::string> path_arg) {
  auto text = require_arg(std::move(path_arg), "path");
  if (!text) co_return std::unexpected(std::move(text.error()));
  auto path = workspace::path::parse(*text);
  if (!path) co_return std::unexpected(errors::tool_error_from(std::move(path.error())));
  auto stating = workspace::ops::stat(*context.fs, *path);
  auto meta = co_await std::move(stating);
  if (!meta) co_return std::unexpected(errors::tool_error_from(std::move(meta.error())));
  // Absent metadata becomes null, so the keys are the same for every entry. The object is built
  // before path and meta are moved into the result.
  Json object{{"content_type", meta->content_type ? Json(*meta->content_type) : Json()},
              {"etag", meta->etag ? Json(*meta->etag) : Json()},
              {"is_dir", meta->is_dir},
              {"mtime", meta->modified ? Json(*meta->modified) : Json()},
              {"path", path_text(*path)},
              {"size", meta->size}};
  co_return Looked{std::move(*path), std::move(*meta), std::move(object)};
}

// [start, end) of the object; an empty range asks storage nothing.
asio::awaitable<Result<std::string>> fetch(const WorkspaceContext& context, const workspace::ParsedPath& path,
                                           std::uint64_t start, std::uint64_t end) {
  // Reached for an empty file and for a cursor that sits exactly at the end of the file.
  if (start >= end) co_return std::string();
  auto reading = workspace::ops::read_range(*context.fs, path, workspace::ops::ByteRange{start, end});
  auto bytes = co_await std::move(reading);
  co_return bytes;
}

// Expects the caller to hold the permit and to keep the context alive until it finishes.
asio::awaitable<ToolOutcome> read_file(const WorkspaceContext& context, Args args) {
  auto looking = look_up(context, std::move(args.path));
  auto looked = co_await std::move(looking);
  if (!looked) co_return std::unexpected(std::move(looked.error()));
  if (looked->meta.is_dir) co_return std::unexpected(errors::error_object("InvalidArgument", "read requires a file"));
  auto decoded = decode_cursor(args.cursor);
  if (!decoded) co_return std::unexpected(std::move(decoded.error()));
  Window window;
  window.size = looked->meta.size;
  if (*decoded) {
    auto pair = parse_read_cursor(**decoded);
    if (!pair) co_return std::unexpected(read_cursor_error());
    window.start_offset = pair->first;
    window.start_line = pair->second;
  }
  if (window.start_offset > window.size || window.start_line == 0 ||
      (window.start_offset == 0 && window.start_line != 1)) {
    co_return std::unexpected(read_cursor_error());
  }
  const std::uint64_t cap = context.limits.max_read_bytes;
  // Stops at the cap or the file end without letting the sum wrap. With size 10 and cap 4, offset
  // 0 ends at 4 and is cut, while offset 8 ends at 10 and is not.
  const std::uint64_t end = window.start_offset > UINT64_MAX - cap ? window.size
                                                                   : std::min(window.size, window.start_offset + cap);
  window.cut = end < window.size;
  auto fetching = fetch(context, looked->path, window.start_offset, end);
  auto fetched = co_await std::move(fetching);
  if (!fetched) co_return std::unexpected(errors::tool_error_from(std::move(fetched.error())));
  // Only the first bytes can identify an image, so a resumed read goes straight to the text path.
  // Offset and limit have no effect on an image.
  if (window.start_offset == 0 && window.size < kMaxImageBytes) {
    if (std::optional<std::string_view> mime = query::image_mime(*fetched)) {
      std::string image = std::move(*fetched);
      // The type was found in the first window alone; an image must be delivered whole, so a cut
      // window is replaced by a second fetch of the full range, past the read cap but below
      // kMaxImageBytes.
      if (end < window.size) {
        auto again = fetch(context, looked->path, 0, window.size);
        auto whole = co_await std::move(again);
        if (!whole) co_return std::unexpected(errors::tool_error_from(std::move(whole.error())));
        image = std::move(*whole);
      }
      Json data = std::move(looked->object);
      data["bytes"] = image.size();
      data["kind"] = "image";
      ToolOutput out = summary_text(std::move(data));
      out.image = std::pair{std::string(*mime), base64(image)};
      co_return out;
    }
  }
  co_return window_output(std::move(looked->object), *fetched, window, args.offset, args.limit,
                          std::move(looked->meta.etag));
}

}  // namespace

asio::awaitable<ToolOutcome> stat(std::shared_ptr<WorkspaceContext> context, Args args) {
  // The permit lives in this coroutine's frame and is given back on every return. The helpers take
  // none themselves, so one call never waits for a second permit while holding its first.
  runtime::Semaphore::Permit permit = co_await context->backend_permits->acquire();
  auto looking = look_up(*context, std::move(args.path));
  auto looked = co_await std::move(looking);
  if (!looked) co_return std::unexpected(std::move(looked.error()));
  co_return summary_text(std::move(looked->object));
}

// Holds the shared context and the permit across the whole run, as read_file has only a reference
// to the context and may fetch twice.
asio::awaitable<ToolOutcome> read(std::shared_ptr<WorkspaceContext> context, Args args) {
  runtime::Semaphore::Permit permit = co_await context->backend_permits->acquire();
  auto run = read_file(*context, std::move(args));
  ToolOutcome out = co_await std::move(run);
  co_return out;
}

}  // namespace orvo::tools::read
