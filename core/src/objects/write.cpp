/*
 * Writes single keys to storage and then brings the index into line through record_write, except
 * for put_derived, which bypasses it. A guarded write runs in a fixed order: stat, condition
 * check, optional trash copy, put, optional read-back, index update. Each step uses the key as the
 * stat settled it, which may be another spelling than the caller's. When the put fails, the
 * helpers at the top decide whether it was refused, whether it may have happened anyway and
 * whether the stored object is already this content.
 */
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

bool missing_object(const CoreError& e) { return e.kind() == ErrorKind::NotFound; }

// The two error kinds that can mean a failed write condition; other errors are passed on as they
// are.
bool refused(const CoreError& e) {
  return e.kind() == ErrorKind::PreconditionFailed || e.kind() == ErrorKind::AlreadyExists;
}

// Only a refusal that the storage answered to the one request sent proves
// the write did not happen; after a time-out, a dropped connection, a 5xx or
// an answer to a second attempt it may have.
bool certainly_not_written(const CoreError& e) {
  const auto status = storage::http_status(e);
  // A 412 to the only request gives true. A 503, a 412 after a retry, or an error without an HTTP
  // status gives false.
  return status && *status >= 400 && *status < 500 && !storage::retried(e);
}

std::string md5_hex(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), digest, &len, EVP_md5(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    // High four bits first, in lower case: the byte 0xAF becomes "af". An MD5 gives 32 characters.
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

// An absent ETag stays absent, so in a comparison two absent ones are equal and an absent one
// never equals a present one.
std::optional<std::string> unquoted(const std::optional<std::string>& etag) {
  if (!etag) return std::nullopt;
  return storage::strip_etag_quotes(*etag);
}

// Whether the stored object is `content`. An ETag that is the content's MD5,
// as one PutObject leaves it, says so at once; any other ETag (encrypted
// objects) or none decides nothing, so the object is read back.
boost::asio::awaitable<bool> holds(const storage::StorageClient& client, const std::string& key,
                                   const storage::ObjectHead& head, std::shared_ptr<const std::string> content) {
  // The cheapest test comes first: with different lengths, neither hashing nor a download is
  // needed.
  if (head.size != content->size()) co_return false;
  if (head.etag) {
    std::string etag = storage::strip_etag_quotes(*head.etag);
    // md5_hex writes lower case, so an ETag sent in upper case must be folded before the
    // comparison.
    for (auto& c : etag) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (etag == md5_hex(*content)) co_return true;
  }
  // One byte more than the content is asked for, so an object that has grown since the stat does
  // not pass on a matching beginning. A failed read counts as not holding the content.
  auto back_op = storage::read_range(client, key, content->size() + 1);
  auto back = co_await std::move(back_op);
  co_return back && std::string_view(reinterpret_cast<const char*>(back->data()), back->size()) == *content;
}

}  // namespace

boost::asio::awaitable<Result<WriteOutcome>> write(const Namespace& ns, std::string key, std::string content,
                                                   WriteCondition condition, WriteOptions options) {
  if (key.empty() || key.ends_with('/')) co_return fail("an object key cannot end in \"/\"", ErrorKind::InvalidInput);
  const auto& client = ns.client;
  const auto* if_match = std::get_if<IfMatch>(&condition);
  const bool create_only = std::holds_alternative<CreateOnly>(condition);
  const bool answer = options.refusal_as_answer;
  const auto caps = client.capabilities();
  // Whether the storage itself checks the condition. IfMatch without an ETag is not enforced even
  // where the storage supports if-match, as there is no value to send. Overwrite has nothing to
  // check and counts as enforced, so its outcome is not weak.
  const bool enforced =
      if_match ? caps.write_if_match && if_match->etag.has_value() : create_only ? caps.write_if_not_exists : true;

  // An unguarded write that keeps nothing and takes the key as spelt has
  // nothing to learn from a stat.
  std::optional<storage::ObjectHead> current;
  std::optional<CoreError> missing;
  if (!std::holds_alternative<Overwrite>(condition) || options.keep_replaced || options.resolve_spelling) {
    auto head_op = client.head(key);
    auto head = co_await std::move(head_op);
    if (head) {
      current = std::move(*head);
    } else if (!missing_object(head.error())) {
      co_return std::unexpected(head.error());
    } else {
      // Kept because IfMatch with refusal_as_answer returns this very error later. A conditional
      // write always passes through this stat, so from here on either `current` or `missing` is
      // set for it.
      missing = std::move(head.error());
      if (options.resolve_spelling) {
        auto stored_op = stored_spelling(ns, key);
        auto stored = co_await std::move(stored_op);
        // A failed lookup of the spelling is not an error: the write goes on with the key as
        // given, as it does when no other spelling is stored.
        if (stored && *stored) {
          auto again_op = client.head(**stored);
          auto again = co_await std::move(again_op);
          if (again) {
            // From here the trash copy, the put and the index row all use the stored spelling. The
            // key changes only once a stat has found that object.
            key = std::move(**stored);
            current = std::move(*again);
          } else if (!missing_object(again.error())) {
            co_return std::unexpected(again.error());
          }
        }
      }
    }
  }

  // Gives a failed condition the form the caller asked for: a Conflict error, or a successful
  // result with `refused` set. `changed` is true for IfMatch and false for CreateOnly.
  auto refusal = [&](std::optional<std::string> etag, bool changed) -> Result<WriteOutcome> {
    if (!answer) return std::unexpected(conflict_error(std::move(etag), changed));
    WriteOutcome out;
    out.refused = Conflict{std::move(etag), changed};
    return out;
  };
  if (create_only && current) co_return refusal(current->etag, false);
  if (if_match) {
    if (!current && answer) co_return std::unexpected(std::move(*missing));
    // A missing object never matches, even when the condition has no ETag: `current` is tested
    // first, so two absent ETags are equal only for an object that exists.
    const bool matches = current && unquoted(current->etag) == unquoted(if_match->etag);
    if (!matches) co_return refusal(current ? current->etag : std::nullopt, true);
  }

  std::optional<std::string> kept;
  if (current && options.keep_replaced) {
    // Must come before the put, which replaces the only copy under this key. If the copy fails,
    // the write stops with the old object untouched.
    auto keep_op = keep_in_trash(ns, key);
    auto keep = co_await std::move(keep_op);
    if (!keep) co_return std::unexpected(keep.error());
    kept = std::move(*keep);
  }

  storage::WriteOptions opts;
  opts.content_type = std::move(options.content_type);
  if (enforced && if_match) opts.if_match = if_match->etag;
  if (enforced && create_only) opts.if_none_match = true;
  // Read before `content` is moved away on the next line.
  std::uint64_t size_written = content.size();
  // Shared ownership keeps the bytes alive for the request body and for holds(), which may compare
  // them with the stored object after the put.
  auto owned = std::make_shared<const std::string>(std::move(content));
  storage::http::Body bytes{owned, *owned};
  auto put_op = client.put(key, std::move(bytes), std::move(opts));
  auto put = co_await std::move(put_op);

  std::optional<std::string> etag;
  if (!put) {
    const bool was_refused = refused(put.error());
    // A condition refused on a second attempt may have met the first
    // attempt's own object, its answer lost on the way: look before deciding.
    std::optional<Result<storage::ObjectHead>> fresh;
    bool ours = false;
    if (was_refused && storage::retried(put.error())) {
      auto fresh_op = client.head(key);
      fresh = co_await std::move(fresh_op);
      if (*fresh) {
        auto holds_op = holds(client, key, **fresh, owned);
        ours = co_await std::move(holds_op);
      }
    }
    // An earlier attempt had stored the content, so the failure is dropped, the ETag comes from
    // the fresh stat and the code goes on to the index update as after a normal put.
    if (ours) {
      etag = (*fresh)->etag;
    } else {
      if (kept && certainly_not_written(put.error())) {
        auto remove_op = client.remove(*kept);
        auto removed = co_await std::move(remove_op);
        (void)removed;  // a leftover trash copy harms nothing
      }
      if (!answer) {
        auto report_op = report_unfinished(ns);
        co_await std::move(report_op);
      }
      // With refusal_as_answer, a refusal of an unconditional write is returned as the plain
      // storage error, since the caller set no condition that could have failed.
      if (!was_refused || (answer && !create_only && !if_match)) co_return std::unexpected(put.error());
      if (answer) co_return refusal(std::nullopt, if_match != nullptr);
      // A stat already made for the retry check is reused. If the stat fails, the conflict is
      // still reported, only without a current ETag.
      if (!fresh) {
        auto fresh_op = client.head(key);
        fresh = co_await std::move(fresh_op);
      }
      co_return refusal(*fresh ? (*fresh)->etag : std::nullopt, if_match != nullptr);
    }
  } else if (!put->etag.empty()) {
    etag = std::move(put->etag);
  }

  WriteOutcome out;
  std::optional<std::int64_t> modified;
  if (options.read_back) {
    auto meta_op = storage::stat(client, key);
    auto meta = co_await std::move(meta_op);
    if (!meta) co_return std::unexpected(meta.error());
    size_written = meta->size;
    // Passed on to record_write, so the index gets the storage's own time. Without read_back it
    // stays empty and the index uses the current time.
    modified = meta->modified;
    out.properties = std::move(*meta);
  } else if (!etag) {
    // The put's answer had no ETag, so one more stat is spent to give the caller one for a later
    // IfMatch.
    auto head_op = client.head(key);
    auto head = co_await std::move(head_op);
    if (!head) co_return std::unexpected(head.error());
    etag = head->etag;
  }
  auto index_op = record_write(ns, key, size_written, modified);
  auto indexed = co_await std::move(index_op);
  if (!indexed) co_return std::unexpected(indexed.error());

  out.etag = std::move(etag);
  out.trash = std::move(kept);
  out.weak = !enforced;
  co_return out;
}

// The marker is recorded with size 0 under a key ending in "/", which record_write treats as a
// folder. The normalised key is returned, since it can differ from the one passed in.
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

// Calls neither record_write on success nor report_unfinished on failure; the caller gets the
// storage's result as it is.
boost::asio::awaitable<Result<void>> put_derived(const Namespace& ns, std::string key, std::vector<std::uint8_t> bytes,
                                                 std::optional<std::string> content_type) {
  auto op = storage::write(ns.client, std::move(key), std::move(bytes), std::move(content_type));
  co_return co_await std::move(op);
}

}  // namespace orvo::objects
