#pragma once
// The query tools' helpers: search and path cursors, the order of glob and
// search results, the image sniffing of read, and the default scope.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "tools/args.h"
#include "tools/context.h"
#include "entry/entry.h"
#include "tools/mod.h"
#include "workspace/workspace_fs.h"

namespace orvo::tools::query {

// "image/png", "image/jpeg", "image/gif", "image/webp" or none.
std::optional<std::string_view> image_mime(std::string_view bytes);

// The token of "rank:<start + count>" when more results follow.
std::optional<std::string> encode_search_cursor(bool more, std::uint64_t start, std::uint64_t count);
// "rank:" and an optional "+" and digits; else "invalid search cursor".
ToolResult<std::optional<std::uint64_t>> parse_search_cursor(const std::optional<std::string>& text);

// InvalidArgument "invalid path cursor", for a cursor of ls or glob that is
// not a workspace path.
errors::ToolError path_cursor_error();

// The scope argument, or "/" when absent (an empty text stays empty).
std::string path_or_root(std::optional<std::string> path);

// Stable, in place: by the bytes of "path" (no text path first); by "score"
// descending under IEEE totalOrder.
void order_by_path(std::vector<nlohmann::json>& results);
void order_by_score(std::vector<nlohmann::json>& hits);

// {etag, is_dir, mtime, path, size} of a listing entry.
nlohmann::json entry_json(const Entry& entry);

struct Listing {
  nlohmann::json data;
  std::string text;
};

// The first `limit` results, cut and a path cursor when more remain.
Listing page_result(std::vector<nlohmann::json> results, bool more, std::uint64_t limit, std::string_view source,
                    nlohmann::json index);

// "source=... index=... cut=...", then "path\tdir|file\tsize" per entry.
std::string listing_text(const nlohmann::json& entries, std::string_view source, const nlohmann::json& index,
                         bool cut);

// The mounts, ls, glob and search tools; each holds one backend permit for
// its whole run.
boost::asio::awaitable<ToolOutcome> mounts_tool(std::shared_ptr<WorkspaceContext> context, std::string tool, Args args);
boost::asio::awaitable<ToolOutcome> ls_tool(std::shared_ptr<WorkspaceContext> context, std::string tool, Args args);
boost::asio::awaitable<ToolOutcome> glob_tool(std::shared_ptr<WorkspaceContext> context, std::string tool, Args args);
boost::asio::awaitable<ToolOutcome> search_tool(std::shared_ptr<WorkspaceContext> context, std::string tool, Args args);

// {"age", "state"} of the mount's namespace in the index; "unavailable"
// without a database.
boost::asio::awaitable<ToolResult<nlohmann::json>> index_state(const WorkspaceContext& context,
                                                               const workspace::Mount& mount);

}  // namespace orvo::tools::query
