#pragma once
// What a storage client is built from, and the request policy it applies.
// Fixed when the client is built and never changed afterwards.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "runtime/semaphore.h"

namespace orvo::storage {

using namespace std::chrono_literals;

struct RequestPolicy {
  // Limit of one request as a whole (metadata, delete, copy, one part, the
  // opening of a read) and of each step of a streamed transfer or listing.
  std::chrono::milliseconds operation_timeout = 60s;
  std::chrono::milliseconds step_timeout = 60s;
  // Retries of temporary failures after the first attempt.
  int max_retries = 3;
  std::chrono::milliseconds first_wait = 1s;
  double factor = 2.0;
  std::chrono::milliseconds max_wait = 60s;
  // Extra wait added to `wait` (tests make it zero); the default adds a
  // random amount of up to half the wait.
  std::function<std::chrono::milliseconds(std::chrono::milliseconds wait)> jitter;

  // Parts of multipart transfers.
  std::uint64_t part_size = 8ull << 20;
  int parts_in_flight = 4;
  // Copies larger than this go through UploadPartCopy.
  std::uint64_t multipart_copy_threshold = 5ull << 30;
  // Largest part of a multipart copy (S3's limit is 5 GiB).
  std::uint64_t copy_part_size = 512ull << 20;
  // Bytes a streamed read may hold before the connection is paused.
  std::size_t read_buffer = 8u << 20;
};

enum class ChecksumAlgorithm { None, Crc32c };

// Where a client writes down the multipart uploads it starts: the parts of
// an upload whose process dies are stored (and billed) until someone aborts
// them, and no listing of objects shows them. Both calls come from the
// upload's own task and are awaited; neither can fail the upload.
class UploadJournal {
 public:
  virtual ~UploadJournal() = default;
  // A new upload of object `key`, before its first part is sent.
  virtual boost::asio::awaitable<void> started(std::string key, std::string upload_id) = 0;
  // The upload was completed or aborted.
  virtual boost::asio::awaitable<void> ended(std::string key, std::string upload_id) = 0;
};

struct ClientConfig {
  std::string bucket;
  std::string region = "us-east-1";
  std::optional<std::string> endpoint;  // "https://host[:port]"; AWS when none
  std::optional<std::string> root;      // without leading "/", ends in "/"
  std::optional<std::string> access_key_id;
  std::optional<std::string> secret_access_key;
  bool virtual_host_style = false;
  ChecksumAlgorithm checksum = ChecksumAlgorithm::None;
  RequestPolicy policy;
  // HTTP requests in flight, one budget shared by every client that holds
  // it (the tool server's workspace); none in the desktop program.
  std::shared_ptr<runtime::Semaphore> request_limit;
  // None: uploads are not written down.
  std::shared_ptr<UploadJournal> uploads;
};

}  // namespace orvo::storage
