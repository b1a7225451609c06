#include "storage/request.h"

#include "checksum/crc32c.h"
#include "runtime/runtime.h"
#include "storage/objects.h"
#include "storage/uri.h"

namespace orvo::storage {

namespace asio = boost::asio;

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
  req.body_limit = r.body_limit;
  req.chunk_pool = r.chunk_pool;
  if (r.stream) {
    req.step_timeout = sh->config.policy.step_timeout;
  } else {
    req.timeout = r.timeout.value_or(sh->config.policy.operation_timeout);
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
  if (r.raw_answer) co_return std::move(*resp);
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
asio::awaitable<Result<http::Response>> execute(std::shared_ptr<ClientShared> sh, S3Request r, http::Call* stream_call,
                                                int* sent) {
  // Nothing goes out with a header line that could split into others.
  for (const auto& [name, value] : r.headers) {
    if (!http::header_name_ok(name) || !http::header_value_ok(value)) {
      co_return std::unexpected(
          sh->clean(CoreError(fmt::format("building {} {}", r.method, r.key), ErrorKind::InvalidInput)));
    }
  }
  if (r.payload_sha256.empty()) r.payload_sha256 = r.body ? sha256_hex(r.body->data) : std::string(kEmptySha256);
  const int retries = r.raw_answer ? 0 : sh->config.policy.max_retries;
  for (int n = 0;; ++n) {
    auto res = co_await attempt(sh, r, stream_call);
    if (sent) *sent = n + 1;
    const bool last = res || !retryable(res.error().kind()) || n >= retries;
    if (last || !co_await runtime::sleep_for(sh->backoff(n))) {
      if (!res) co_return std::unexpected(std::move(res.error()).with_detail(RequestAttempts{n + 1}));
      co_return res;
    }
  }
}

namespace {

std::string* if_match_of(S3Request& r) {
  for (auto& [name, value] : r.headers) {
    if (name == "if-match") return &value;
  }
  return nullptr;
}

}  // namespace

void if_match_form(const ClientShared& sh, S3Request& r) {
  std::string* value = if_match_of(r);
  if (!value) return;
  std::string bare = strip_etag_quotes(*value);
  *value = sh.bare_if_match->load() ? bare : "\"" + bare + "\"";
}

asio::awaitable<bool> bare_if_match_due(std::shared_ptr<ClientShared> sh, S3Request& r, const CoreError& error) {
  std::string* value = if_match_of(r);
  if (!value || http_status(error) != 412 || strip_etag_quotes(*value).size() == value->size()) co_return false;
  S3Request h;
  h.method = "HEAD";
  h.key = r.key;
  h.what = "HeadObject " + quoted(r.key);
  auto head = co_await execute(sh, std::move(h));
  const std::string* etag = head ? head->header("etag") : nullptr;
  if (!etag || strip_etag_quotes(*etag) != strip_etag_quotes(*value)) co_return false;
  *value = strip_etag_quotes(*value);
  co_return true;
}

asio::awaitable<Result<http::Response>> execute_if_match(std::shared_ptr<ClientShared> sh, S3Request r, int* sent) {
  if_match_form(*sh, r);
  auto res = co_await execute(sh, r, nullptr, sent);
  if (res || !co_await bare_if_match_due(sh, r, res.error())) co_return res;
  auto again = co_await execute(sh, std::move(r), nullptr, sent);
  if (again) sh->bare_if_match->store(true);
  co_return again;
}

std::string bounded(std::string text) {
  constexpr std::size_t kMax = 4096;
  if (text.size() <= kMax) return text;
  std::size_t cut = kMax;
  // Never half a UTF-8 sequence.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  text.resize(cut);
  return text + "…";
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

void add_checksum(const ClientShared& sh, S3Request& r, std::string_view data, std::string* out) {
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

void add_write_headers(const WriteOptions& opts, S3Request& r) {
  if (opts.content_type) r.headers.emplace_back("content-type", *opts.content_type);
  if (opts.cache_control) r.headers.emplace_back("cache-control", *opts.cache_control);
  if (opts.content_disposition) r.headers.emplace_back("content-disposition", *opts.content_disposition);
  if (opts.content_encoding) r.headers.emplace_back("content-encoding", *opts.content_encoding);
  for (const auto& [name, value] : opts.user_metadata) r.headers.emplace_back("x-amz-meta-" + name, value);
}

Async<PutResult> put_object(std::shared_ptr<ClientShared> sh, std::string key, http::Body bytes,
                            WriteOptions opts) {
  S3Request r;
  r.method = "PUT";
  r.key = std::move(key);
  r.what = "PutObject " + quoted(r.key);
  add_write_headers(opts, r);
  if (opts.if_match) r.headers.emplace_back("if-match", *opts.if_match);
  if (opts.if_none_match) r.headers.emplace_back("if-none-match", "*");
  add_checksum(*sh, r, bytes.data);
  r.body = std::move(bytes);
  PutResult out;
  auto resp = co_await execute_if_match(sh, std::move(r), &out.attempts);
  if (!resp) co_return std::unexpected(resp.error());
  if (const auto* etag = resp->header("etag")) out.etag = *etag;
  co_return out;
}

}  // namespace orvo::storage
