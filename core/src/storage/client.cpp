/*
 * Builds storage clients and carries out their simple requests and streamed reads. create
 * normalizes the endpoint and root once into a shared state, and the with_ methods derive clients
 * from it by copying that state and changing one setting. Each request names its full key through
 * key_of and goes out through execute or put_object. A streamed read keeps its open call inside
 * the ObjectReader, whose next() pulls chunks and reopens the object after a break.
 */
#include "storage/client.h"

#include <ctime>
#include <limits>

#include <fmt/format.h>

#include "runtime/runtime.h"
#include "storage/request.h"

namespace orvo::storage {

namespace {

// "Sun, 06 Nov 1994 08:49:37 GMT" gives 784111777. The format ends at the seconds and leaves the
// zone unread; timegm takes the fields as UTC, which HTTP dates are in, whatever the machine's
// time zone.
std::optional<std::int64_t> parse_http_date(const std::string& s) {
  std::tm tm{};
  if (!strptime(s.c_str(), "%a, %d %b %Y %H:%M:%S", &tm)) return std::nullopt;
  return static_cast<std::int64_t>(timegm(&tm));
}

// Names are compared in lower case, so the headers must arrive that way. is_dir is left false
// because the answer does not tell it; head() sets it from the key.
ObjectHead head_of(const http::Response& r) {
  ObjectHead h;
  for (const auto& kv : r.headers) {
    if (kv.first == "content-length") {
      h.size = std::strtoull(kv.second.c_str(), nullptr, 10);
    } else if (kv.first == "last-modified") {
      h.modified = parse_http_date(kv.second);
    } else if (kv.first == "etag") {
      h.etag = kv.second;
    } else if (kv.first == "content-type") {
      h.content_type = kv.second;
    } else if (kv.first == "cache-control") {
      h.cache_control = kv.second;
    } else if (kv.first == "content-disposition") {
      h.content_disposition = kv.second;
    } else if (kv.first == "content-encoding") {
      h.content_encoding = kv.second;
    } else if (kv.first.starts_with("x-amz-meta-")) {
      // 11 is the length of "x-amz-meta-": "x-amz-meta-owner" is stored as "owner". emplace keeps
      // the first of two equal names.
      h.user_metadata.emplace(kv.first.substr(11), kv.second);
    }
  }
  return h;
}

std::string range_header(const ByteRange& r) {
  // The last byte of an HTTP range is inclusive: offset 100 with length 50 asks for
  // "bytes=100-149".
  if (r.length) return fmt::format("bytes={}-{}", r.offset, r.offset + *r.length - 1);
  return fmt::format("bytes={}-", r.offset);
}

}  // namespace

// ---- building ---------------------------------------------------------------

Result<StorageClient> StorageClient::create(ClientConfig config) {
  if (config.bucket.empty()) return fail("the bucket name is empty", ErrorKind::InvalidInput);
  auto sh = std::make_shared<ClientShared>();
  std::string endpoint = config.endpoint.value_or("https://s3." + config.region + ".amazonaws.com");
  auto scheme_end = endpoint.find("://");
  if (scheme_end == std::string::npos) {
    endpoint = "https://" + endpoint;
    scheme_end = 5;
  }
  sh->scheme = endpoint.substr(0, scheme_end);
  for (auto& c : sh->scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (sh->scheme != "http" && sh->scheme != "https") {
    return fail("the endpoint must be an http or https address", ErrorKind::InvalidInput);
  }
  std::string rest = endpoint.substr(scheme_end + 3);
  const auto slash = rest.find('/');
  // Without a slash the position is npos, and substr then takes the whole rest.
  std::string authority = rest.substr(0, slash);
  sh->base_path = slash == std::string::npos ? "" : rest.substr(slash);
  while (!sh->base_path.empty() && sh->base_path.back() == '/') sh->base_path.pop_back();
  // Userinfo in an endpoint is never sent (nor shown): S3 signs instead.
  if (auto at = authority.rfind('@'); at != std::string::npos) authority = authority.substr(at + 1);
  if (authority.empty()) return fail("the endpoint has no host", ErrorKind::InvalidInput);
  // The Host header carries no default port.
  if ((sh->scheme == "http" && authority.ends_with(":80")) || (sh->scheme == "https" && authority.ends_with(":443"))) {
    // Cuts at the last colon, so the colons inside an IPv6 address survive: "[::1]:443" becomes
    // "[::1]".
    authority.resize(authority.rfind(':'));
  }
  sh->authority = std::move(authority);
  if (config.root) {
    std::string root = *config.root;
    while (!root.empty() && root.front() == '/') root.erase(0, 1);
    while (!root.empty() && root.back() == '/') root.pop_back();
    // A kept root has no leading slash and exactly one trailing slash: "/a/b/" becomes "a/b/", and
    // "/" alone counts as no root.
    config.root = root.empty() ? std::nullopt : std::optional<std::string>(root + "/");
  }
  sh->config = std::move(config);
  return StorageClient(std::move(sh));
}

const ClientConfig& StorageClient::config() const { return shared_->config; }

StorageClient StorageClient::with_request_limit(std::shared_ptr<runtime::Semaphore> limit) const {
  // A new shared state rather than a change to the old one, since every copy of this client points
  // at that one.
  auto sh = std::make_shared<ClientShared>();
  sh->config = shared_->config;
  sh->config.request_limit = std::move(limit);
  sh->pool = shared_->pool;
  sh->bare_if_match = shared_->bare_if_match;
  sh->scheme = shared_->scheme;
  sh->authority = shared_->authority;
  sh->base_path = shared_->base_path;
  sh->declared = shared_->declared;
  return StorageClient(std::move(sh));
}

StorageClient StorageClient::with_capabilities(Capabilities caps) const {
  auto sh = std::make_shared<ClientShared>();
  sh->config = shared_->config;
  sh->pool = shared_->pool;
  sh->bare_if_match = shared_->bare_if_match;
  sh->scheme = shared_->scheme;
  sh->authority = shared_->authority;
  sh->base_path = shared_->base_path;
  sh->declared = caps;
  return StorageClient(std::move(sh));
}

StorageClient StorageClient::with_upload_journal(std::shared_ptr<UploadJournal> journal) const {
  auto sh = std::make_shared<ClientShared>();
  sh->config = shared_->config;
  sh->config.uploads = std::move(journal);
  {
    // Made for one operation at a time: the credentials found already are
    // not looked up again.
    std::lock_guard lock(shared_->mu);
    sh->creds = shared_->creds;
  }
  sh->pool = shared_->pool;
  sh->bare_if_match = shared_->bare_if_match;
  sh->scheme = shared_->scheme;
  sh->authority = shared_->authority;
  sh->base_path = shared_->base_path;
  sh->declared = shared_->declared;
  return StorageClient(std::move(sh));
}

Capabilities StorageClient::capabilities() const {
  // A declared set replaces the worked-out one as a whole; the two are not merged.
  if (shared_->declared) return *shared_->declared;
  Capabilities c;
  // Names ending in "--x-s3" are S3 directory buckets, whose listings do not support StartAfter.
  c.list_start_after = !shared_->config.bucket.ends_with("--x-s3");
  c.server_side_copy = true;
  return c;
}

std::string StorageClient::key_of(std::string_view path) const { return shared_->key_of(path); }

std::string StorageClient::origin() const {
  const ClientShared& sh = *shared_;
  return sh.scheme + "://" + (sh.config.virtual_host_style ? sh.config.bucket + "." + sh.authority : sh.authority);
}

// ---- single requests --------------------------------------------------------

Async<ObjectHead> StorageClient::head(std::string path) const {
  S3Request r;
  r.method = "HEAD";
  r.key = key_of(path);
  r.what = "HeadObject " + quoted(r.key);
  // Copied out because the request is moved into execute, and the key is needed after the answer.
  const std::string r_key = r.key;
  auto resp = co_await execute(shared_, std::move(r));
  if (!resp) co_return std::unexpected(resp.error());
  auto h = head_of(*resp);
  h.is_dir = r_key.ends_with('/');
  co_return h;
}

Async<std::string> StorageClient::get(std::string path, std::optional<ByteRange> range,
                                      std::optional<std::string> if_match) const {
  S3Request r;
  r.key = key_of(path);
  r.what = "GetObject " + quoted(r.key);
  if (range) r.headers.emplace_back("range", range_header(*range));
  if (if_match) r.headers.emplace_back("if-match", *if_match);
  r.body_limit = std::numeric_limits<std::size_t>::max();  // the object itself, asked for whole
  auto resp = co_await execute(shared_, std::move(r));
  if (!resp) {
    // A range from 0 of an empty object cannot be satisfied: it is all of it.
    if (range && range->offset == 0 && http_status(resp.error()) == 416) {
      co_return std::string();
    }
    // A 416 at any later offset stays an error, as the caller asked for bytes past the end.
    co_return std::unexpected(resp.error());
  }
  co_return std::move(resp->body);
}

Async<PutResult> StorageClient::put(std::string path, http::Body bytes, WriteOptions opts) const {
  auto key = key_of(path);
  co_return co_await put_object(shared_, std::move(key), std::move(bytes), std::move(opts));
}

Async<void> StorageClient::create_dir(std::string path) const {
  // A folder is an empty object whose key ends in a slash: "docs" is written as "docs/".
  if (path.empty() || path.back() != '/') path += '/';
  auto body = empty_body();
  auto res = co_await put(std::move(path), std::move(body));
  if (!res) co_return std::unexpected(res.error());
  co_return Result<void>();
}

// ---- streamed reads ---------------------------------------------------------

Async<ObjectReader> StorageClient::open_read(std::string path, std::optional<ByteRange> range,
                                             std::optional<std::string> if_match,
                                             std::shared_ptr<http::ChunkPool> chunks) const {
  ObjectReader rd;
  rd.shared_ = shared_;
  rd.key_ = key_of(path);
  // Copied before the move below, so that a resumed request can draw on the same pool.
  rd.chunks_ = chunks;
  S3Request r;
  r.key = rd.key_;
  r.chunk_pool = std::move(chunks);
  r.what = "GetObject " + quoted(r.key);
  r.stream = true;
  if (range) r.headers.emplace_back("range", range_header(*range));
  if (if_match) r.headers.emplace_back("if-match", *if_match);
  // The answer's body stays in call_, and next() reads it from there chunk by chunk.
  auto resp = co_await execute(shared_, std::move(r), &rd.call_);
  if (!resp) co_return std::unexpected(resp.error());
  const auto h = head_of(*resp);
  rd.size_ = h.size;
  // Tells a body of length 0 from one sent without a length, as both leave size_ at 0. Only a
  // known size lets next() notice a short body and resume.
  rd.known_size_ = resp->header("content-length") != nullptr;
  rd.etag_ = h.etag;
  rd.head_ = h;
  // Resuming needs offsets within the object, while done_ counts only from the start of this read.
  rd.start_ = range ? range->offset : 0;
  co_return rd;
}

boost::asio::awaitable<Result<std::optional<std::string>>> ObjectReader::next() {
  // The count belongs to one call of next(), so each delivered chunk gives the following one the
  // full number of retries.
  for (int retries = 0;;) {
    // Ends the read by count, without waiting on the connection. It also means a resumed range
    // always has at least one byte left.
    if (known_size_ && done_ >= size_) co_return std::optional<std::string>();
    auto chunk = co_await call_.next_chunk();
    if (chunk && *chunk) {
      done_ += (*chunk)->size();
      co_return std::move(*chunk);
    }
    if (chunk && !known_size_) co_return std::optional<std::string>();  // a body without a length ends here
    if (!known_size_) {
      // Without a length the remaining range cannot be worked out, so a broken read fails instead
      // of resuming.
      co_return std::unexpected(shared_->clean(transport_error("GetObject " + quoted(key_), chunk.error())));
    }
    // An orderly end before size_ bytes counts as a failure too, and as a temporary one so that it
    // is retried; otherwise the caller would take a cut-off object for a whole one.
    CoreError err = chunk ? CoreError(fmt::format("GetObject {} failed: the connection closed before the end",
                                                  quoted(key_)),
                                      ErrorKind::Temporary)
                          : transport_error("GetObject " + quoted(key_), chunk.error());
    err = shared_->clean(std::move(err));
    // Resume after the bytes already delivered, of the same version only.
    for (;;) {
      if (!retryable(err.kind()) || retries >= shared_->config.policy.max_retries) co_return std::unexpected(err);
      const auto wait = shared_->backoff(retries++);
      // A wait that is cut short gives up with the error that caused it.
      if (!co_await runtime::sleep_for(wait)) co_return std::unexpected(err);
      S3Request r;
      r.key = key_;
      r.what = "GetObject " + quoted(key_);
      r.stream = true;
      r.chunk_pool = chunks_;
      // A read from offset 100 of 1000 bytes that broke after 400 asks for 600 bytes from 500,
      // "bytes=500-1099".
      r.headers.emplace_back("range", range_header(ByteRange{start_ + done_, size_ - done_}));
      if (etag_) r.headers.emplace_back("if-match", *etag_);
      r.payload_sha256 = std::string(kEmptySha256);
      // Goes through attempt because this loop does the counting and waiting itself. The new
      // answer's body replaces the broken one in call_.
      auto resp = co_await attempt(shared_, r, &call_);
      // Back to the outer loop, which reads the next chunk from the reopened call.
      if (resp) break;
      // The newest failure decides at the top of the loop: one that is not retryable, such as a
      // changed ETag, ends the read at once.
      err = resp.error();
    }
  }
}

}  // namespace orvo::storage
