// StorageClient's server-side copies: CopyObject, or UploadPartCopy parts above
// the multipart threshold.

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

}  // namespace orvo::storage
