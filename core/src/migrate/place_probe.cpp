/*
 * Tells whether two storage locations are one by writing a randomly named object through one
 * client and asking the other for it. probe_keys places the same name below both locations, so a
 * hit on the other side means they share storage. The verdict starts as unknown and changes only
 * on a clear answer.
 */
#include "migrate/place_probe.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <random>
#include <utility>

#include "migrate/keys.h"
#include "storage/build.h"

namespace orvo::migrate {

namespace {
namespace probe_local {

constexpr std::string_view kProbeBody = "orvo: a probe of where this job reads and writes; safe to delete\n";

// A selection has no single prefix, so its base stands in for it.
std::string source_location(const Job& job) {
  return normalize_prefix(job.source_items.empty() ? job.source_prefix : job.source_base);
}

}  // namespace probe_local
}  // namespace

std::string probe_name() {
  std::random_device device;
  std::string out(kPlaceProbePrefix);
  static constexpr char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 4; ++i) {
    // Four words of eight digits give 32; the lowest digit is written first, so 0x1234abcd becomes
    // "dcba4321".
    std::uint32_t word = device();
    for (int j = 0; j < 8; ++j, word >>= 4) out.push_back(kHex[word & 0xf]);
  }
  return out;
}

ProbeKeys probe_keys(const Job& job, std::string_view name) {
  ProbeKeys keys;
  keys.source = probe_local::source_location(job) + std::string(name);
  keys.target = normalize_prefix(job.target_prefix) + std::string(name);
  return keys;
}

boost::asio::awaitable<PlaceVerdict> probe_place(Job job, storage::StorageClient source, storage::StorageClient target,
                                                 ProbeWay way) {
  const ProbeKeys keys = probe_keys(job, probe_name());
  const bool from_source = way == ProbeWay::through_source;
  const storage::StorageClient& writer = from_source ? source : target;
  const storage::StorageClient& looker = from_source ? target : source;
  const std::string& written = from_source ? keys.source : keys.target;
  const std::string& looked = from_source ? keys.target : keys.source;

  PlaceVerdict verdict;
  // The body is a view together with its owner, and the static keeps the one buffer alive for
  // every probe.
  static const auto kBytes = std::make_shared<const std::string>(probe_local::kProbeBody);
  auto writing = writer.put(written, storage::http::Body{kBytes, *kBytes});
  auto put = co_await std::move(writing);
  if (!put) {
    verdict.why = CoreError(std::string(kProbeUnwritten), std::move(put.error()));
    co_return verdict;
  }
  auto looking = looker.head(looked);
  auto head = co_await std::move(looking);
  if (head) {
    // Only NotFound proves absence. Any other error, such as a refused request, says nothing about
    // the object, so the kind stays unknown.
    verdict.kind = PlaceVerdict::Kind::one_place;
  } else if (head.error().kind() == ErrorKind::NotFound) {
    verdict.kind = PlaceVerdict::Kind::apart;
  } else {
    verdict.why = CoreError(std::string(kProbeUnlooked), std::move(head.error()));
  }
  // Whatever was seen: the probe goes.
  auto removing = writer.remove(written);
  if (auto removed = co_await std::move(removing); !removed) {
    verdict.left_at = written;
    // An earlier failure to look keeps its place in why; left_at still reports the remaining
    // object.
    if (!verdict.why) verdict.why = CoreError(std::string(kProbeLeft) + "：" + written, std::move(removed.error()));
  }
  co_return verdict;
}

Result<storage::StorageClient> probe_target_client(const Job& job) {
  ORVO_TRY(config, storage::client_config(job.target_profile, false));
  config.policy.max_retries = 0;
  // min keeps a shorter timeout the profile already sets and cuts a longer one to 15 seconds.
  config.policy.operation_timeout = std::min(config.policy.operation_timeout, std::chrono::milliseconds(15'000));
  return storage::StorageClient::create(std::move(config));
}

}  // namespace orvo::migrate
