#include "jobs/connection.h"

#include "listing/live.h"
#include "storage/build.h"

namespace orvo::jobs {

storage::Async<storage::StorageClient> open_connection(profiles::Profile profile) {
  auto built = storage::build_operator(profile, false);
  if (!built) co_return Result<storage::StorageClient>(std::unexpected(std::move(built).error()));
  storage::StorageClient client = std::move(*built);
  auto probed = co_await listing::probe_root(client);
  if (!probed) co_return Result<storage::StorageClient>(std::unexpected(std::move(probed).error()));
  co_return Result<storage::StorageClient>(std::move(client));
}

storage::Async<void> test_connection(profiles::Profile profile) {
  auto opened = co_await open_connection(std::move(profile));
  if (!opened) co_return Result<void>(std::unexpected(std::move(opened).error()));
  co_return Result<void>();
}

}  // namespace orvo::jobs
