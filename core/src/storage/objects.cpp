#include "storage/objects.h"

#include <algorithm>

namespace orvo::storage {

namespace {
std::vector<std::uint8_t> to_bytes(const std::string& s) { return std::vector<std::uint8_t>(s.begin(), s.end()); }

std::string ascii_lower(std::string s) {
  for (auto& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}
}  // namespace

std::string strip_etag_quotes(std::string_view etag) {
  if (etag.size() >= 2 && etag.front() == '"' && etag.back() == '"') etag = etag.substr(1, etag.size() - 2);
  return std::string(etag);
}

std::optional<std::string> meta_from_stat(const std::map<std::string, std::string>& user_metadata) {
  for (const auto& kv : user_metadata) {
    const auto k = ascii_lower(kv.first);
    if (k == "storage-class" || k == "storage_class" || k == "x-amz-storage-class") return kv.second;
  }
  return std::nullopt;
}

Async<std::vector<std::uint8_t>> read_all(const StorageClient& client, std::string path) {
  auto body = co_await client.get(std::move(path));
  if (!body) co_return std::unexpected(body.error());
  co_return to_bytes(*body);
}

Async<std::vector<std::uint8_t>> read_range(const StorageClient& client, std::string path, std::uint64_t n) {
  if (n == 0) co_return std::vector<std::uint8_t>();
  auto body = co_await client.get(std::move(path), ByteRange{0, n});
  if (!body) co_return std::unexpected(body.error());
  if (body->size() > n) body->resize(n);  // a server that ignored the range
  co_return to_bytes(*body);
}

Async<ObjectMeta> stat(const StorageClient& client, std::string path) {
  auto h = co_await client.head(std::move(path));
  if (!h) co_return std::unexpected(h.error());
  ObjectMeta m;
  m.modified = h->modified;
  m.content_type = h->content_type;
  if (h->etag) m.etag = strip_etag_quotes(*h->etag);
  m.storage_class = meta_from_stat(h->user_metadata);
  m.size = h->size;
  co_return m;
}

Async<void> write(const StorageClient& client, std::string path, std::vector<std::uint8_t> bytes,
                  std::optional<std::string> content_type) {
  auto owner = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
  http::Body body{owner, std::string_view(reinterpret_cast<const char*>(owner->data()), owner->size())};
  WriteOptions opts;
  opts.content_type = std::move(content_type);
  auto r = co_await client.put(std::move(path), std::move(body), std::move(opts));
  if (!r) co_return std::unexpected(r.error());
  co_return Result<void>();
}

Async<bool> exists(std::string path, const StorageClient& client, bool is_dir) {
  if (is_dir) {
    ListOptions opts;
    opts.path = std::move(path);
    opts.page_size = 1;
    auto page = co_await client.list_page(std::move(opts));
    if (!page) co_return std::unexpected(page.error());
    co_return !page->items.empty();
  }
  auto h = co_await client.head(std::move(path));
  if (h) co_return true;
  if (h.error().kind() == ErrorKind::NotFound) co_return false;
  co_return std::unexpected(h.error());
}

Async<std::string> presign_read(const StorageClient& client, std::string path, std::chrono::seconds validity) {
  co_return co_await client.presign_get(std::move(path), validity);
}

Async<void> create_folder(const StorageClient& client, std::string path) {
  co_return co_await client.create_dir(std::move(path));
}

Async<std::string> share_link(const StorageClient& client, std::string path) {
  co_return co_await presign_read(client, std::move(path), std::chrono::seconds(604'800));
}

boost::asio::awaitable<DeleteReport> delete_paths(StorageClient client, std::vector<DeleteTarget> targets) {
  DeleteReport report;
  std::vector<DeleteTarget> files;
  std::vector<DeleteTarget> folders;
  for (auto& t : targets) (t.second ? folders : files).push_back(std::move(t));
  // One call per batch, so a failure part way still tells which batches went.
  constexpr std::size_t kBatch = 1000;
  for (std::size_t at = 0; at < files.size(); at += kBatch) {
    const std::size_t end = std::min(files.size(), at + kBatch);
    std::vector<std::string> keys;
    keys.reserve(end - at);
    for (std::size_t i = at; i < end; ++i) keys.push_back(files[i].first);
    auto done = co_await client.remove_paths(std::move(keys));
    if (!done) {
      report.error = std::move(done.error());
      co_return report;
    }
    for (std::size_t i = at; i < end; ++i) report.deleted.push_back(std::move(files[i]));
  }
  for (auto& folder : folders) {
    auto done = co_await client.remove(folder.first, true);
    if (!done) {
      report.error = std::move(done.error());
      co_return report;
    }
    report.deleted.push_back(std::move(folder));
  }
  co_return report;
}

}  // namespace orvo::storage
