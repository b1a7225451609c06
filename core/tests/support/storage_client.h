#pragma once
// Storage clients on the test peers, and running a storage awaitable to its
// end from a test's plain thread.

#include <set>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "runtime/runtime.h"
#include "storage/client.h"
#include "entry/entry.h"
#include "support/s3_server.h"

namespace orvo::test {

// A policy for tests: no waits between retries, short time limits.
storage::RequestPolicy fast_policy();

// A path-style client of `bucket` on `server`, with its keys.
storage::StorageClient client_for(const S3Server& server, const std::string& bucket,
                                  storage::RequestPolicy policy = fast_policy(), bool checksums = false,
                                  const std::string& endpoint_override = {});

// Writes every key, many at once: a folder marker for a key ending in "/",
// else the key's own bytes. The first error's text, or "" when all went in.
std::string write_keys(const storage::StorageClient& client, const std::vector<std::string>& keys);

// What `rclone lsf -R` lists of the bucket (below `path` when given): every
// key and every folder above one, a line each.
std::set<std::string> rclone_tree(const S3Server& server, const std::string& bucket, const std::string& path = {});

// Every key of the bucket, folder markers included, as `s3cmd ls -r`
// lists them.
std::set<std::string> s3cmd_keys(const S3Server& server, const std::string& bucket);

// `n` bytes of a fixed pseudo-random pattern; another `seed`, another pattern.
std::string pattern(std::size_t n, unsigned seed = 1);

// The same connection without keys: presigning and signed requests fail.
storage::StorageClient client_without_keys(const storage::StorageClient& client);

// One object of `body`, written or failing the test.
void put_object(const storage::StorageClient& client, const std::string& key, const std::string& body);
// The object's bytes, or "<missing>".
std::string read_object(const storage::StorageClient& client, const std::string& key);
// Object `key` as a listing entry, with its size, ETag and time as storage
// gives them now; the test fails when it cannot be read.
Entry stat_entry(const storage::StorageClient& client, const std::string& key);

// Runs the awaitable made by `make` on the core runtime and waits for it.
template <class F>
auto await(F make) {
  auto task = runtime::spawn(std::move(make));
  auto v = task.wait();
  if (!v) throw std::runtime_error("storage task ended without a result");
  return std::move(*v);
}

}  // namespace orvo::test
