// g++ 12 pairs the coroutine frame's aligned_alloc with asio's own
// operator delete across inlining and warns, though asio frees it with free.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "objects/write.h"

#include <memory>

#include <openssl/evp.h>

#include "entry/keys.h"
#include "objects/error.h"
#include "objects/spelling.h"
#include "objects/trash.h"
#include "objects/upkeep.h"
#include "storage/objects.h"
#include "storage/s3_error.h"

namespace orvo::objects {

namespace {

bool write_not_found(const CoreError& e) { return e.kind() == ErrorKind::NotFound; }

std::string_view without_quotes(std::string_view etag) {
  while (etag.starts_with('"')) etag.remove_prefix(1);
  while (etag.ends_with('"')) etag.remove_suffix(1);
  return etag;
}

// Only a refusal that the storage answered to the one request sent proves
// the write did not happen; after a time-out, a dropped connection, a 5xx or
// an answer to a second attempt it may have.
bool certainly_not_written(const CoreError& e) {
  const auto status = storage::http_status(e);
  return status && *status >= 400 && *status < 500 && !storage::retried(e);
}

std::string md5_hex(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), digest, &len, EVP_md5(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

// Whether the stored object is `content` as one PutObject leaves it: its
// size, and an ETag that is the content's MD5. A storage whose ETags are no
// MD5 (encrypted objects) never matches, so nothing is decided on a guess.
bool holds(const storage::ObjectHead& head, std::string_view content) {
  if (head.size != content.size() || !head.etag) return false;
  std::string etag(without_quotes(*head.etag));
  for (auto& c : etag) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return etag == md5_hex(content);
}

}  // namespace

boost::asio::awaitable<Result<WriteOutcome>> write(const Namespace& ns, std::string key, std::string content,
                                                   WriteCondition condition, bool keep_replaced) {
  if (key.empty() || key.ends_with('/')) co_return fail("an object key cannot end in \"/\"", ErrorKind::InvalidInput);
  const auto& client = ns.client;
  const auto* if_match = std::get_if<IfMatch>(&condition);
  const bool create_only = std::holds_alternative<CreateOnly>(condition);
  const auto caps = client.capabilities();
  const bool enforced = if_match ? caps.write_if_match : create_only ? caps.write_if_not_exists : true;

  std::optional<storage::ObjectHead> current;
  {
    auto head_op = client.head(key);
    auto head = co_await std::move(head_op);
    if (head) {
      current = std::move(*head);
    } else if (!write_not_found(head.error())) {
      co_return std::unexpected(head.error());
    } else {
      // An object stored under another Unicode form of the name is the one
      // the caller sees listed: replace that one, never add a twin.
      auto stored_op = stored_spelling(ns, key);
      auto stored = co_await std::move(stored_op);
      if (stored && *stored) {
        auto again_op = client.head(**stored);
        auto again = co_await std::move(again_op);
        if (again) {
          key = std::move(**stored);
          current = std::move(*again);
        } else if (!write_not_found(again.error())) {
          co_return std::unexpected(again.error());
        }
      }
    }
  }

  if (create_only && current) co_return std::unexpected(conflict_error(current->etag, false));
  if (if_match) {
    const bool matches = current && current->etag && without_quotes(*current->etag) == without_quotes(if_match->etag);
    if (!matches) co_return std::unexpected(conflict_error(current ? current->etag : std::nullopt, true));
  }

  std::optional<std::string> kept;
  if (current && keep_replaced) {
    auto keep_op = keep_in_trash(ns, key);
    auto keep = co_await std::move(keep_op);
    if (!keep) co_return std::unexpected(keep.error());
    kept = std::move(*keep);
  }

  storage::WriteOptions opts;
  if (enforced && if_match) opts.if_match = if_match->etag;
  if (enforced && create_only) opts.if_none_match = true;
  const std::uint64_t size = content.size();
  auto owned = std::make_shared<const std::string>(std::move(content));
  storage::http::Body bytes{owned, *owned};
  auto put_op = client.put(key, std::move(bytes), std::move(opts));
  auto put = co_await std::move(put_op);

  std::optional<std::string> etag;
  if (!put) {
    const auto kind = put.error().kind();
    const bool refused = kind == ErrorKind::AlreadyExists || kind == ErrorKind::PreconditionFailed;
    // A condition refused on a second attempt may have met the first
    // attempt's own object, its answer lost on the way: look before deciding.
    std::optional<Result<storage::ObjectHead>> fresh;
    if (refused && storage::retried(put.error())) {
      auto fresh_op = client.head(key);
      fresh = co_await std::move(fresh_op);
    }
    if (fresh && *fresh && holds(**fresh, *owned)) {
      etag = (*fresh)->etag;
    } else {
      if (kept && certainly_not_written(put.error())) {
        auto remove_op = client.remove(*kept);
        auto removed = co_await std::move(remove_op);
        (void)removed;  // a leftover trash copy harms nothing
      }
      auto report_op = report_unfinished(ns);
      co_await std::move(report_op);
      if (!refused) co_return std::unexpected(put.error());
      if (!fresh) {
        auto fresh_op = client.head(key);
        fresh = co_await std::move(fresh_op);
      }
      co_return std::unexpected(conflict_error(*fresh ? (*fresh)->etag : std::nullopt, if_match != nullptr));
    }
  } else if (!put->etag.empty()) {
    etag = std::move(put->etag);
  } else {
    auto head_op = client.head(key);
    auto head = co_await std::move(head_op);
    if (!head) co_return std::unexpected(head.error());
    etag = head->etag;
  }
  auto index_op = record_write(ns, key, size);
  auto indexed = co_await std::move(index_op);
  if (!indexed) co_return std::unexpected(indexed.error());

  WriteOutcome out;
  out.etag = std::move(etag);
  out.trash = std::move(kept);
  out.weak = !enforced;
  co_return out;
}

boost::asio::awaitable<Result<std::string>> create_folder(const Namespace& ns, std::string key) {
  key = entry::named_folder_key(key);
  auto create = ns.client.create_dir(key);
  auto created = co_await std::move(create);
  if (!created) co_return std::unexpected(created.error());
  // The answer waits for the index update but does not depend on it.
  auto record = record_write(ns, key, 0);
  auto recorded = co_await std::move(record);
  if (!recorded) co_return std::unexpected(recorded.error());
  co_return key;
}

namespace {

bool refused(const CoreError& e) {
  return e.kind() == ErrorKind::PreconditionFailed || e.kind() == ErrorKind::AlreadyExists;
}

}  // namespace

boost::asio::awaitable<Result<SaveResult>> save(const Namespace& ns, SaveRequest req) {
  using Guard = SaveRequest::Guard;
  const auto& client = ns.client;
  const auto caps = client.capabilities();
  storage::WriteOptions opts;
  opts.content_type = req.content_type;
  if (req.guard == Guard::CreateOnly) {
    auto exists_op = storage::exists(req.key, client, false);
    auto exists = co_await std::move(exists_op);
    if (!exists) co_return std::unexpected(exists.error());
    if (*exists) co_return SaveResult(SaveRefusal::NameTaken);
    // The existence check and the write are two requests: the storage
    // refuses the write itself when the name was taken in between.
    opts.if_none_match = caps.write_if_not_exists;
  } else if (req.guard == Guard::SameVersion) {
    auto current_op = storage::stat(client, req.key);
    auto current = co_await std::move(current_op);
    if (!current) co_return std::unexpected(current.error());
    if (current->etag != req.expected_etag) co_return SaveResult(SaveRefusal::Changed);
    // Likewise a change made after the comparison is refused, not lost.
    if (req.expected_etag && caps.write_if_match) opts.if_match = "\"" + *req.expected_etag + "\"";
  }

  auto owner = std::make_shared<const std::string>(std::move(req.content));
  storage::http::Body body{owner, std::string_view(*owner)};
  auto put_op = client.put(req.key, std::move(body), std::move(opts));
  auto put = co_await std::move(put_op);
  if (!put) {
    const bool was_refused = refused(put.error());
    bool ours = false;
    if (was_refused && storage::retried(put.error())) {
      // A condition refused on a second attempt may have met the first
      // attempt's own write, its answer lost on the way: look at what is there.
      auto back_op = storage::read_range(client, req.key, owner->size() + 1);
      auto back = co_await std::move(back_op);
      ours = back && std::string_view(reinterpret_cast<const char*>(back->data()), back->size()) == *owner;
    }
    if (!ours) {
      if (was_refused && req.guard == Guard::CreateOnly) co_return SaveResult(SaveRefusal::NameTaken);
      if (was_refused && req.guard == Guard::SameVersion) co_return SaveResult(SaveRefusal::Changed);
      co_return std::unexpected(put.error());
    }
  }

  auto meta_op = storage::stat(client, req.key);
  auto meta = co_await std::move(meta_op);
  if (!meta) co_return std::unexpected(meta.error());
  auto index_op = record_write(ns, req.key, meta->size, meta->modified);
  auto indexed = co_await std::move(index_op);
  if (!indexed) co_return std::unexpected(indexed.error());
  co_return SaveResult(std::move(*meta));
}

boost::asio::awaitable<Result<void>> put_derived(const Namespace& ns, std::string key, std::vector<std::uint8_t> bytes,
                                                 std::optional<std::string> content_type) {
  auto op = storage::write(ns.client, std::move(key), std::move(bytes), std::move(content_type));
  co_return co_await std::move(op);
}

}  // namespace orvo::objects
