/*
 * Most helpers here wrap one storage coroutine or one command-line client so that a plain test
 * thread can use it. Storage calls go through the `await` template, or in `write_keys` through
 * tasks it spawns and waits for itself, so nothing started here outlives its call. The two listing
 * helpers run rclone and s3cmd instead, which gives tests a view of the bucket that doesn't depend
 * on the storage code. Set-up and listing failures throw; `put_object` and `stat_entry` report
 * through gtest.
 */
#include "support/storage_client.h"

#include <gtest/gtest.h>

#include <atomic>

#include "storage/objects.h"
#include "support/process.h"

namespace orvo::test {

storage::RequestPolicy fast_policy() {
  storage::RequestPolicy p;
  p.operation_timeout = std::chrono::seconds(20);
  p.step_timeout = std::chrono::seconds(20);
  p.first_wait = std::chrono::milliseconds(1);
  // The callback ignores the wait it is handed and returns zero.
  p.jitter = [](std::chrono::milliseconds) { return std::chrono::milliseconds(0); };
  return p;
}

storage::StorageClient client_for(const S3Server& server, const std::string& bucket, storage::RequestPolicy policy,
                                  bool checksums, const std::string& endpoint_override) {
  storage::ClientConfig c;
  c.bucket = bucket;
  c.region = server.region;
  c.endpoint = endpoint_override.empty() ? server.endpoint : endpoint_override;
  c.access_key_id = server.access_key;
  c.secret_access_key = server.secret_key;
  c.policy = std::move(policy);
  if (checksums) c.checksum = storage::ChecksumAlgorithm::Crc32c;
  auto client = storage::StorageClient::create(std::move(c));
  if (!client) throw std::runtime_error(client.error().full());
  return *client;
}

std::string write_keys(const storage::StorageClient& client, const std::vector<std::string>& keys) {
  // The counter is the whole work queue: each `next++` hands one index to one worker, so no key is
  // written twice. A worker ends at the first index past the end or at its own first error, while
  // the others carry on.
  std::atomic<std::size_t> next{0};
  std::vector<runtime::Task<std::string>> workers;
  for (int w = 0; w < 24; ++w) {
    workers.push_back(runtime::spawn([&client, &keys, &next]() -> boost::asio::awaitable<std::string> {
      for (;;) {
        const std::size_t i = next++;
        if (i >= keys.size()) co_return std::string();
        auto key = keys[i];
        std::vector<std::uint8_t> body;
        if (!key.ends_with('/')) body.assign(key.begin(), key.end());
        auto r = co_await storage::write(client, std::move(key), std::move(body));
        if (!r) co_return r.error().full();
      }
    }));
  }
  std::string first;
  // Every task is waited for even after an error, because the workers hold references to `next`,
  // `keys` and `client`. The error kept is the first in worker order, which need not be the
  // earliest in time.
  for (auto& w : workers) {
    auto err = w.wait().value_or("the writer task ended without a result");
    if (first.empty()) first = std::move(err);
  }
  return first;
}

std::set<std::string> rclone_tree(const S3Server& server, const std::string& bucket, const std::string& path) {
  auto r = run({"rclone", "lsf", "-R", "t:" + bucket + (path.empty() ? "" : "/" + path)}, rclone_env(server));
  if (r.exit_code != 0) throw std::runtime_error("rclone lsf failed: " + r.err);
  std::set<std::string> out;
  std::size_t start = 0;
  // Splits on newlines and skips empty lines, so "a/\na/b\n" gives {"a/", "a/b"}. A last line
  // without a newline still counts.
  while (start < r.out.size()) {
    auto end = r.out.find('\n', start);
    if (end == std::string::npos) end = r.out.size();
    if (end > start) out.insert(r.out.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

std::set<std::string> s3cmd_keys(const S3Server& server, const std::string& bucket) {
  auto args = s3cmd_args(server);
  args.insert(args.end(), {"ls", "--recursive", "s3://" + bucket});
  auto r = run(args, {{"AWS_CA_BUNDLE", std::nullopt}});
  if (r.exit_code != 0) throw std::runtime_error("s3cmd ls failed: " + r.err);
  const std::string prefix = "s3://" + bucket + "/";
  std::set<std::string> out;
  for (std::size_t at = r.out.find(prefix); at != std::string::npos; at = r.out.find(prefix, at)) {
    at += prefix.size();
    out.insert(r.out.substr(at, r.out.find('\n', at) - at));
  }
  return out;
}

std::string pattern(std::size_t n, unsigned seed) {
  std::string s(n, '\0');
  // Multiplying by an odd number modulo 2^32 maps different seeds to different starting states.
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& c : s) {
    x = x * 1664525u + 1013904223u;
    // The top byte is taken because the low bits of such a generator repeat after very short
    // cycles.
    c = static_cast<char>(x >> 24);
  }
  return s;
}

void put_object(const storage::StorageClient& client, const std::string& key, const std::string& body) {
  auto r = await([&]() { return storage::write(client, key, std::vector<std::uint8_t>(body.begin(), body.end())); });
  // A fatal assertion returns from this helper only; the calling test runs on unless it checks for
  // the failure.
  ASSERT_TRUE(r) << r.error().full();
}

std::string read_object(const storage::StorageClient& client, const std::string& key) {
  auto r = await([&]() { return storage::read_all(client, key); });
  return r ? std::string(r->begin(), r->end()) : "<missing>";
}

Entry stat_entry(const storage::StorageClient& client, const std::string& key) {
  auto meta = await([&]() { return storage::stat(client, key); });
  EXPECT_TRUE(meta) << key << ": " << (meta ? std::string() : meta.error().full());
  Entry e;
  e.path = key;
  // Without a slash `rfind` gives npos, and npos + 1 wraps to 0, so "b.txt" keeps its whole name.
  // "a/b.txt" gives "b.txt", and a marker "a/" gives an empty name.
  e.name = key.substr(key.rfind('/') + 1);
  if (meta) {
    e.size = meta->size;
    e.etag = meta->etag;
    e.modified = meta->modified;
  }
  return e;
}

storage::StorageClient client_without_keys(const storage::StorageClient& client) {
  // `auto` makes a copy, so dropping the keys leaves the caller's client as it was.
  auto config = client.config();
  config.access_key_id.reset();
  config.secret_access_key.reset();
  auto keyless = storage::StorageClient::create(config);
  if (!keyless) throw std::runtime_error(keyless.error().full());
  return *keyless;
}

}  // namespace orvo::test
