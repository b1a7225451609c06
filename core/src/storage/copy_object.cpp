// StorageClient's server-side copies: CopyObject, or UploadPartCopy parts above
// the multipart threshold; inside the bucket, or from another bucket of the
// same service.

#include <algorithm>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <pugixml.hpp>

#include "runtime/runtime.h"
#include "storage/client.h"
#include "storage/multipart.h"
#include "storage/uri.h"

namespace orvo::storage {

namespace asio = boost::asio;

namespace {

constexpr std::uint64_t kMiB = 1ull << 20;
constexpr std::uint64_t kLargestPart = 5ull << 30;
constexpr std::uint64_t kLargestObject = 5ull << 40;
constexpr std::uint64_t kDefaultCopyPart = 64 * kMiB;

// For copies inside this client's bucket. copy_from_etag builds its own form, without the leading
// slash and with the bucket name unencoded.
std::string copy_source(const ClientShared& sh, std::string_view key) {
  return "/" + uri_encode(sh.config.bucket, false) + "/" + uri_encode(key, true);
}

// One multipart copy. `checked` copies (copy_from) send each request once
// and judge every answer here, so their texts carry the status and the
// answer; the others go through the retry policy.
struct CopyJob {
  std::string source;  // the x-amz-copy-source value
  std::string to;      // full target key
  std::uint64_t size = 0;
  // Comes from copy_part_size. It must be above zero, or the loop in copy_multipart would never
  // advance.
  std::uint64_t part = 0;
  // Read only when `checked`; the other path creates its upload with default WriteOptions.
  http::Headers create_headers;
  // Sent with each part, so a source replaced half-way fails the copy instead of mixing two
  // versions.
  std::optional<std::string> if_match;
  std::optional<std::chrono::milliseconds> timeout;
  bool checked = false;
  bool if_none_match = false;
};

// Sends once; any answer comes back as it is. Failing to get one is
// "sending CopyObject" whatever the request; a refused header keeps its own
// text.
Async<http::Response> send_once(std::shared_ptr<ClientShared> sh, S3Request r,
                                std::optional<std::chrono::milliseconds> timeout) {
  r.raw_answer = true;
  r.timeout = timeout;
  auto resp = co_await execute(sh, std::move(r));
  if (!resp) {
    if (resp.error().kind() == ErrorKind::InvalidInput) co_return std::unexpected(resp.error());
    co_return std::unexpected(CoreError("sending CopyObject", std::move(resp.error())));
  }
  co_return std::move(*resp);
}

// S3 can answer a copy or a completion with status 200 and still put an error in the body, so the
// status alone doesn't prove success.
bool accepted(const http::Response& r) {
  return r.status >= 200 && r.status < 300 && r.body.find("<Error>") == std::string::npos;
}

CoreError refused(ClientShared& sh, std::string what, const http::Response& r) {
  return sh.clean(answer_error(fmt::format("{} {}: {}", what, status_text(r.status), r.body), r));
}

// The text of <name> in an answer; its error under `context`.
Result<std::string> element(std::string_view body, std::string_view name, const char* context) {
  auto text = xml_element_text(body, name);
  if (!text) return std::unexpected(CoreError(context, std::move(text.error())));
  return text;
}

// The search resumes behind the inserted text, so a replacement is never replaced again:
// "&amp;amp;" becomes "&amp;", not "&".
void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (auto at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
}

// The <ETag> of a copy's or a completion's answer, none when it names none.
std::optional<std::string> answered_etag(std::string_view body) {
  auto etag = xml_element_text(body, "ETag");
  if (!etag || etag->empty()) return std::nullopt;
  return std::move(*etag);
}

// A copy cancelled half-way still aborts its upload.
struct AbortOnExit {
  std::shared_ptr<ClientShared> sh;
  std::string key, id;
  bool armed = true;
  ~AbortOnExit() {
    // Runs on the core runtime's executor, because the task that owned the guard may be gone. It
    // is detached, so the abort's result is dropped.
    if (armed) asio::co_spawn(runtime::core_runtime().executor(), abort_upload(sh, key, id), asio::detached);
  }
};

// `job` refers into the caller's frame, here and in copy_part and finish_upload, so all three must
// be awaited while copy_multipart's frame is alive.
Async<std::string> start_upload(std::shared_ptr<ClientShared> sh, const CopyJob& job) {
  if (!job.checked) {
    auto op = create_upload(sh, job.to, WriteOptions());
    co_return co_await std::move(op);
  }
  S3Request r;
  r.method = "POST";
  r.key = job.to;
  r.what = "CreateMultipartUpload " + quoted(job.to);
  r.query = {{"uploads", ""}};
  r.headers = job.create_headers;
  auto resp = co_await send_once(sh, std::move(r), job.timeout);
  if (!resp) co_return std::unexpected(resp.error());
  // Only the status is judged here; an answer without an upload id fails in `element` below.
  if (resp->status < 200 || resp->status >= 300) co_return std::unexpected(refused(*sh, "CreateMultipartUpload", *resp));
  co_return element(resp->body, "UploadId", "multipart upload id");
}

Async<std::string> copy_part(std::shared_ptr<ClientShared> sh, const CopyJob& job, const std::string& id, int number,
                             std::uint64_t first, std::uint64_t last) {
  S3Request r;
  r.method = "PUT";
  r.key = job.to;
  r.what = fmt::format("UploadPartCopy {} part {}", quoted(job.to), number);
  r.query = {{"partNumber", std::to_string(number)}, {"uploadId", id}};
  r.headers = {{"x-amz-copy-source", job.source}, {"x-amz-copy-source-range", fmt::format("bytes={}-{}", first, last)}};
  if (job.if_match) r.headers.emplace_back("x-amz-copy-source-if-match", *job.if_match);
  r.error_in_200 = true;
  if (!job.checked) {
    auto resp = co_await execute(sh, std::move(r));
    if (!resp) co_return std::unexpected(resp.error());
    pugi::xml_document doc;
    doc.load_buffer(resp->body.data(), resp->body.size());
    std::string etag = doc.child("CopyPartResult").child_value("ETag");
    // The completion has to name each part's ETag, so a part without one can't be used.
    if (etag.empty()) co_return fail(fmt::format("UploadPartCopy {}: no ETag in the answer", quoted(job.to)));
    co_return etag;
  }
  auto resp = co_await send_once(sh, std::move(r), job.timeout);
  if (!resp) co_return std::unexpected(resp.error());
  if (!accepted(*resp)) co_return std::unexpected(refused(*sh, fmt::format("UploadPartCopy {}", number), *resp));
  co_return element(resp->body, "ETag", "part etag");
}

// The new object's ETag as a checked completion's answer names it.
Async<std::optional<std::string>> finish_upload(std::shared_ptr<ClientShared> sh, const CopyJob& job,
                                                const std::string& id, std::vector<PartDone> parts) {
  // This path gives none even on success; `copy` looks only at whether it failed.
  if (!job.checked) {
    auto done = co_await complete_upload(sh, job.to, id, std::move(parts));
    if (!done) co_return std::unexpected(done.error());
    co_return std::nullopt;
  }
  // S3 wants the parts in ascending order. They already are, because copy_multipart appends each
  // one as it is copied, so no sort is needed.
  std::vector<CopyPart> listed;
  listed.reserve(parts.size());
  for (auto& p : parts) listed.push_back(CopyPart{static_cast<std::uint32_t>(p.number), std::move(p.etag)});
  std::string xml = complete_multipart_xml(listed);
  S3Request r;
  r.method = "POST";
  r.key = job.to;
  r.what = "CompleteMultipartUpload " + quoted(job.to);
  r.query = {{"uploadId", id}};
  r.headers = {{"content-type", "application/xml"}};
  // The target is tested only now, after the parts were copied; a refusal makes copy_multipart
  // abort the upload.
  if (job.if_none_match) r.headers.emplace_back("if-none-match", "*");
  r.body = own(std::move(xml));
  auto resp = co_await send_once(sh, std::move(r), job.timeout);
  if (!resp) co_return std::unexpected(resp.error());
  if (!accepted(*resp)) co_return std::unexpected(refused(*sh, "CompleteMultipartUpload", *resp));
  co_return answered_etag(resp->body);
}

// Copies the parts one after another, then completes the upload. A failure in either phase ends up
// in `err` and leads to an abort: awaited here for ordinary errors, left to the guard for a cancel
// or when the coroutine is destroyed while suspended.
Async<std::optional<std::string>> copy_multipart(std::shared_ptr<ClientShared> sh, CopyJob job) {
  auto id = co_await start_upload(sh, job);
  if (!id) co_return std::unexpected(id.error());
  AbortOnExit guard{sh, job.to, *id};
  std::vector<PartDone> parts;
  std::optional<CoreError> err;
  int number = 1;
  for (std::uint64_t off = 0; off < job.size; off += job.part, ++number) {
    // 150 MiB in 64 MiB parts gives lengths of 64, 64 and 22 MiB. Ranges include their last byte,
    // hence the -1 below: the first is 0-67108863.
    const std::uint64_t len = std::min(job.part, job.size - off);
    auto etag = co_await copy_part(sh, job, *id, number, off, off + len - 1);
    if (!etag) {
      err = etag.error();
      break;
    }
    parts.push_back(PartDone{number, std::move(*etag), {}});
  }
  if (!err) {
    auto done = co_await finish_upload(sh, job, *id, std::move(parts));
    if (done) {
      // A completed upload must not be aborted, so the guard is disarmed before the return
      // destroys it.
      guard.armed = false;
      co_return std::move(*done);
    }
    err = done.error();
  }
  // A cancelled copy cannot wait for anything more: the guard aborts it
  // outside this task.
  if (err->kind() == ErrorKind::Cancelled) co_return std::unexpected(*err);
  // Disarmed so that the guard doesn't abort a second time. The result of the awaited abort is
  // ignored, and the caller gets the error that stopped the copy.
  guard.armed = false;
  co_await abort_upload(sh, job.to, *id);
  co_return std::unexpected(*err);
}

}  // namespace

// A text search for the first exact opening tag, not a parse: a tag with attributes counts as
// missing, and an empty element gives an empty string rather than an error.
Result<std::string> xml_element_text(std::string_view body, std::string_view name) {
  const std::string open = fmt::format("<{}>", name);
  const std::string close = fmt::format("</{}>", name);
  const auto start = body.find(open);
  if (start == std::string_view::npos) return fail(fmt::format("missing {}", name));
  const auto from = start + open.size();
  const auto end = body.find(close, from);
  if (end == std::string_view::npos) return fail(fmt::format("unclosed {}", name));
  std::string text(body.substr(from, end - from));
  replace_all(text, "&quot;", "\"");
  // Must come last: decoding it first would turn "&amp;quot;" into "&quot;" and then into a bare
  // quote.
  replace_all(text, "&amp;", "&");
  return text;
}

Result<std::uint64_t> copy_part_size(std::uint64_t size, std::uint64_t base) {
  if (size > kLargestObject) return fail("object larger than 5 TiB", ErrorKind::InvalidInput);
  // S3 allows 10,000 parts; grow the part size rather than exceed that.
  const std::uint64_t need = (size + 9999) / 10000;
  // Rounded up to whole MiB. 1 TiB needs about 104.9 MiB a part, so 105 MiB, which beats a `base`
  // of 64 MiB and makes 9,987 parts.
  const std::uint64_t whole = (need + kMiB - 1) / kMiB * kMiB;
  // The cap can only cut a large `base`: even at 5 TiB `whole` is just 525 MiB, so the part count
  // stays within the limit.
  return std::min(std::max(base, whole), kLargestPart);
}

// A given `size` at or below the threshold is used as it is and saves a request. A missing or
// larger one is looked up, because the part ranges must match the object's real size.
Async<void> StorageClient::copy(std::string from, std::string to, std::optional<std::uint64_t> size) const {
  const std::string src = key_of(from);
  const std::string dst = key_of(to);
  if (!size || *size > shared_->config.policy.multipart_copy_threshold) {
    auto h = co_await head(from);
    if (!h) co_return std::unexpected(h.error());
    size = h->size;
  }
  // Tested again, since the size just looked up may be below the threshold. A size of exactly the
  // threshold still goes as one CopyObject.
  if (*size > shared_->config.policy.multipart_copy_threshold) {
    auto part = copy_part_size(*size, shared_->config.policy.copy_part_size);
    if (!part) co_return std::unexpected(part.error());
    CopyJob job;
    job.source = copy_source(*shared_, src);
    job.to = dst;
    job.size = *size;
    job.part = *part;
    auto copied = co_await copy_multipart(shared_, std::move(job));
    if (!copied) co_return std::unexpected(copied.error());
    co_return Result<void>();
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

Async<void> StorageClient::copy_from(const StorageClient& source, std::string from, std::string to,
                                     CopyOptions opts) const {
  auto copied = co_await copy_from_etag(source, std::move(from), std::move(to), std::move(opts));
  if (!copied) co_return std::unexpected(copied.error());
  co_return Result<void>();
}

// Requests go out through this client; `source` supplies the bucket, the full key and, when the
// caller passes no size, the size. This client's credentials must therefore be allowed to read the
// source object.
Async<std::optional<std::string>> StorageClient::copy_from_etag(const StorageClient& source, std::string from,
                                                                std::string to, CopyOptions opts) const {
  CopyJob job;
  const std::string src = source.key_of(from);
  // The source bucket as it is, the key as a path: what S3 takes.
  job.source = source.config().bucket + "/" + uri_encode(src, true);
  job.to = key_of(to);
  job.if_match = opts.source_etag;
  job.timeout = opts.timeout;
  job.checked = true;
  job.if_none_match = opts.if_none_match;
  if (!opts.size) {
    auto h = co_await source.head(from);
    if (!h) co_return std::unexpected(h.error());
    opts.size = h->size;
  }
  job.size = *opts.size;
  if (job.size > opts.threshold.value_or(shared_->config.policy.multipart_copy_threshold)) {
    // The part size falls back to kDefaultCopyPart, not to the policy's copy_part_size as in
    // `copy`; the threshold does fall back to the policy.
    auto part = copy_part_size(job.size, opts.part_size.value_or(kDefaultCopyPart));
    if (!part) co_return std::unexpected(part.error());
    job.part = *part;
    // S3 takes an object's metadata when the upload is created, not with its parts or its
    // completion.
    if (opts.metadata) job.create_headers = std::move(*opts.metadata);
    co_return co_await copy_multipart(shared_, std::move(job));
  }
  S3Request r;
  r.method = "PUT";
  r.key = job.to;
  r.what = fmt::format("CopyObject {} to {}", quoted(src), quoted(job.to));
  r.headers = {{"x-amz-copy-source", job.source}};
  if (job.if_match) r.headers.emplace_back("x-amz-copy-source-if-match", *job.if_match);
  if (job.if_none_match) r.headers.emplace_back("if-none-match", "*");
  if (opts.metadata) {
    // Without REPLACE, S3 keeps the source's metadata and ignores the metadata headers added here.
    r.headers.emplace_back("x-amz-metadata-directive", "REPLACE");
    r.headers.insert(r.headers.end(), opts.metadata->begin(), opts.metadata->end());
  }
  auto resp = co_await send_once(shared_, std::move(r), job.timeout);
  if (!resp) co_return std::unexpected(resp.error());
  if (!accepted(*resp)) co_return std::unexpected(refused(*shared_, "CopyObject", *resp));
  co_return answered_etag(resp->body);
}

}  // namespace orvo::storage
