/*
 * Connects to a profile's storage and probes it, stopping at the first error. Opening hands the
 * probed client back, while testing uses a tighter request policy and answers only success or
 * failure.
 */
#include "jobs/connection.h"

namespace orvo::jobs {

objects::Async<objects::Client> open_connection(profiles::Profile profile) {
  auto built = objects::connect(profile);
  if (!built) co_return Result<objects::Client>(std::unexpected(std::move(built).error()));
  objects::Client client = std::move(*built);
  // The client is not moved into the probe, as `test_connection` does, because it is returned
  // afterwards.
  auto probed = co_await objects::probe(client);
  if (!probed) co_return Result<objects::Client>(std::unexpected(std::move(probed).error()));
  co_return Result<objects::Client>(std::move(client));
}

// Three tries of 4 s and two waits of 1 s add up to 14 s. Equal first and longest waits keep the
// pause from growing, and zero jitter keeps it exact.
objects::RequestPolicy test_policy() {
  objects::RequestPolicy policy;
  policy.operation_timeout = kTestTryLimit;
  policy.step_timeout = kTestTryLimit;
  policy.max_retries = kTestRetries;
  policy.first_wait = kTestRetryWait;
  policy.max_wait = kTestRetryWait;
  policy.jitter = [](std::chrono::milliseconds) { return std::chrono::milliseconds(0); };
  return policy;
}

objects::Async<void> test_connection(profiles::Profile profile) {
  // The user waits on this answer: a bound of its own, not the transfers' one.
  auto client = objects::connect(profile, test_policy());
  if (!client) co_return Result<void>(std::unexpected(std::move(client).error()));
  auto probed = co_await objects::probe(std::move(*client));
  if (!probed) co_return Result<void>(std::unexpected(std::move(probed).error()));
  co_return Result<void>();
}

}  // namespace orvo::jobs
