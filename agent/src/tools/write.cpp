#include "tools/write.h"


namespace orvo::tools::write {

std::uint64_t count_occurrences(std::string_view text, std::string_view old) {
  std::uint64_t n = 0;
  for (std::size_t at = text.find(old); at != std::string_view::npos; at = text.find(old, at + old.size())) ++n;
  return n;
}

std::string replace_text(std::string_view text, std::string_view old, std::string_view replacement, bool all) {
  std::string out;
  out.reserve(text.size());
  std::size_t from = 0;
  for (std::size_t at = text.find(old); at != std::string_view::npos; at = text.find(old, from)) {
    out.append(text.substr(from, at - from));
    out.append(replacement);
    from = at + old.size();
    if (!all) break;
  }
  out.append(text.substr(from));
  return out;
}

}  // namespace orvo::tools::write

#include "storage/client.h"
#include "vfs/mod.h"
#include "write_hook/write_hook.h"

namespace orvo::tools::write {
namespace {

namespace asio = boost::asio;
using Json = nlohmann::json;

asio::awaitable<server::ToolOutcome> mkdir(const WorkspaceContext& context, const vfs::ParsedPath& path) {
  auto resolved = vfs::resolve_for_access(*context.fs, path, true, false);
  if (!resolved) co_return std::unexpected(errors::tool_error_from(std::move(resolved.error())));
  if (path.rest.empty()) {
    co_return std::unexpected(errors::tool_error_from(vfs::VfsError::of(vfs::VfsError::Kind::InvalidPath).error()));
  }
  std::string key = resolved->key;
  while (key.ends_with('/')) key.pop_back();
  key += '/';
  auto create = resolved->client.create_dir(key);
  Result<void> created = co_await std::move(create);
  if (!created) co_return std::unexpected(errors::tool_error_from(std::move(created.error())));
  std::optional<db::Database> db;
  if (context.fs->db) db = context.fs->db;
  std::string identity = vfs::storage_identity(*resolved->mount);
  // The answer waits for the index update but does not depend on it.
  auto record = write_hook::update_index_after_write(std::move(db), std::move(identity), std::move(key), 0);
  co_await std::move(record);
  co_return summary_text(Json{{"path", path_text(path)}});
}

}  // namespace

asio::awaitable<server::ToolOutcome> write_tools(std::shared_ptr<WorkspaceContext> context, std::string tool,
                                                 Args args) {
  runtime::Semaphore::Permit permit = co_await context->backend_permits->acquire();
  auto path_text_arg = require_arg(std::move(args.path), "path");
  if (!path_text_arg) co_return std::unexpected(std::move(path_text_arg.error()));
  auto path = vfs::path::parse(*path_text_arg);
  if (!path) co_return std::unexpected(errors::tool_error_from(std::move(path.error())));
  if (tool != "mkdir") co_return std::unexpected(errors::error_object("BackendError", "tool " + tool + " is not available"));
  auto run = mkdir(*context, *path);
  server::ToolOutcome out = co_await std::move(run);
  co_return out;
}

}  // namespace orvo::tools::write
