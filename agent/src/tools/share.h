#pragma once
// The share tool: a presigned read link for one object, so content that is
// not text can leave the workspace without handing out credentials.

#include <cstdint>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "tools/args.h"
#include "tools/context.h"
#include "tools/mod.h"

namespace orvo::tools::share {

// The longest validity a presigned link can carry (seven days): a longer
// one would be refused by the storage, or the link would stop working early.
inline constexpr std::uint64_t kMaxLinkSeconds = 604800;

// The lifetime used: `ttl` or an hour, at most `max_share_ttl` and the
// presign limit. Zero is InvalidArgument "ttl must be positive".
ToolResult<std::uint64_t> link_ttl(std::optional<std::uint64_t> ttl, std::uint64_t max_share_ttl);

boost::asio::awaitable<ToolOutcome> share(std::shared_ptr<WorkspaceContext> context, Args args);

}  // namespace orvo::tools::share
