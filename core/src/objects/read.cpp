/*
 * Reads keys live from storage, mostly by passing the request on. stat() and read() go further
 * when a key is NotFound: stored_spelling() looks for another Unicode form, and the request is
 * repeated with the key it gives. Errors of another kind are returned without that search.
 */
#include "objects/read.h"

#include "objects/spelling.h"

namespace orvo::objects {

namespace asio = boost::asio;

namespace {

// For a folder there may be no object to describe, so size stays 0 and the optional fields stay
// empty.
Metadata folder_metadata() {
  Metadata m;
  m.is_dir = true;
  return m;
}

// The kind comes from the key alone: "a/b/" is a folder and "a/b" is not, whatever the HEAD says.
// Pass the key that the HEAD was made for.
Metadata metadata_of(const storage::ObjectHead& head, std::string_view key) {
  Metadata m;
  m.is_dir = key.ends_with('/');
  m.size = head.size;
  m.modified = head.modified;
  m.etag = head.etag;
  m.content_type = head.content_type;
  return m;
}

bool not_found(const CoreError& e) { return e.kind() == ErrorKind::NotFound; }

}  // namespace

boost::asio::awaitable<Result<Properties>> properties(const Namespace& ns, std::string key) {
  auto op = storage::stat(ns.client, std::move(key));
  co_return co_await std::move(op);
}

boost::asio::awaitable<Result<bool>> exists(const Namespace& ns, std::string key, bool is_dir) {
  auto op = storage::exists(std::move(key), ns.client, is_dir);
  co_return co_await std::move(op);
}

boost::asio::awaitable<Result<std::vector<std::uint8_t>>> read_all(const Namespace& ns, std::string key) {
  auto op = storage::read_all(ns.client, std::move(key));
  co_return co_await std::move(op);
}

boost::asio::awaitable<Result<std::vector<std::uint8_t>>> read_first(const Namespace& ns, std::string key,
                                                                     std::uint64_t n) {
  auto op = storage::read_range(ns.client, std::move(key), n);
  co_return co_await std::move(op);
}

boost::asio::awaitable<Result<Metadata>> stat(const Namespace& ns, std::string key) {
  // The root has no key of its own to ask for, so it is a folder without any request.
  if (key.empty()) co_return folder_metadata();
  const auto& client = ns.client;
  auto head_op = client.head(key);
  auto head = co_await std::move(head_op);
  if (head) co_return metadata_of(*head, key);
  // Only NotFound leaves room for a folder or another spelling; another error does not tell
  // whether the key exists.
  if (!not_found(head.error())) co_return std::unexpected(head.error());
  // With only "photos/x.jpg" stored, a HEAD of "photos" finds nothing, but this listing shows that
  // it is a folder.
  auto below_op = has_children(client, key);
  auto below = co_await std::move(below_op);
  if (!below) co_return std::unexpected(below.error());
  if (*below) co_return folder_metadata();

  // Not there as spelt; maybe stored in another Unicode form. The lookup
  // only adds to the plain answer: when it fails, that answer stands.
  auto stored_op = stored_spelling(ns, key);
  auto stored = co_await std::move(stored_op);
  if (!stored || !*stored) co_return std::unexpected(head.error());
  auto again_op = client.head(**stored);
  auto again = co_await std::move(again_op);
  if (again) co_return metadata_of(*again, **stored);
  // Unlike a failed lookup, this error concerns a key that the lookup did find, so it is reported.
  if (!not_found(again.error())) co_return std::unexpected(again.error());
  auto below_stored_op = has_children(client, **stored);
  auto below_stored = co_await std::move(below_stored_op);
  if (!below_stored) co_return std::unexpected(below_stored.error());
  if (*below_stored) co_return folder_metadata();
  // Nothing under the stored spelling either: the answer is the first error, the one for the key
  // as given.
  co_return std::unexpected(head.error());
}

boost::asio::awaitable<Result<std::string>> read(const Namespace& ns, std::string key,
                                                 std::optional<storage::ByteRange> range) {
  auto get_op = ns.client.get(key, range);
  auto bytes = co_await std::move(get_op);
  if (bytes || !not_found(bytes.error())) co_return bytes;
  // The key is moved only here, as the first request had to leave it whole for this lookup.
  auto stored_op = stored_spelling(ns, std::move(key));
  auto stored = co_await std::move(stored_op);
  // The first NotFound stands when the lookup fails, finds nothing or names a folder, which is not
  // read as an object.
  if (!stored || !*stored || stored->value().ends_with('/')) co_return bytes;
  auto again_op = ns.client.get(**stored, range);
  auto again = co_await std::move(again_op);
  // From here the second answer counts, error or not; the first NotFound is dropped.
  co_return again;
}

boost::asio::awaitable<Result<storage::ObjectReader>> open_read(const Namespace& ns, std::string key,
                                                                std::optional<storage::ByteRange> range,
                                                                std::optional<std::string> if_match) {
  auto op = ns.client.open_read(std::move(key), range, std::move(if_match));
  co_return co_await std::move(op);
}

boost::asio::awaitable<Result<std::string>> presign(const Namespace& ns, std::string key,
                                                    std::chrono::seconds validity) {
  auto op = ns.client.presign_get(std::move(key), validity);
  co_return co_await std::move(op);
}

}  // namespace orvo::objects
