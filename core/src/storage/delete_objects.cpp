// StorageClient's deletions: one DeleteObject, or DeleteObjects batches.

#include <openssl/evp.h>

#include <pugixml.hpp>

#include "storage/client.h"
#include "storage/request.h"

namespace orvo::storage {

namespace {

std::string base64(const unsigned char* data, std::size_t n) {
  // Four characters for each started group of three bytes, plus one for the NUL that
  // EVP_EncodeBlock writes. A 16-byte MD5 gets 4 * 6 + 1 = 25, and the resize below cuts it to 24.
  std::string out(4 * ((n + 2) / 3) + 1, '\0');
  const int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(n));
  out.resize(static_cast<std::size_t>(len));
  return out;
}

// Encodes the raw digest bytes, not their hex form, as Content-MD5 requires.
std::string md5_base64(std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), out, &len, EVP_md5(), nullptr);
  return base64(out, len);
}

// XML 1.0 cannot carry most control characters, so such keys cannot go in a
// multi-object delete.
bool xml_safe(std::string_view key) {
  for (char c : key) {
    // Without the unsigned cast, UTF-8 bytes from 0x80 up could be negative and pass for control
    // characters.
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
  }
  return true;
}

// A key that is already gone counts as deleted, so repeating a delete succeeds.
Async<void> delete_object(std::shared_ptr<ClientShared> sh, std::string key,
                          std::optional<std::string> if_match = std::nullopt) {
  S3Request r;
  r.method = "DELETE";
  r.key = key;
  r.what = "DeleteObject " + quoted(key);
  if (if_match) {
    std::string etag = std::move(*if_match);
    // Puts a bare etag in quotes, abc becoming "abc", and leaves a quoted one alone. The size test
    // keeps a lone quote from counting as both the opening and the closing one.
    if (etag.size() < 2 || etag.front() != '"' || etag.back() != '"') etag = "\"" + etag + "\"";
    r.headers.emplace_back("if-match", std::move(etag));
  }
  auto resp = co_await execute_if_match(sh, std::move(r));
  if (!resp && resp.error().kind() != ErrorKind::NotFound) co_return std::unexpected(resp.error());
  co_return Result<void>();
}

// One DeleteObjects request. A 200 answer can still list keys it did not
// remove: those make it a failure.
Async<void> delete_batch(std::shared_ptr<ClientShared> sh, std::vector<std::string> keys) {
  // Quiet mode makes the answer list only the keys that failed. `keys` must not be empty, since
  // the description below reads its front; both callers check this and send at most 1000.
  std::string xml = "<Delete xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"><Quiet>true</Quiet>";
  for (const auto& k : keys) xml += "<Object><Key>" + xml_escape(k) + "</Key></Object>";
  xml += "</Delete>";
  S3Request r;
  r.method = "POST";
  r.bucket_level = true;
  r.what = fmt::format("DeleteObjects ({} keys from {})", keys.size(), quoted(keys.front()));
  r.query = {{"delete", ""}};
  // The digest has to be taken before the next line moves `xml` into the body.
  r.headers = {{"content-type", "application/xml"}, {"content-md5", md5_base64(xml)}};
  r.body = own(std::move(xml));
  r.body_limit = 16u << 20;  // up to 1000 refused keys, each with its reason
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
    // One denied key anywhere in the batch makes the whole error AccessDenied, though the text
    // quotes only the first failure.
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

// Deletes a whole folder only when `recursive` is set and the path ends in '/'; otherwise the path
// names a single object. A folder delete stops at its first error, and what earlier requests
// removed stays removed.
Async<void> StorageClient::remove(std::string path, bool recursive, std::optional<std::string> if_match) const {
  if (!recursive || !path.ends_with('/')) {
    auto key = key_of(path);
    co_return co_await delete_object(shared_, std::move(key), std::move(if_match));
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
    // Paging resumes after the last path seen, which works even though that object has just been
    // deleted. The page's continuation value only tells whether more follows.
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

// Deletes in batches of up to 1000 keys, so 2500 plain keys go out as 1000, 1000 and 500. Keys
// that XML cannot carry are deleted singly on the way, and the first failure ends the run.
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
    // Tested for every path, including one just deleted singly: if the last key is such a one, the
    // batch collected before it must still be sent.
    if (batch.size() == 1000 || (i + 1 == paths.size() && !batch.empty())) {
      auto done = co_await delete_batch(shared_, std::move(batch));
      if (!done) co_return done;
      // The vector was moved from, so it is replaced with a fresh one before it is filled again.
      batch = std::vector<std::string>();
    }
  }
  co_return Result<void>();
}

}  // namespace orvo::storage
