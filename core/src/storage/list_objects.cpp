// StorageClient's listings: ListObjectsV2 pages read from their XML.

#include <algorithm>
#include <ctime>
#include <iterator>

#include <fmt/format.h>
#include <pugixml.hpp>

#include "storage/client.h"
#include "storage/request.h"
#include "storage/uri.h"

namespace orvo::storage {

namespace {

// "2024-05-01T12:30:45.123Z": whole seconds, the fraction dropped.
std::optional<std::int64_t> parse_iso_date(const std::string& s) {
  // Fields that the pattern does not fill must start at zero, because timegm reads the whole
  // struct.
  std::tm tm{};
  const char* end = strptime(s.c_str(), "%Y-%m-%dT%H:%M:%S", &tm);
  // Parsing stops after the seconds, so whatever follows them is ignored. Text that does not fit
  // the pattern, an empty string included, gives nullopt.
  if (!end) return std::nullopt;
  // timegm reads the fields as UTC; mktime would shift them by the process's time zone.
  return static_cast<std::int64_t>(timegm(&tm));
}

}  // namespace

// Reads a single page. The caller gets the next one by passing the returned continuation back with
// the same options; a page without a continuation ends the listing.
Async<ListPage> StorageClient::list_page(ListOptions opts, std::optional<std::string> continuation) const {
  std::string prefix = opts.path;
  while (!prefix.empty() && prefix.front() == '/') prefix.erase(0, 1);
  prefix = key_of(prefix);
  S3Request r;
  r.bucket_level = true;
  r.what = "ListObjectsV2 " + quoted(prefix);
  r.query = {{"list-type", "2"}, {"encoding-type", "url"}};
  if (!prefix.empty()) r.query.emplace_back("prefix", prefix);
  // With the delimiter, deeper keys are folded into CommonPrefixes: under the prefix "a/", the key
  // "a/b/c" is reported as the folder "a/b/". Without it, keys at any depth arrive in Contents.
  if (!opts.recursive) r.query.emplace_back("delimiter", "/");
  if (opts.start_after) r.query.emplace_back("start-after", key_of(*opts.start_after));
  if (opts.page_size) r.query.emplace_back("max-keys", std::to_string(*opts.page_size));
  if (continuation) r.query.emplace_back("continuation-token", *continuation);
  // A page of 1000 keys of 1024 bytes, each byte sent as %XX, plus sizes,
  // dates and ETags.
  r.body_limit = 16u << 20;
  auto resp = co_await execute(shared_, std::move(r));
  if (!resp) co_return std::unexpected(resp.error());

  pugi::xml_document doc;
  if (!doc.load_buffer(resp->body.data(), resp->body.size())) {
    co_return fail(fmt::format("ListObjectsV2 {}: the answer is not XML", quoted(prefix)));
  }
  auto root = doc.child("ListBucketResult");
  // Decoding depends on what the answer declares, not on what was asked for, since a literal % in
  // a plain key must stay as it is.
  const bool encoded = std::string_view(root.child_value("EncodingType")) == "url";
  const std::string& client_root = shared_->config.root ? *shared_->config.root : std::string();
  auto decode = [&](const char* s) -> std::optional<std::string> {
    if (!encoded) return std::string(s);
    return uri_decode(s, true);
  };
  std::vector<ListedItem> files, dirs;
  for (auto c : root.children("Contents")) {
    auto key = decode(c.child_value("Key"));
    // An undecodable key, or one outside the client root, is left out without failing the page.
    // With the root "team/", the key "team/a/b.txt" becomes the path "a/b.txt".
    if (!key || !key->starts_with(client_root)) continue;
    ListedItem it;
    it.path = key->substr(client_root.size());
    // A missing Size reads as an empty string and gives 0.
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
  // std::merge relies on both lists being sorted by path already, which is the order ListObjectsV2
  // returns. Files a.txt and c.txt with the folder b/ give a.txt, b/, c.txt.
  std::merge(std::make_move_iterator(files.begin()), std::make_move_iterator(files.end()),
             std::make_move_iterator(dirs.begin()), std::make_move_iterator(dirs.end()),
             std::back_inserter(page.items), [](const ListedItem& a, const ListedItem& b) { return a.path < b.path; });
  if (std::string_view(root.child_value("IsTruncated")) == "true") {
    std::string token = root.child_value("NextContinuationToken");
    if (!token.empty()) page.continuation = std::move(token);
  }
  co_return page;
}

// Sends nothing yet; the first call of next() requests the first page.
Lister StorageClient::list(ListOptions opts) const {
  Lister l;
  l.shared_ = shared_;
  l.opts_ = std::move(opts);
  return l;
}

boost::asio::awaitable<std::optional<Result<ListedItem>>> Lister::next() {
  // A loop, not a single test, because a page may hold no usable items and still carry a
  // continuation.
  while (pos_ >= page_.size()) {
    if (last_ || failed_) co_return std::nullopt;
    StorageClient c(shared_);
    auto opts = opts_;
    auto token = token_;
    auto page = co_await c.list_page(std::move(opts), std::move(token));
    if (!page) {
      // The error is handed out once; later calls return nullopt instead of asking again.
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

}  // namespace orvo::storage
