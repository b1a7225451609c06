/*
 * Uploads objects to S3 storage, either in parts that run side by side or, when little was
 * written, as one PutObject. The free functions each perform one step of the multipart protocol:
 * create, upload a part, complete, abort. ObjectWriter drives them: write() cuts the bytes into
 * parts, launch_part() sends each from a detached task, and close() gathers the results and
 * completes the upload. Writer and tasks meet in a shared WriterState, whose mutex guards the
 * results and whose waiters are woken as parts end. A writer dropped before it was closed has its
 * upload aborted in the background.
 */
#include "storage/multipart.h"

#include <openssl/evp.h>

#include <algorithm>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <pugixml.hpp>

#include "runtime/notifier.h"
#include "runtime/runtime.h"
#include "storage/objects.h"

namespace orvo::storage {

namespace asio = boost::asio;

// The write options go in here, with the creation, because the part requests carry only data and
// checksum. The returned id names the upload in each later step.
Async<std::string> create_upload(std::shared_ptr<ClientShared> sh, std::string key, WriteOptions opts) {
  S3Request r;
  r.method = "POST";
  r.key = key;
  r.what = "CreateMultipartUpload " + quoted(key);
  r.query = {{"uploads", ""}};
  add_write_headers(opts, r);
  if (sh->config.checksum == ChecksumAlgorithm::Crc32c) r.headers.emplace_back("x-amz-checksum-algorithm", "CRC32C");
  auto resp = co_await execute(sh, std::move(r));
  if (!resp) co_return std::unexpected(resp.error());
  pugi::xml_document doc;
  doc.load_buffer(resp->body.data(), resp->body.size());
  std::string id = doc.child("InitiateMultipartUploadResult").child_value("UploadId");
  // The parse result is not looked at: an answer that is not XML, or has another root element,
  // ends up here as an empty id.
  if (id.empty()) co_return fail(fmt::format("CreateMultipartUpload {}: no upload id in the answer", quoted(key)));
  // The journal, when there is one, learns of the upload before any part is sent; upload_ended()
  // is its counterpart after a completion or an abort.
  if (auto journal = sh->config.uploads) co_await journal->started(key, id);
  co_return id;
}

namespace {

asio::awaitable<void> upload_ended(const ClientShared& sh, const std::string& key, const std::string& upload_id) {
  if (auto journal = sh.config.uploads) co_await journal->ended(key, upload_id);
}

}  // namespace

// Sends one part and returns what the completion must list for it: number, ETag and, when
// add_checksum() fills it in, the checksum. The memory behind body is held by its owner, not
// copied.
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
  // An upload that no longer exists counts as aborted, so repeating an abort succeeds. On other
  // errors the journal entry stays open, since the upload may still be there.
  if (!resp && resp.error().kind() != ErrorKind::NotFound) co_return std::unexpected(resp.error());
  co_await upload_ended(*sh, key, upload_id);
  co_return Result<void>();
}

Async<void> StorageClient::abort_multipart(std::string key, std::string upload_id) const {
  co_return co_await abort_upload(shared_, std::move(key), std::move(upload_id));
}

std::string complete_multipart_xml(const std::vector<CopyPart>& parts) {
  std::string xml = "<CompleteMultipartUpload>";
  for (const auto& p : parts) {
    // An ETag taken from a header usually has its quotes already; a bare abc is written as "abc".
    const bool quoted = !p.etag.empty() && p.etag.front() == '"';
    xml += fmt::format("<Part><PartNumber>{}</PartNumber><ETag>{}</ETag>", p.part_number,
                       quoted ? p.etag : "\"" + p.etag + "\"");
    if (!p.crc32c.empty()) xml += "<ChecksumCRC32C>" + p.crc32c + "</ChecksumCRC32C>";
    xml += "</Part>";
  }
  return xml + "</CompleteMultipartUpload>";
}

namespace {

// The ETag S3 gives an object completed from these parts: the MD5 of the
// parts' MD5s, then "-" and the count. Empty when a part's ETag is not an
// MD5 (encrypted objects), so nothing can be matched.
std::string multipart_etag(const std::vector<PartDone>& parts) {
  std::string digests;
  for (const auto& p : parts) {
    const std::string hexd = strip_etag_quotes(p.etag);
    // Only the length is tested: 32 hex digits stand for the 16 bytes of an MD5.
    if (hexd.size() != 32) return {};
    for (std::size_t i = 0; i < 32; i += 2) {
      const auto byte = std::strtoul(hexd.substr(i, 2).c_str(), nullptr, 16);
      digests += static_cast<char>(byte);
    }
  }
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(digests.data(), digests.size(), out, &len, EVP_md5(), nullptr);
  // For three parts the digest is taken over 48 bytes and the result ends in "-3".
  return "\"" + hex(out, len) + "-" + std::to_string(parts.size()) + "\"";
}

}  // namespace

Async<void> complete_upload(std::shared_ptr<ClientShared> sh, std::string key, std::string upload_id,
                            std::vector<PartDone> parts, std::optional<std::string> if_match, bool if_none_match) {
  // Parts finish in any order, but S3 requires the completion to list them by ascending number.
  std::sort(parts.begin(), parts.end(), [](const PartDone& a, const PartDone& b) { return a.number < b.number; });
  std::vector<CopyPart> listed;
  listed.reserve(parts.size());
  for (const auto& p : parts) listed.push_back(CopyPart{static_cast<std::uint32_t>(p.number), p.etag, p.crc32c});
  std::string xml = complete_multipart_xml(listed);
  S3Request r;
  r.method = "POST";
  r.key = key;
  r.what = "CompleteMultipartUpload " + quoted(key);
  r.query = {{"uploadId", upload_id}};
  r.headers.emplace_back("content-type", "application/xml");
  r.body = own(std::move(xml));
  r.payload_sha256 = sha256_hex(r.body->data);
  // S3 can answer a completion with status 200 and still report an error in the body, so the
  // status alone does not prove success.
  r.error_in_200 = true;
  if (if_match) {
    // The caller's ETag becomes a header line, so a value with control characters is refused
    // before anything is sent.
    if (!http::header_value_ok(*if_match)) {
      co_return fail(fmt::format("building CompleteMultipartUpload {}", quoted(key)), ErrorKind::InvalidInput);
    }
    r.headers.emplace_back("if-match", *if_match);
    if_match_form(*sh, r);
  }
  if (if_none_match) r.headers.emplace_back("if-none-match", "*");
  // Computed up front for the HEAD comparison below; an empty value means that a lost answer
  // cannot be recognised as success.
  const std::string expected = multipart_etag(parts);
  bool retried_after_temporary = false;
  bool bare_sent = false;
  // n counts the retries already made. With max_retries at 3, the attempts run with n from 0 to 3,
  // four in all, not counting the bare ETag one.
  for (int n = 0;; ++n) {
    auto res = co_await attempt(sh, r, nullptr);
    if (res) {
      // Remembered for the whole client only once the bare form has actually worked.
      if (bare_sent) sh->bare_if_match->store(true);
      co_await upload_ended(*sh, key, upload_id);
      co_return Result<void>();
    }
    // The quoted ETag refused while the object still has it: once more
    // with the bare one, as a first attempt.
    if (!retried_after_temporary && !bare_sent && co_await bare_if_match_due(sh, r, res.error())) {
      bare_sent = true;
      // Cancels the loop's increment, so the bare attempt uses up no retry: from n = 0 it goes to
      // -1 and back to 0.
      --n;
      continue;
    }
    const bool last = !retryable(res.error().kind()) || n >= sh->config.policy.max_retries;
    // The upload id is all a completion names: a 404 is NoSuchUpload.
    const bool gone = http_status(res.error()) == 404;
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
      // Only an exact match proves that these parts made the object; an older object under the
      // same key has another ETag, and then the completion's own error is returned.
      if (etag && !expected.empty() && *etag == expected) {
        co_await upload_ended(*sh, key, upload_id);
        co_return Result<void>();
      }
      co_return std::unexpected(res.error());
    }
    if (last) co_return std::unexpected(res.error());
    retried_after_temporary = true;
    const auto wait = sh->backoff(n);
    // A wait cut short returns the error of the last attempt.
    if (!co_await runtime::sleep_for(wait)) co_return std::unexpected(res.error());
  }
}

// Held through shared_ptr by the writer, by each part task and by a background abort, so it
// outlives the writer while uploads still run. The Notifier base supplies the mutex and the
// waiters.
struct WriterState : runtime::Notifier {
  std::shared_ptr<ClientShared> sh;
  std::string key;
  WriteOptions opts;
  // Used by the writing task only.
  std::string current;
  // S3 part numbers start at 1.
  int next_part = 1;
  bool closed = false;
  // Under `mutex`.
  std::string upload_id;
  int in_flight = 0;
  std::vector<PartDone> parts;
  // The first failure of any part; later ones do not replace it.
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
  // An error also ends the wait, so a writer blocked on a full window learns of the failure at
  // once.
  if (!co_await runtime::wait_until(*s, [s, limit] { return s->in_flight < limit || s->error.has_value(); })) {
    co_return fail("upload cancelled", ErrorKind::Cancelled);
  }
  {
    std::lock_guard lock(s->mutex);
    if (s->error) co_return std::unexpected(*s->error);
  }
  // The upload is created only when the first part is ready, so short objects never need one.
  if (s->upload_id.empty()) {
    auto id = co_await create_upload(s->sh, s->key, s->opts);
    if (!id) co_return std::unexpected(id.error());
    std::lock_guard lock(s->mutex);
    s->upload_id = *id;
  }
  const int number = s->next_part++;
  {
    std::lock_guard lock(s->mutex);
    // Counted before the task is spawned; otherwise a wait for zero parts in flight could pass
    // before the task had begun.
    ++s->in_flight;
  }
  // The request body is only a view, so the string moves into shared ownership and stays at one
  // address until the last holder lets go.
  auto buf = std::make_shared<std::string>(std::move(data));
  auto task = [st, number, buf]() mutable -> asio::awaitable<void> {
    auto* s = st.get();
    http::Body body{buf, *buf};
    auto done = co_await upload_part(s->sh, s->key, s->upload_id, number, body);
    // Drops this task's own second reference, without which the use count below could not be 1.
    body = http::Body{};
    std::vector<runtime::Notifier::Wake> wakes;
    {
      std::lock_guard lock(s->mutex);
      --s->in_flight;
      // The buffer is reused only when nothing else still refers to it. With a window of 4, the
      // list stops growing at five buffers, one for each part in flight and one being filled.
      if (buf.use_count() == 1 && s->spare.size() <= static_cast<std::size_t>(s->sh->config.policy.parts_in_flight)) {
        buf->clear();
        s->spare.push_back(std::move(*buf));
      }
      if (done) {
        s->parts.push_back(std::move(*done));
      } else if (!s->error) {
        s->error = done.error();
      }
      // Waiters are collected under the lock but called after it is released, so a resumed
      // coroutine can take the mutex itself.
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
  // A part still on its way could be stored after the abort and remain there, so the abort has to
  // come last.
  co_await runtime::wait_until(*s, [s] { return s->in_flight == 0; });
  std::string id;
  {
    std::lock_guard lock(s->mutex);
    id = s->upload_id;
  }
  // Without an id nothing was created on the service, and there is nothing to abort.
  if (!id.empty()) co_await abort_upload(s->sh, s->key, id);
}

void abort_in_background(std::shared_ptr<WriterState> st) {
  asio::co_spawn(runtime::core_runtime().executor(), abort_when_idle(std::move(st)), asio::detached);
}

}  // namespace

// Sends no request; it only prepares the state, so errors from the service first show up in
// write() or close().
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
    // The writer being overwritten is treated as if destroyed: its unfinished upload is aborted
    // before the new state moves in.
    if (state_ && !state_->closed) abort_in_background(std::move(state_));
    state_ = std::move(o.state_);
  }
  return *this;
}

ObjectWriter::~ObjectWriter() {
  // A moved-from or aborted writer has no state and does nothing here. The abort is detached
  // because a destructor cannot await.
  if (state_ && !state_->closed) abort_in_background(std::move(state_));
}

// The bytes must stay valid until the call completes, as it may suspend between parts. With 8 MiB
// parts, a write of 20 MiB sends two parts and keeps 4 MiB for the next write or for close().
Async<void> ObjectWriter::write(std::string_view bytes) {
  auto st = state_;
  if (!st || st->closed) co_return fail("write after close", ErrorKind::InvalidInput);
  const std::size_t part = static_cast<std::size_t>(st->opts.part_size.value_or(st->sh->config.policy.part_size));
  while (!bytes.empty()) {
    const std::size_t take = std::min(bytes.size(), part - st->current.size());
    // True after each handed-off part, when current is a fresh string. Getting the full capacity
    // here keeps append() from reallocating as the part fills.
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
    // An upload id means that the beginning of the object already went out as a part, so the rest
    // has to follow the same way.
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
  // Empty when the length is an exact multiple of the part size; no empty part is added then.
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
  auto done = co_await complete_upload(s->sh, s->key, id, std::move(parts), s->opts.if_match, s->opts.if_none_match);
  if (!done) co_return done;
  // Set only after the completion succeeded, so that until then the destructor still aborts the
  // upload.
  s->closed = true;
  co_return Result<void>();
}

Async<void> ObjectWriter::abort() {
  // Taking the state out makes later writes fail and leaves the destructor nothing to do.
  auto st = std::exchange(state_, nullptr);
  if (!st || st->closed) co_return Result<void>();
  st->closed = true;
  auto* s = st.get();
  co_await runtime::wait_until(*s, [s] { return s->in_flight == 0; });
  std::string id;
  {
    std::lock_guard lock(s->mutex);
    id = s->upload_id;
  }
  if (id.empty()) co_return Result<void>();
  auto op = abort_upload(s->sh, s->key, id);
  co_return co_await std::move(op);
}

}  // namespace orvo::storage
