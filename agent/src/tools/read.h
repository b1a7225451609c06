#pragma once
// The stat and read tools: live metadata of one path, and a file as
// numbered lines a window at a time, small images whole.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <memory>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "tools/args.h"
#include "tools/context.h"
#include "tools/mod.h"

namespace orvo::tools::read {

// The token of [next_offset, start_line + consumed] when more remains.
std::optional<std::string> encode_read_cursor(bool more, std::uint64_t next_offset, std::uint64_t start_line,
                                              std::uint64_t consumed);

// A JSON pair of unsigned 64-bit integers (byte offset, line number).
std::optional<std::pair<std::uint64_t, std::uint64_t>> parse_read_cursor(std::string_view text);
errors::ToolError read_cursor_error();

std::optional<std::size_t> last_newline(std::string_view text);
std::optional<std::string_view> after_newline(std::optional<std::size_t> position, std::string_view text);

// "<line>:<text>" per line object.
std::vector<std::string> render_lines(const nlohmann::json& lines);

// An optional etag as the read header shows it: None, or Some("...") with
// quotes, backslashes and control characters escaped.
std::string debug_etag(const std::optional<std::string>& etag);

// What one response may carry of an object's lines (they show twice: in the
// data and in the text).
inline constexpr std::size_t kMaxResponseBytes = 8u << 20;

// Where a read window lies in the object.
struct Window {
  std::uint64_t start_offset = 0;
  std::uint64_t start_line = 1;
  std::uint64_t size = 0;  // of the whole object
  bool cut = false;        // the window ends before the object does
};

// Steps after the fetch for an object that is not an image: the binary
// answer, or the numbered lines with their cursor. `meta` is the stat object.
ToolResult<ToolOutput> window_output(nlohmann::json meta, std::string_view fetched, const Window& window,
                                             std::optional<std::uint64_t> offset,
                                             std::optional<std::uint64_t> limit,
                                             std::optional<std::string> etag);

// Images below this size come back whole, whatever max_read_bytes says.
inline constexpr std::uint64_t kMaxImageBytes = 2u << 20;

// Standard base64 with padding.
std::string base64(std::string_view bytes);

// Both hold one backend permit for their whole run and always ask storage.
boost::asio::awaitable<ToolOutcome> stat(std::shared_ptr<WorkspaceContext> context, Args args);
boost::asio::awaitable<ToolOutcome> read(std::shared_ptr<WorkspaceContext> context, Args args);

}  // namespace orvo::tools::read
