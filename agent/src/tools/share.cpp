/*
 * Turns a path and an optional lifetime into a presigned link, holding one backend permit from
 * before argument checks until the coroutine ends.
 */
#include "tools/share.h"

#include <algorithm>
#include <chrono>

#include "workspace/ops.h"

namespace orvo::tools::share {

namespace asio = boost::asio;

ToolResult<std::uint64_t> link_ttl(std::optional<std::uint64_t> ttl, std::uint64_t max_share_ttl) {
  // The smallest of the three wins: no ttl under a max_share_ttl of 86400 gives 3600, and a ttl of
  // 1000000 under a max_share_ttl of 2000000 gives 604800. Zero can come from either the argument
  // or the configured limit.
  const std::uint64_t used = std::min({ttl.value_or(3600), max_share_ttl, kMaxLinkSeconds});
  if (used == 0) return std::unexpected(errors::error_object("InvalidArgument", "ttl must be positive"));
  return used;
}

asio::awaitable<ToolOutcome> share(std::shared_ptr<WorkspaceContext> context, Args args) {
  runtime::Semaphore::Permit permit = co_await context->backend_permits->acquire();
  auto text = require_arg(std::move(args.path), "path");
  if (!text) co_return std::unexpected(std::move(text.error()));
  auto path = workspace::path::parse(*text);
  if (!path) co_return std::unexpected(errors::tool_error_from(std::move(path.error())));
  auto ttl = link_ttl(args.ttl, context->limits.max_share_ttl);
  if (!ttl) co_return std::unexpected(std::move(ttl.error()));
  // No stat first: a link to a key that does not exist yet is allowed.
  auto signing = workspace::ops::share_link(*context->fs, *path, std::chrono::seconds(static_cast<std::int64_t>(*ttl)));
  auto url = co_await std::move(signing);
  if (!url) co_return std::unexpected(errors::tool_error_from(std::move(url.error())));
  // Reports the lifetime after capping, so the caller sees when it got less than it asked for.
  co_return summary_text(nlohmann::json{{"path", path_text(*path)}, {"ttl", *ttl}, {"url", std::move(*url)}});
}

}  // namespace orvo::tools::share
