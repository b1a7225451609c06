#include "storage/client.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <mutex>
#include <random>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>
#include <pugixml.hpp>

#include "checksum/crc32c.h"
#include "runtime/notifier.h"
#include "runtime/runtime.h"
#include "storage/credentials.h"
#include "storage/s3_error.h"
#include "storage/sigv4.h"
#include "storage/uri.h"

namespace orvo::storage {

namespace asio = boost::asio;

struct ClientShared {
  ClientConfig config;
  std::shared_ptr<http::Pool> pool = std::make_shared<http::Pool>();
  std::string scheme;     // "http" or "https"
  std::string authority;  // host[:port], without userinfo
  std::string base_path;  // endpoint path without trailing "/"
  std::optional<Capabilities> declared;  // set by with_capabilities

  std::mutex mu;
  std::optional<Credentials> creds;
  std::mt19937_64 rng{std::random_device{}()};

  Result<Credentials> credentials() {
    std::lock_guard lock(mu);
    if (creds) return *creds;
    if (config.access_key_id) {
      creds = Credentials{*config.access_key_id, config.secret_access_key.value_or(""), {}};
      return *creds;
    }
    auto c = credentials_from_chain();
    if (!c) return c;  // looked up again next time: the user may fix it
    creds = *c;
    return *creds;
  }

  std::vector<std::string> secrets() {
    std::lock_guard lock(mu);
    std::vector<std::string> out;
    if (config.secret_access_key) out.push_back(*config.secret_access_key);
    if (creds) {
      out.push_back(creds->secret_access_key);
      out.push_back(creds->session_token);
    }
    return out;
  }

  CoreError clean(CoreError e) {
    auto s = secrets();
    CoreError out(redact(e.text(), s), e.kind());
    if (!e.code_domain().empty()) out.with_code(e.code_domain().data(), e.code());
    return out;
  }

  std::chrono::milliseconds backoff(int attempt) {
    const auto& p = config.policy;
    double w = static_cast<double>(p.first_wait.count());
    for (int i = 0; i < attempt; ++i) w *= p.factor;
    auto wait = std::min(std::chrono::milliseconds(static_cast<long long>(w)), p.max_wait);
    if (p.jitter) return wait + p.jitter(wait);
    std::lock_guard lock(mu);
    std::uniform_int_distribution<long long> d(0, wait.count() / 2);
    return wait + std::chrono::milliseconds(d(rng));
  }

  std::string key_of(std::string_view path) const {
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    return config.root.value_or("") + std::string(path);
  }
};

namespace {

struct S3Request {
  std::string method = "GET";
  std::string key;            // full object key; empty for bucket requests
  bool bucket_level = false;  // request on the bucket (listing, multi-delete)
  Pairs query;
  Pairs headers;
  std::optional<http::Body> body;
  std::string payload_sha256;  // computed when empty
  bool stream = false;
  bool error_in_200 = false;  // CompleteMultipartUpload, CopyObject, UploadPartCopy
  std::string what;           // "GetObject \"key\"" for error texts
};

std::string quoted(std::string_view key) { return fmt::format("\"{}\"", key); }

struct Target {
  std::string url;
  std::string host;
  std::string path;
};

Target target_of(const ClientShared& sh, const S3Request& r) {
  Target t;
  const std::string enc_key = uri_encode(r.key, true);
  if (sh.config.virtual_host_style) {
    t.host = sh.config.bucket + "." + sh.authority;
    t.path = sh.base_path + "/" + enc_key;
  } else {
    t.host = sh.authority;
    t.path = sh.base_path + "/" + uri_encode(sh.config.bucket, false);
    if (!r.bucket_level) t.path += "/" + enc_key;
  }
  t.url = sh.scheme + "://" + t.host + t.path;
  return t;
}

// One attempt: signs with a fresh date and sends. For streamed requests the
// answer's body is left to read through the returned call.
asio::awaitable<Result<http::Response>> attempt(std::shared_ptr<ClientShared> sh, const S3Request& r,
                                                http::Call* stream_call) {
  auto creds = sh->credentials();
  if (!creds) co_return std::unexpected(sh->clean(CoreError(fmt::format("{} failed: {}", r.what, creds.error().text()),
                                                            creds.error().kind())));
  Target t = target_of(*sh, r);
  SignInput in;
  in.method = r.method;
  in.host = t.host;
  in.path = t.path;
  in.query = r.query;
  in.headers = r.headers;
  in.payload_sha256 = r.payload_sha256;
  const auto signed_headers = sign_headers(in, *creds, sh->config.region, std::chrono::system_clock::now());

  http::Request req;
  req.method = r.method;
  req.url = t.url;
  if (!r.query.empty()) req.url += "?" + canonical_query(r.query);
  req.headers = r.headers;
  req.headers.insert(req.headers.end(), signed_headers.begin(), signed_headers.end());
  req.body = r.body;
  req.stream = r.stream;
  req.buffer_limit = sh->config.policy.read_buffer;
  if (r.stream) {
    req.step_timeout = sh->config.policy.step_timeout;
  } else {
    req.timeout = sh->config.policy.operation_timeout;
  }
  // One permit of the shared budget for each request sent; a streamed
  // answer keeps it until its call goes.
  std::shared_ptr<runtime::Semaphore::Permit> permit;
  if (auto limit = sh->config.request_limit) {
    auto p = co_await limit->acquire();
    if (!p) co_return std::unexpected(CoreError(fmt::format("{} failed: cancelled", r.what), ErrorKind::Cancelled));
    permit = std::make_shared<runtime::Semaphore::Permit>(std::move(p));
  }
  http::Call call = http::start(sh->pool, std::move(req));
  std::expected<http::Response, http::TransportError> resp;
  if (r.stream) {
    resp = co_await call.head();
    if (resp && resp->status >= 300) resp = co_await call.finish();
  } else {
    resp = co_await call.finish();
  }
  if (!resp) co_return std::unexpected(sh->clean(transport_error(r.what, resp.error())));
  if (resp->status >= 300 || resp->status < 200) co_return std::unexpected(sh->clean(http_error(r.what, *resp)));
  if (r.error_in_200 && parse_error_body(resp->body)) {
    http::Response as_error = *resp;
    as_error.status = 500;  // S3 reports late failures of long requests this way
    co_return std::unexpected(sh->clean(http_error(r.what, as_error)));
  }
  if (stream_call) {
    call.keep_alive(std::move(permit));
    *stream_call = std::move(call);
  }
  co_return std::move(*resp);
}

// Sends with the request policy: temporary failures are tried again after
// growing waits; anything else is returned at once. The number of attempts
// goes to `sent` and travels with the error.
asio::awaitable<Result<http::Response>> execute(std::shared_ptr<ClientShared> sh, S3Request r,
                                                http::Call* stream_call = nullptr, int* sent = nullptr) {
  if (r.payload_sha256.empty()) r.payload_sha256 = r.body ? sha256_hex(r.body->data) : std::string(kEmptySha256);
  for (int n = 0;; ++n) {
    auto res = co_await attempt(sh, r, stream_call);
    if (sent) *sent = n + 1;
    const bool last = res || !retryable(res.error().kind()) || n >= sh->config.policy.max_retries;
    if (last || !co_await runtime::sleep_for(sh->backoff(n))) {
      if (!res) co_return std::unexpected(std::move(res.error()).with_detail(RequestAttempts{n + 1}));
      co_return res;
    }
  }
}

std::optional<std::int64_t> parse_http_date(const std::string& s) {
  std::tm tm{};
  if (!strptime(s.c_str(), "%a, %d %b %Y %H:%M:%S", &tm)) return std::nullopt;
  return static_cast<std::int64_t>(timegm(&tm));
}

// "2024-05-01T12:30:45.123Z": whole seconds, the fraction dropped.
std::optional<std::int64_t> parse_iso_date(const std::string& s) {
  std::tm tm{};
  const char* end = strptime(s.c_str(), "%Y-%m-%dT%H:%M:%S", &tm);
  if (!end) return std::nullopt;
  return static_cast<std::int64_t>(timegm(&tm));
}

std::string base64(const unsigned char* data, std::size_t n) {
  std::string out(4 * ((n + 2) / 3) + 1, '\0');
  const int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(n));
  out.resize(static_cast<std::size_t>(len));
  return out;
}

std::string md5_base64(std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), out, &len, EVP_md5(), nullptr);
  return base64(out, len);
}

std::string xml_escape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      case '\r': out += "&#13;"; break;
      case '\n': out += "&#10;"; break;
      case '\t': out += "&#9;"; break;
      default: out += c;
    }
  }
  return out;
}

// XML 1.0 cannot carry most control characters, so such keys cannot go in a
// multi-object delete.
bool xml_safe(std::string_view key) {
  for (char c : key) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
  }
  return true;
}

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
    } else if (kv.first.starts_with("x-amz-meta-")) {
      h.user_metadata.emplace(kv.first.substr(11), kv.second);
    }
  }
  return h;
}

std::string range_header(const ByteRange& r) {
  if (r.length) return fmt::format("bytes={}-{}", r.offset, r.offset + *r.length - 1);
  return fmt::format("bytes={}-", r.offset);
}

void add_checksum(const ClientShared& sh, S3Request& r, std::string_view data, std::string* out = nullptr) {
  if (sh.config.checksum != ChecksumAlgorithm::Crc32c) return;
  auto v = checksum::crc32c_base64(checksum::crc32c(data.data(), data.size()));
  r.headers.emplace_back("x-amz-checksum-crc32c", v);
  if (out) *out = std::move(v);
}

http::Body empty_body() {
  static const auto kEmpty = std::make_shared<const std::string>();
  return http::Body{kEmpty, *kEmpty};
}

http::Body own(std::string s) {
  auto p = std::make_shared<const std::string>(std::move(s));
  return http::Body{p, *p};
}

Async<PutResult> put_object(std::shared_ptr<ClientShared> sh, std::string key, http::Body bytes,
                            WriteOptions opts) {
  S3Request r;
  r.method = "PUT";
  r.key = std::move(key);
  r.what = "PutObject " + quoted(r.key);
  if (opts.content_type) r.headers.emplace_back("content-type", *opts.content_type);
  if (opts.if_match) r.headers.emplace_back("if-match", *opts.if_match);
  if (opts.if_none_match) r.headers.emplace_back("if-none-match", "*");
  add_checksum(*sh, r, bytes.data);
  r.body = std::move(bytes);
  PutResult out;
  auto resp = co_await execute(sh, std::move(r), nullptr, &out.attempts);
  if (!resp) co_return std::unexpected(resp.error());
  if (const auto* etag = resp->header("etag")) out.etag = *etag;
  co_return out;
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
  std::string authority = rest.substr(0, slash);
  sh->base_path = slash == std::string::npos ? "" : rest.substr(slash);
  while (!sh->base_path.empty() && sh->base_path.back() == '/') sh->base_path.pop_back();
  // Userinfo in an endpoint is never sent (nor shown): S3 signs instead.
  if (auto at = authority.rfind('@'); at != std::string::npos) authority = authority.substr(at + 1);
  if (authority.empty()) return fail("the endpoint has no host", ErrorKind::InvalidInput);
  // The Host header carries no default port.
  if ((sh->scheme == "http" && authority.ends_with(":80")) || (sh->scheme == "https" && authority.ends_with(":443"))) {
    authority.resize(authority.rfind(':'));
  }
  sh->authority = std::move(authority);
  if (config.root) {
    std::string root = *config.root;
    while (!root.empty() && root.front() == '/') root.erase(0, 1);
    while (!root.empty() && root.back() == '/') root.pop_back();
    config.root = root.empty() ? std::nullopt : std::optional<std::string>(root + "/");
  }
  sh->config = std::move(config);
  return StorageClient(std::move(sh));
}

const ClientConfig& StorageClient::config() const { return shared_->config; }

StorageClient StorageClient::with_request_limit(std::shared_ptr<runtime::Semaphore> limit) const {
  auto sh = std::make_shared<ClientShared>();
  sh->config = shared_->config;
  sh->config.request_limit = std::move(limit);
  sh->pool = shared_->pool;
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
  sh->scheme = shared_->scheme;
  sh->authority = shared_->authority;
  sh->base_path = shared_->base_path;
  sh->declared = caps;
  return StorageClient(std::move(sh));
}

Capabilities StorageClient::capabilities() const {
  if (shared_->declared) return *shared_->declared;
  Capabilities c;
  c.list_start_after = !shared_->config.bucket.ends_with("--x-s3");
  c.server_side_copy = true;
  return c;
}

std::string StorageClient::key_of(std::string_view path) const { return shared_->key_of(path); }

// ---- single requests --------------------------------------------------------

Async<ObjectHead> StorageClient::head(std::string path) const {
  S3Request r;
  r.method = "HEAD";
  r.key = key_of(path);
  r.what = "HeadObject " + quoted(r.key);
  auto resp = co_await execute(shared_, std::move(r));
  if (!resp) co_return std::unexpected(resp.error());
  co_return head_of(*resp);
}

Async<std::string> StorageClient::get(std::string path, std::optional<ByteRange> range,
                                      std::optional<std::string> if_match) const {
  S3Request r;
  r.key = key_of(path);
  r.what = "GetObject " + quoted(r.key);
  if (range) r.headers.emplace_back("range", range_header(*range));
  if (if_match) r.headers.emplace_back("if-match", *if_match);
  auto resp = co_await execute(shared_, std::move(r));
  if (!resp) {
    // A range from 0 of an empty object cannot be satisfied: it is all of it.
    if (range && range->offset == 0 && resp.error().text().find("(HTTP 416)") != std::string::npos) {
      co_return std::string();
    }
    co_return std::unexpected(resp.error());
  }
  co_return std::move(resp->body);
}

Async<PutResult> StorageClient::put(std::string path, http::Body bytes, WriteOptions opts) const {
  auto key = key_of(path);
  co_return co_await put_object(shared_, std::move(key), std::move(bytes), std::move(opts));
}

Async<void> StorageClient::create_dir(std::string path) const {
  if (path.empty() || path.back() != '/') path += '/';
  auto body = empty_body();
  auto res = co_await put(std::move(path), std::move(body));
  if (!res) co_return std::unexpected(res.error());
  co_return Result<void>();
}

// ---- listings ---------------------------------------------------------------

Async<ListPage> StorageClient::list_page(ListOptions opts, std::optional<std::string> continuation) const {
  std::string prefix = opts.path;
  while (!prefix.empty() && prefix.front() == '/') prefix.erase(0, 1);
  prefix = key_of(prefix);
  S3Request r;
  r.bucket_level = true;
  r.what = "ListObjectsV2 " + quoted(prefix);
  r.query = {{"list-type", "2"}, {"encoding-type", "url"}};
  if (!prefix.empty()) r.query.emplace_back("prefix", prefix);
  if (!opts.recursive) r.query.emplace_back("delimiter", "/");
  if (opts.start_after) r.query.emplace_back("start-after", key_of(*opts.start_after));
  if (opts.page_size) r.query.emplace_back("max-keys", std::to_string(*opts.page_size));
  if (continuation) r.query.emplace_back("continuation-token", *continuation);
  auto resp = co_await execute(shared_, std::move(r));
  if (!resp) co_return std::unexpected(resp.error());

  pugi::xml_document doc;
  if (!doc.load_buffer(resp->body.data(), resp->body.size())) {
    co_return fail(fmt::format("ListObjectsV2 {}: the answer is not XML", quoted(prefix)));
  }
  auto root = doc.child("ListBucketResult");
  const bool encoded = std::string_view(root.child_value("EncodingType")) == "url";
  const std::string& client_root = shared_->config.root ? *shared_->config.root : std::string();
  auto decode = [&](const char* s) -> std::optional<std::string> {
    if (!encoded) return std::string(s);
    return uri_decode(s, true);
  };
  std::vector<ListedItem> files, dirs;
  for (auto c : root.children("Contents")) {
    auto key = decode(c.child_value("Key"));
    if (!key || !key->starts_with(client_root)) continue;
    ListedItem it;
    it.path = key->substr(client_root.size());
    it.size = std::strtoull(c.child_value("Size"), nullptr, 10);
    it.modified = parse_iso_date(c.child_value("LastModified"));
    if (c.child("ETag")) it.etag = c.child_value("ETag");
    it.is_dir = it.path.ends_with('/');
    files.push_back(std::move(it));
  }
  for (auto c : root.children("CommonPrefixes")) {
    auto key = decode(c.child_value("Prefix"));
    if (!key || !key->starts_with(client_root)) continue;
    ListedItem it;
    it.path = key->substr(client_root.size());
    it.is_dir = true;
    dirs.push_back(std::move(it));
  }
  ListPage page;
  page.items.reserve(files.size() + dirs.size());
  std::merge(std::make_move_iterator(files.begin()), std::make_move_iterator(files.end()),
             std::make_move_iterator(dirs.begin()), std::make_move_iterator(dirs.end()),
             std::back_inserter(page.items), [](const ListedItem& a, const ListedItem& b) { return a.path < b.path; });
  if (std::string_view(root.child_value("IsTruncated")) == "true") {
    std::string token = root.child_value("NextContinuationToken");
    if (!token.empty()) page.continuation = std::move(token);
  }
  co_return page;
}

Lister StorageClient::list(ListOptions opts) const {
  Lister l;
  l.shared_ = shared_;
  l.opts_ = std::move(opts);
  return l;
}

boost::asio::awaitable<std::optional<Result<ListedItem>>> Lister::next() {
  while (pos_ >= page_.size()) {
    if (last_ || failed_) co_return std::nullopt;
    StorageClient c(shared_);
    auto opts = opts_;
    auto token = token_;
    auto page = co_await c.list_page(std::move(opts), std::move(token));
    if (!page) {
      failed_ = true;
      co_return std::optional<Result<ListedItem>>(std::unexpected(page.error()));
    }
    page_ = std::move(page->items);
    pos_ = 0;
    token_ = page->continuation;
    last_ = !token_;
  }
  co_return std::optional<Result<ListedItem>>(std::move(page_[pos_++]));
}

// ---- streamed reads ---------------------------------------------------------

Async<ObjectReader> StorageClient::open_read(std::string path, std::optional<ByteRange> range,
                                             std::optional<std::string> if_match) const {
  ObjectReader rd;
  rd.shared_ = shared_;
  rd.key_ = key_of(path);
  S3Request r;
  r.key = rd.key_;
  r.what = "GetObject " + quoted(r.key);
  r.stream = true;
  if (range) r.headers.emplace_back("range", range_header(*range));
  if (if_match) r.headers.emplace_back("if-match", *if_match);
  auto resp = co_await execute(shared_, std::move(r), &rd.call_);
  if (!resp) co_return std::unexpected(resp.error());
  const auto h = head_of(*resp);
  rd.size_ = h.size;
  rd.known_size_ = resp->header("content-length") != nullptr;
  rd.etag_ = h.etag;
  rd.start_ = range ? range->offset : 0;
  co_return rd;
}

boost::asio::awaitable<Result<std::optional<std::string>>> ObjectReader::next() {
  for (int retries = 0;;) {
    if (known_size_ && done_ >= size_) co_return std::optional<std::string>();
    auto chunk = co_await call_.next_chunk();
    if (chunk && *chunk) {
      done_ += (*chunk)->size();
      co_return std::move(*chunk);
    }
    if (chunk && !known_size_) co_return std::optional<std::string>();  // a body without a length ends here
    if (!known_size_) {
      co_return std::unexpected(shared_->clean(transport_error("GetObject " + quoted(key_), chunk.error())));
    }
    CoreError err = chunk ? CoreError(fmt::format("GetObject {} failed: the connection closed before the end",
                                                  quoted(key_)),
                                      ErrorKind::Temporary)
                          : transport_error("GetObject " + quoted(key_), chunk.error());
    err = shared_->clean(std::move(err));
    // Resume after the bytes already delivered, of the same version only.
    for (;;) {
      if (!retryable(err.kind()) || retries >= shared_->config.policy.max_retries) co_return std::unexpected(err);
      const auto wait = shared_->backoff(retries++);
      if (!co_await runtime::sleep_for(wait)) co_return std::unexpected(err);
      S3Request r;
      r.key = key_;
      r.what = "GetObject " + quoted(key_);
      r.stream = true;
      r.headers.emplace_back("range", range_header(ByteRange{start_ + done_, size_ - done_}));
      if (etag_) r.headers.emplace_back("if-match", *etag_);
      r.payload_sha256 = std::string(kEmptySha256);
      auto resp = co_await attempt(shared_, r, &call_);
      if (resp) break;
      err = resp.error();
    }
  }
}

// ---- multipart --------------------------------------------------------------

namespace {

struct PartDone {
  int number = 0;
  std::string etag;
  std::string crc32c;
};

Async<std::string> create_upload(std::shared_ptr<ClientShared> sh, std::string key, WriteOptions opts) {
  S3Request r;
  r.method = "POST";
  r.key = key;
  r.what = "CreateMultipartUpload " + quoted(key);
  r.query = {{"uploads", ""}};
  if (opts.content_type) r.headers.emplace_back("content-type", *opts.content_type);
  if (sh->config.checksum == ChecksumAlgorithm::Crc32c) r.headers.emplace_back("x-amz-checksum-algorithm", "CRC32C");
  auto resp = co_await execute(sh, std::move(r));
  if (!resp) co_return std::unexpected(resp.error());
  pugi::xml_document doc;
  doc.load_buffer(resp->body.data(), resp->body.size());
  std::string id = doc.child("InitiateMultipartUploadResult").child_value("UploadId");
  if (id.empty()) co_return fail(fmt::format("CreateMultipartUpload {}: no upload id in the answer", quoted(key)));
  co_return id;
}

Async<PartDone> upload_part(std::shared_ptr<ClientShared> sh, std::string key, std::string upload_id, int number,
                            http::Body body) {
  S3Request r;
  r.method = "PUT";
  r.key = key;
  r.what = fmt::format("UploadPart {} part {}", quoted(key), number);
  r.query = {{"partNumber", std::to_string(number)}, {"uploadId", upload_id}};
  PartDone done;
  done.number = number;
  add_checksum(*sh, r, body.data, &done.crc32c);
  r.body = std::move(body);
  auto resp = co_await execute(sh, std::move(r));
  if (!resp) co_return std::unexpected(resp.error());
  const auto* etag = resp->header("etag");
  if (!etag) co_return fail(fmt::format("UploadPart {}: no ETag in the answer", quoted(key)));
  done.etag = *etag;
  co_return done;
}

Async<void> abort_upload(std::shared_ptr<ClientShared> sh, std::string key, std::string upload_id) {
  S3Request r;
  r.method = "DELETE";
  r.key = key;
  r.what = "AbortMultipartUpload " + quoted(key);
  r.query = {{"uploadId", upload_id}};
  auto resp = co_await execute(sh, std::move(r));
  if (!resp && resp.error().kind() != ErrorKind::NotFound) co_return std::unexpected(resp.error());
  co_return Result<void>();
}

// The ETag S3 gives an object completed from these parts: the MD5 of the
// parts' MD5s, then "-" and the count. Empty when a part's ETag is not an
// MD5 (encrypted objects), so nothing can be matched.
std::string multipart_etag(const std::vector<PartDone>& parts) {
  std::string digests;
  for (const auto& p : parts) {
    std::string hexd = p.etag;
    if (hexd.size() >= 2 && hexd.front() == '"' && hexd.back() == '"') hexd = hexd.substr(1, hexd.size() - 2);
    if (hexd.size() != 32) return {};
    for (std::size_t i = 0; i < 32; i += 2) {
      const auto byte = std::strtoul(hexd.substr(i, 2).c_str(), nullptr, 16);
      digests += static_cast<char>(byte);
    }
  }
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(digests.data(), digests.size(), out, &len, EVP_md5(), nullptr);
  return "\"" + hex(out, len) + "-" + std::to_string(parts.size()) + "\"";
}

Async<void> complete_upload(std::shared_ptr<ClientShared> sh, std::string key, std::string upload_id,
                            std::vector<PartDone> parts) {
  std::sort(parts.begin(), parts.end(), [](const PartDone& a, const PartDone& b) { return a.number < b.number; });
  std::string xml = "<CompleteMultipartUpload xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">";
  for (const auto& p : parts) {
    xml += fmt::format("<Part><PartNumber>{}</PartNumber><ETag>{}</ETag>", p.number, xml_escape(p.etag));
    if (!p.crc32c.empty()) xml += "<ChecksumCRC32C>" + p.crc32c + "</ChecksumCRC32C>";
    xml += "</Part>";
  }
  xml += "</CompleteMultipartUpload>";
  S3Request r;
  r.method = "POST";
  r.key = key;
  r.what = "CompleteMultipartUpload " + quoted(key);
  r.query = {{"uploadId", upload_id}};
  r.headers.emplace_back("content-type", "application/xml");
  r.body = own(std::move(xml));
  r.payload_sha256 = sha256_hex(r.body->data);
  r.error_in_200 = true;
  const std::string expected = multipart_etag(parts);
  bool retried_after_temporary = false;
  for (int n = 0;; ++n) {
    auto res = co_await attempt(sh, r, nullptr);
    if (res) co_return Result<void>();
    const bool last = !retryable(res.error().kind()) || n >= sh->config.policy.max_retries;
    const bool gone = res.error().text().find("NoSuchUpload") != std::string::npos;
    // An earlier attempt whose answer was lost may have completed the
    // upload: then the object is there with the ETag these parts make.
    if (retried_after_temporary && (gone || last)) {
      S3Request h;
      h.method = "HEAD";
      h.key = key;
      h.what = "HeadObject " + quoted(key);
      h.payload_sha256 = std::string(kEmptySha256);
      auto head = co_await attempt(sh, h, nullptr);
      const std::string* etag = head ? head->header("etag") : nullptr;
      if (etag && !expected.empty() && *etag == expected) co_return Result<void>();
      co_return std::unexpected(res.error());
    }
    if (last) co_return std::unexpected(res.error());
    retried_after_temporary = true;
    const auto wait = sh->backoff(n);
    if (!co_await runtime::sleep_for(wait)) co_return std::unexpected(res.error());
  }
}

}  // namespace

struct WriterState : runtime::Notifier {
  std::shared_ptr<ClientShared> sh;
  std::string key;
  WriteOptions opts;
  // Used by the writing task only.
  std::string current;
  int next_part = 1;
  bool closed = false;
  // Under `mutex`.
  std::string upload_id;
  int in_flight = 0;
  std::vector<PartDone> parts;
  std::optional<CoreError> error;
  // Part buffers handed back by finished uploads and used again, so a long
  // upload allocates only its window of parts (freed 8 MiB blocks scattered
  // over the allocator's per-thread arenas would otherwise keep memory up).
  std::vector<std::string> spare;
};

namespace {

// Starts one part upload in the background; waits first while the window of
// parts in flight is full, which is what holds a fast writer back.
Async<void> launch_part(std::shared_ptr<WriterState> st, std::string data) {
  auto* s = st.get();
  const int limit = std::max(1, s->sh->config.policy.parts_in_flight);
  if (!co_await runtime::wait_until(*s, [s, limit] { return s->in_flight < limit || s->error.has_value(); })) {
    co_return fail("upload cancelled", ErrorKind::Cancelled);
  }
  {
    std::lock_guard lock(s->mutex);
    if (s->error) co_return std::unexpected(*s->error);
  }
  if (s->upload_id.empty()) {
    auto id = co_await create_upload(s->sh, s->key, s->opts);
    if (!id) co_return std::unexpected(id.error());
    std::lock_guard lock(s->mutex);
    s->upload_id = *id;
  }
  const int number = s->next_part++;
  {
    std::lock_guard lock(s->mutex);
    ++s->in_flight;
  }
  auto buf = std::make_shared<std::string>(std::move(data));
  auto task = [st, number, buf]() mutable -> asio::awaitable<void> {
    auto* s = st.get();
    http::Body body{buf, *buf};
    auto done = co_await upload_part(s->sh, s->key, s->upload_id, number, body);
    body = http::Body{};
    std::vector<runtime::Notifier::Wake> wakes;
    {
      std::lock_guard lock(s->mutex);
      --s->in_flight;
      if (buf.use_count() == 1 && s->spare.size() <= static_cast<std::size_t>(s->sh->config.policy.parts_in_flight)) {
        buf->clear();
        s->spare.push_back(std::move(*buf));
      }
      if (done) {
        s->parts.push_back(std::move(*done));
      } else if (!s->error) {
        s->error = done.error();
      }
      wakes = s->take_all();
    }
    for (auto& w : wakes) w(true);
  };
  asio::co_spawn(runtime::core_runtime().executor(), std::move(task), asio::detached);
  co_return Result<void>();
}

// Waits for the parts in flight, then aborts the upload. Runs detached.
asio::awaitable<void> abort_when_idle(std::shared_ptr<WriterState> st) {
  auto* s = st.get();
  co_await runtime::wait_until(*s, [s] { return s->in_flight == 0; });
  std::string id;
  {
    std::lock_guard lock(s->mutex);
    id = s->upload_id;
  }
  if (!id.empty()) co_await abort_upload(s->sh, s->key, id);
}

void abort_in_background(std::shared_ptr<WriterState> st) {
  asio::co_spawn(runtime::core_runtime().executor(), abort_when_idle(std::move(st)), asio::detached);
}

}  // namespace

Async<ObjectWriter> StorageClient::open_write(std::string path, WriteOptions opts) const {
  ObjectWriter w;
  w.state_ = std::make_shared<WriterState>();
  w.state_->sh = shared_;
  w.state_->key = key_of(path);
  w.state_->opts = std::move(opts);
  co_return w;
}

ObjectWriter& ObjectWriter::operator=(ObjectWriter&& o) noexcept {
  if (this != &o) {
    if (state_ && !state_->closed) abort_in_background(std::move(state_));
    state_ = std::move(o.state_);
  }
  return *this;
}

ObjectWriter::~ObjectWriter() {
  if (state_ && !state_->closed) abort_in_background(std::move(state_));
}

Async<void> ObjectWriter::write(std::string_view bytes) {
  auto st = state_;
  if (!st || st->closed) co_return fail("write after close", ErrorKind::InvalidInput);
  const std::size_t part = static_cast<std::size_t>(st->opts.part_size.value_or(st->sh->config.policy.part_size));
  while (!bytes.empty()) {
    const std::size_t take = std::min(bytes.size(), part - st->current.size());
    if (st->current.capacity() < part) {
      std::lock_guard lock(st->mutex);
      if (!st->spare.empty()) {
        st->current = std::move(st->spare.back());
        st->spare.pop_back();
      } else {
        st->current.reserve(part);
      }
    }
    st->current.append(bytes.substr(0, take));
    bytes.remove_prefix(take);
    if (st->current.size() == part) {
      std::string data = std::move(st->current);
      st->current = std::string();
      auto r = co_await launch_part(st, std::move(data));
      if (!r) co_return r;
    }
  }
  co_return Result<void>();
}

Async<void> ObjectWriter::close() {
  auto st = state_;
  if (!st || st->closed) co_return fail("writer already closed", ErrorKind::InvalidInput);
  auto* s = st.get();
  bool multipart = false;
  {
    std::lock_guard lock(s->mutex);
    multipart = !s->upload_id.empty() || s->in_flight > 0;
  }
  if (!multipart) {
    // Smaller than one part: a single PutObject.
    s->closed = true;
    auto body = own(std::move(s->current));
    auto key = s->key;
    auto opts = s->opts;
    auto r = co_await put_object(s->sh, std::move(key), std::move(body), std::move(opts));
    if (!r) co_return std::unexpected(r.error());
    co_return Result<void>();
  }
  if (!s->current.empty()) {
    std::string data = std::move(s->current);
    auto r = co_await launch_part(st, std::move(data));
    if (!r) co_return r;  // the destructor aborts
  }
  co_await runtime::wait_until(*s, [s] { return s->in_flight == 0; });
  std::vector<PartDone> parts;
  std::optional<CoreError> err;
  std::string id;
  {
    std::lock_guard lock(s->mutex);
    parts = s->parts;
    err = s->error;
    id = s->upload_id;
  }
  if (err) co_return std::unexpected(*err);  // the destructor aborts
  auto done = co_await complete_upload(s->sh, s->key, id, std::move(parts));
  if (!done) co_return done;
  s->closed = true;
  co_return Result<void>();
}

}  // namespace orvo::storage

namespace orvo::storage {

// ---- copies -----------------------------------------------------------------

namespace {

std::string copy_source(const ClientShared& sh, std::string_view key) {
  return "/" + uri_encode(sh.config.bucket, false) + "/" + uri_encode(key, true);
}

Async<void> copy_multipart(std::shared_ptr<ClientShared> sh, std::string from, std::string to, std::uint64_t size) {
  const auto& p = sh->config.policy;
  // S3 allows 10,000 parts; grow the part size rather than exceed that.
  std::uint64_t part = std::max<std::uint64_t>(p.copy_part_size, (size + 9999) / 10000);
  WriteOptions opts;
  auto id = co_await create_upload(sh, to, opts);
  if (!id) co_return std::unexpected(id.error());
  // A copy cancelled half-way still aborts its upload.
  struct AbortOnExit {
    std::shared_ptr<ClientShared> sh;
    std::string key, id;
    bool armed = true;
    ~AbortOnExit() {
      if (armed) asio::co_spawn(runtime::core_runtime().executor(), abort_upload(sh, key, id), asio::detached);
    }
  } guard{sh, to, *id};
  std::vector<PartDone> parts;
  std::optional<CoreError> err;
  int number = 1;
  for (std::uint64_t off = 0; off < size; off += part, ++number) {
    const std::uint64_t len = std::min(part, size - off);
    S3Request r;
    r.method = "PUT";
    r.key = to;
    r.what = fmt::format("UploadPartCopy {} part {}", quoted(to), number);
    r.query = {{"partNumber", std::to_string(number)}, {"uploadId", *id}};
    r.headers = {{"x-amz-copy-source", copy_source(*sh, from)},
                 {"x-amz-copy-source-range", fmt::format("bytes={}-{}", off, off + len - 1)}};
    r.error_in_200 = true;
    auto resp = co_await execute(sh, std::move(r));
    if (!resp) {
      err = resp.error();
      break;
    }
    pugi::xml_document doc;
    doc.load_buffer(resp->body.data(), resp->body.size());
    std::string etag = doc.child("CopyPartResult").child_value("ETag");
    if (etag.empty()) {
      err = CoreError(fmt::format("UploadPartCopy {}: no ETag in the answer", quoted(to)));
      break;
    }
    parts.push_back(PartDone{number, std::move(etag), {}});
  }
  if (!err) {
    auto done = co_await complete_upload(sh, to, *id, std::move(parts));
    if (done) {
      guard.armed = false;
      co_return Result<void>();
    }
    err = done.error();
  }
  guard.armed = false;
  co_await abort_upload(sh, to, *id);
  co_return std::unexpected(*err);
}

}  // namespace

Async<void> StorageClient::copy(std::string from, std::string to, std::optional<std::uint64_t> size) const {
  const std::string src = key_of(from);
  const std::string dst = key_of(to);
  if (!size || *size > shared_->config.policy.multipart_copy_threshold) {
    auto h = co_await head(from);
    if (!h) co_return std::unexpected(h.error());
    size = h->size;
  }
  if (*size > shared_->config.policy.multipart_copy_threshold) {
    co_return co_await copy_multipart(shared_, src, dst, *size);
  }
  S3Request r;
  r.method = "PUT";
  r.key = dst;
  r.what = fmt::format("CopyObject {} to {}", quoted(src), quoted(dst));
  r.headers = {{"x-amz-copy-source", copy_source(*shared_, src)}};
  r.error_in_200 = true;
  auto resp = co_await execute(shared_, std::move(r));
  if (!resp) co_return std::unexpected(resp.error());
  co_return Result<void>();
}

// ---- deletes ----------------------------------------------------------------

namespace {

Async<void> delete_object(std::shared_ptr<ClientShared> sh, std::string key) {
  S3Request r;
  r.method = "DELETE";
  r.key = key;
  r.what = "DeleteObject " + quoted(key);
  auto resp = co_await execute(sh, std::move(r));
  if (!resp && resp.error().kind() != ErrorKind::NotFound) co_return std::unexpected(resp.error());
  co_return Result<void>();
}

// One DeleteObjects request. A 200 answer can still list keys it did not
// remove: those make it a failure.
Async<void> delete_batch(std::shared_ptr<ClientShared> sh, std::vector<std::string> keys) {
  std::string xml = "<Delete xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"><Quiet>true</Quiet>";
  for (const auto& k : keys) xml += "<Object><Key>" + xml_escape(k) + "</Key></Object>";
  xml += "</Delete>";
  S3Request r;
  r.method = "POST";
  r.bucket_level = true;
  r.what = fmt::format("DeleteObjects ({} keys from {})", keys.size(), quoted(keys.front()));
  r.query = {{"delete", ""}};
  r.headers = {{"content-type", "application/xml"}, {"content-md5", md5_base64(xml)}};
  r.body = own(std::move(xml));
  auto resp = co_await execute(sh, std::move(r));
  if (!resp) co_return std::unexpected(resp.error());
  pugi::xml_document doc;
  doc.load_buffer(resp->body.data(), resp->body.size());
  std::vector<std::string> failed;
  std::string first_code, first_message;
  bool denied = false;
  for (auto e : doc.child("DeleteResult").children("Error")) {
    std::string key = e.child_value("Key");
    if (std::string_view(e.child_value("Code")) == "NoSuchKey") continue;  // already gone
    if (failed.empty()) {
      first_code = e.child_value("Code");
      first_message = e.child_value("Message");
    }
    denied = denied || std::string_view(e.child_value("Code")) == "AccessDenied";
    failed.push_back(std::move(key));
  }
  if (failed.empty()) co_return Result<void>();
  std::string text = fmt::format("DeleteObjects failed for {} of {} keys, first {}: {}{}{}", failed.size(),
                                 keys.size(), quoted(failed.front()), first_code, first_message.empty() ? "" : ": ",
                                 first_message);
  co_return std::unexpected(sh->clean(CoreError(std::move(text), denied ? ErrorKind::AccessDenied : ErrorKind::Other)));
}

}  // namespace

Async<void> StorageClient::remove(std::string path, bool recursive) const {
  if (!recursive || !path.ends_with('/')) {
    auto key = key_of(path);
    co_return co_await delete_object(shared_, std::move(key));
  }
  // Page by page: memory stays flat however large the folder is, and each
  // page and each batch is a request with its own time limit.
  ListOptions opts;
  opts.path = path;
  opts.recursive = true;
  opts.page_size = 1000;
  std::optional<std::string> after;
  for (;;) {
    auto page_opts = opts;
    page_opts.start_after = after;
    auto page = co_await list_page(std::move(page_opts));
    if (!page) co_return std::unexpected(page.error());
    if (page->items.empty()) break;
    std::vector<std::string> batch;
    for (const auto& it : page->items) {
      auto key = key_of(it.path);
      if (!xml_safe(key)) {
        auto one = co_await delete_object(shared_, std::move(key));
        if (!one) co_return one;
        continue;
      }
      batch.push_back(std::move(key));
    }
    if (!batch.empty()) {
      auto done = co_await delete_batch(shared_, std::move(batch));
      if (!done) co_return done;
    }
    after = page->items.back().path;
    if (!page->continuation) break;
  }
  co_return Result<void>();
}

Async<void> StorageClient::remove_paths(std::vector<std::string> paths) const {
  std::vector<std::string> batch;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    auto key = key_of(paths[i]);
    if (!xml_safe(key)) {
      auto one = co_await delete_object(shared_, std::move(key));
      if (!one) co_return one;
    } else {
      batch.push_back(std::move(key));
    }
    if (batch.size() == 1000 || (i + 1 == paths.size() && !batch.empty())) {
      auto done = co_await delete_batch(shared_, std::move(batch));
      if (!done) co_return done;
      batch = std::vector<std::string>();
    }
  }
  co_return Result<void>();
}

// ---- presigning -------------------------------------------------------------

Async<std::string> StorageClient::presign_get(std::string path, std::chrono::seconds validity) const {
  if (validity.count() < 1 || validity.count() > 604800) {
    co_return fail("a presigned link is valid for 1 second to 7 days", ErrorKind::InvalidInput);
  }
  auto creds = shared_->credentials();
  if (!creds) co_return std::unexpected(shared_->clean(creds.error()));
  S3Request r;
  r.key = key_of(path);
  const Target t = target_of(*shared_, r);
  SignInput in;
  in.method = "GET";
  in.host = t.host;
  in.path = t.path;
  in.payload_sha256 = std::string(kUnsignedPayload);
  co_return t.url + "?" + presign_query(in, *creds, shared_->config.region, std::chrono::system_clock::now(), validity);
}

}  // namespace orvo::storage
