#pragma once
// The requests of the storage client, shared by the files of each concern
// (the client itself, listings, multipart writes, copies, deletes, presigned
// links): the shared state of a client, one request with its signature, and
// the retry policy around it. Used only inside storage.

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <fmt/format.h>

#include "error/error.h"
#include "storage/client.h"
#include "storage/credentials.h"
#include "storage/http.h"
#include "storage/s3_error.h"
#include "storage/sigv4.h"

namespace orvo::storage {

// Error texts are kept in rows and exported: at most 4 KiB of one, then "…".
std::string bounded(std::string text);

// What the copies of one client share.
struct ClientShared {
  ClientConfig config;
  std::shared_ptr<http::Pool> pool = std::make_shared<http::Pool>();
  std::string scheme;     // "http" or "https"
  std::string authority;  // host[:port], without userinfo
  std::string base_path;  // endpoint path without trailing "/"
  std::optional<Capabilities> declared;  // set by with_capabilities
  // Set once the endpoint refused a write's If-Match in the quoted form for
  // an ETag it still had and took the bare hex (as RGW 16 does): its later
  // conditional writes send the bare form at once. Shared by the copies.
  std::shared_ptr<std::atomic<bool>> bare_if_match = std::make_shared<std::atomic<bool>>(false);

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

  // The text redacted; the storage's code and the transport's cause stay,
  // for callers that say in their own words why a request failed.
  CoreError clean(CoreError e) {
    auto s = secrets();
    CoreError out(bounded(redact(e.text(), s)), e.kind());
    if (!e.code_domain().empty()) out.with_code(e.code_domain().data(), e.code());
    if (const auto* code = e.find_detail<S3Code>()) out = std::move(out).with_detail(*code);
    if (const auto* cause = e.find_detail<http::TransportCause>()) out = std::move(out).with_detail(*cause);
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
  std::size_t body_limit = http::kBodyLimit;  // of a success body read whole
  // Every answer returned as it came, its status unjudged (the caller reads
  // it), and nothing sent again.
  bool raw_answer = false;
  std::optional<std::chrono::milliseconds> timeout;  // the policy's when none
  std::string what;           // "GetObject \"key\"" for error texts
  std::shared_ptr<http::ChunkPool> chunk_pool;  // streamed: reused chunk buffers
};

inline std::string quoted(std::string_view key) { return fmt::format("\"{}\"", key); }
// One for each argument std::quoted takes too: a plain call in this module
// must never bind to std::quoted by argument-dependent lookup once some file
// of its batch has included <iomanip>.
inline std::string quoted(const std::string& key) { return quoted(std::string_view(key)); }
inline std::string quoted(std::string& key) { return quoted(std::string_view(key)); }
inline std::string quoted(const char* key) { return quoted(std::string_view(key)); }

struct Target {
  std::string url;
  std::string host;
  std::string path;
};

Target target_of(const ClientShared& sh, const S3Request& r);

// One attempt: signs with a fresh date and sends. For streamed requests the
// answer's body is left to read through the returned call.
boost::asio::awaitable<Result<http::Response>> attempt(std::shared_ptr<ClientShared> sh, const S3Request& r,
                                                       http::Call* stream_call);

// Sends with the request policy: temporary failures are tried again after
// growing waits; anything else is returned at once. The number of attempts
// goes to `sent` and travels with the error.
boost::asio::awaitable<Result<http::Response>> execute(std::shared_ptr<ClientShared> sh, S3Request r,
                                                       http::Call* stream_call = nullptr, int* sent = nullptr);

// A write carrying If-Match (PutObject, CompleteMultipartUpload,
// DeleteObject) goes out with the ETag quoted, as S3 gives it, unless the
// endpoint is known to want it bare. A 412 to the quoted form is checked
// with a HeadObject: when the object still has that ETag, the same request
// is sent once more with the bare one, and the endpoint remembered; a real
// change stays a 412. Requests without If-Match go as execute() sends them.
boost::asio::awaitable<Result<http::Response>> execute_if_match(std::shared_ptr<ClientShared> sh, S3Request r,
                                                                int* sent = nullptr);
// The If-Match header of `r` in the form the endpoint takes.
void if_match_form(const ClientShared& sh, S3Request& r);
// After `error` to `r`: whether the bare form is worth one more attempt (a
// 412 to the quoted form while the object still has that ETag); `r` then
// carries the bare form.
boost::asio::awaitable<bool> bare_if_match_due(std::shared_ptr<ClientShared> sh, S3Request& r, const CoreError& error);

void add_checksum(const ClientShared& sh, S3Request& r, std::string_view data, std::string* out = nullptr);

std::string xml_escape(std::string_view s);

// A body of no bytes, and a body that owns its text.
http::Body empty_body();
http::Body own(std::string s);

// One PutObject: what put() sends, and a streamed write smaller than a part.
// The content headers and user metadata of `opts`, each only when present.
void add_write_headers(const WriteOptions& opts, S3Request& r);

Async<PutResult> put_object(std::shared_ptr<ClientShared> sh, std::string key, http::Body bytes,
                            WriteOptions opts);

}  // namespace orvo::storage
