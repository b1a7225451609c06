/*
 * Downloads one update package into a fresh partial file, hashing and counting the bytes as they
 * arrive, then stages it and writes the result into the shared status. fetch does the network and
 * disk work and returns an Outcome; record files that outcome under the shared lock, provided the
 * job's generation is still current. Checks run in order: address, response head, running count,
 * final count and digest, rename, staging. A failure before the rename leaves the partial file to
 * its owner's destructor, which deletes it. Other threads see progress through with_shared and ask
 * for a stop through the atomic cancel flag.
 */
#include "update/download.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>

#include "platform/files.h"
#include "update/http.h"
#include "update/install.h"
#include "update/manifest.h"
#include "update/shared.h"
#include "update/signature.h"
#include "update/stage.h"

namespace orvo::update {

namespace fs = std::filesystem;

namespace {

constexpr long kChunk = 65'536;

// Carries the result from fetch to record. staged is filled only for Ready and message only for
// Failed; a cancelled job has neither, and record writes its text.
struct Outcome {
  enum class Kind { Ready, Failed, Cancelled };
  Kind kind = Kind::Failed;
  std::string message;
  std::optional<StagedUpdate> staged;
};

Outcome failed(std::string text) { return {Outcome::Kind::Failed, std::move(text), std::nullopt}; }

std::string save_failed(const std::error_code& ec) { return "保存更新失败：" + ec.message(); }

std::error_code errno_code(int e) { return {e, std::system_category()}; }

// An empty error_code means success, so callers can test it in an if. The detail pointer is used
// unchecked: platform::write_all has to attach an OsErrno to its errors.
std::error_code write_all(int fd, std::string_view bytes) {
  auto written = platform::write_all(fd, bytes);
  return written ? std::error_code{} : errno_code(written.error().find_detail<platform::OsErrno>()->value);
}

// "download.partial" while it is written: closed and deleted on every path
// that does not end in the rename.
class PartialFile {
 public:
  PartialFile(fs::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  PartialFile(const PartialFile&) = delete;
  PartialFile& operator=(const PartialFile&) = delete;
  ~PartialFile() {
    close();
    if (!kept_) ::unlink(path_.c_str());
  }
  int fd() const { return fd_; }
  std::error_code close() {
    if (fd_ < 0) return {};
    // The member becomes -1 before the result is known, so the destructor cannot close the same
    // number twice, even when this close reports an error.
    const int rc = ::close(std::exchange(fd_, -1));
    return rc == 0 ? std::error_code{} : errno_code(errno);
  }
  // Call only after the rename has succeeded; until then the destructor has to remove the file.
  void keep() { kept_ = true; }

 private:
  fs::path path_;
  int fd_;
  bool kept_ = false;
};

// Holds the duplicate descriptor until fetch returns, which is after stage_package has used it. A
// failed fcntl stores -1, which the destructor skips.
struct OwnedFd {
  explicit OwnedFd(int f) : fd(f) {}
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  ~OwnedFd() {
    if (fd >= 0) ::close(fd);
  }
  const int fd;
};

struct DigestFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

void publish_progress(std::uint64_t count) {
  with_shared([&](UpdateShared& s) {
    // A chunk that arrives after the state has left Downloading must not overwrite the newer
    // status.
    if (s.status.state != UpdateState::Downloading) return;
    s.status.downloaded = count;
    // progress_message divides by the total, so an unknown total of 0 leaves the message as it
    // was.
    if (s.status.total != 0) s.status.message = progress_message(count, s.status.total);
  });
}

Outcome fetch(const DownloadJob& job) {
  const PendingPackage& p = job.package;
  if (!is_allowed_url(p.url)) return failed(refused_url_text(p.url));
  auto dir = update_dir();
  if (!dir) return failed(dir.error());
  const fs::path partial_path = *dir / "download.partial";
  const fs::path package = *dir / "package.bin";

  // A file of its own, never one that was there: what was written through
  // this handle is what is verified and unpacked.
  if (::unlink(partial_path.c_str()) != 0 && errno != ENOENT) {
    return failed(save_failed(errno_code(errno)));
  }
  // O_EXCL makes the open fail if the name came back after the unlink. The mode is read and write
  // because the duplicate made later shares it and goes to stage_package.
  const int fd = ::open(partial_path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    // Saved first, since the unlink below may change errno.
    const auto ec = errno_code(errno);
    ::unlink(partial_path.c_str());
    return failed(save_failed(ec));
  }
  PartialFile partial(partial_path, fd);

  std::unique_ptr<EVP_MD_CTX, DigestFree> digest(EVP_MD_CTX_new());
  if (!digest || EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr) != 1) {
    return failed(save_failed(std::make_error_code(std::errc::not_enough_memory)));
  }

  std::atomic<bool>& cancel = download_cancel_flag();
  std::uint64_t count = 0;
  bool body_started = false;
  bool cancelled = false;
  // The callbacks can only answer with a bool, so they leave the reason for stopping in failure or
  // cancelled, to be read once http_get returns.
  std::optional<std::string> failure;

  HttpGetOptions options;
  options.cancel = &cancel;
  options.receive_buffer = kChunk;
  // Status and length are judged before the first byte is written.
  options.on_head = [&](const HttpResponse& head) {
    body_started = true;
    if (head.status != 200) {
      failure = std::string(kServerReturned) + std::to_string(head.status);
    } else if (head.content_length && *head.content_length != p.size) {
      failure = std::string(kDownloadMismatch);
    }
    return !failure;
  };
  const BodySink sink = [&](std::string_view chunk) {
    if (cancel.load()) {
      cancelled = true;
      return false;
    }
    count += chunk.size();
    // Tested before the write, so the file cannot outgrow the manifest's size. With a size of
    // 100'000, a first chunk of 65'536 passes and a second one brings the count to 131'072 and is
    // refused.
    if (count > p.size) {
      failure = std::string(kDownloadMismatch);  // the crossing chunk is not written
      return false;
    }
    if (auto ec = write_all(partial.fd(), chunk)) {
      failure = save_failed(ec);
      return false;
    }
    // Hashed only after the write succeeded, so the digest covers the same bytes as the file.
    EVP_DigestUpdate(digest.get(), chunk.data(), chunk.size());
    publish_progress(count);
    return true;
  };

  const HttpResult result = http_get(with_cache_buster(p.url), std::nullopt, sink, options);
  // The callbacks' own reasons come before the result, whose error would only say that the
  // transfer was stopped.
  if (cancelled) return {Outcome::Kind::Cancelled, {}, std::nullopt};
  if (failure) return failed(*failure);
  if (std::holds_alternative<HttpNotFound>(result)) return failed("服务器上找不到这个安装包");
  if (const auto* error = std::get_if<std::string>(&result)) {
    // The progress callback ends a stalled transfer as a failure.
    if (cancel.load()) return {Outcome::Kind::Cancelled, {}, std::nullopt};
    return failed(body_started ? std::string("下载中断") : *error);
  }
  const auto& response = std::get<HttpResponse>(result);
  // An empty body never reached the head check.
  if (response.status != 200) return failed(std::string(kServerReturned) + std::to_string(response.status));
  if (response.content_length && *response.content_length != p.size) return failed(std::string(kDownloadMismatch));

  // Kept open past the close, which reports late write errors.
  const OwnedFd verified(::fcntl(partial.fd(), F_DUPFD_CLOEXEC, 0));
  if (verified.fd < 0) return failed(save_failed(errno_code(errno)));
  if (auto ec = partial.close()) return failed(save_failed(ec));
  std::array<unsigned char, 32> sum{};
  unsigned int sum_len = 0;
  if (EVP_DigestFinal_ex(digest.get(), sum.data(), &sum_len) != 1 || sum_len != sum.size()) {
    return failed(std::string(kDownloadMismatch));
  }
  // Content-Length is optional, so without it a body that ended short is first noticed here.
  if (count != p.size || sha256_hex(sum) != p.sha256) return failed(std::string(kDownloadMismatch));

  std::error_code ec;
  // Both names are in one directory, so the rename replaces an older package.bin in one step, and
  // the open descriptor still refers to the same file.
  fs::rename(partial_path, package, ec);
  if (ec) return failed(save_failed(ec));
  partial.keep();

  auto staged = stage_package(verified.fd, package, p.file);
  if (!staged) return failed(staged.error());
  return {Outcome::Kind::Ready, {}, std::move(*staged)};
}

void record(const DownloadJob& job, Outcome outcome) {
  // Before the lock: it looks at files.
  const bool managed = outcome.kind == Outcome::Kind::Ready && is_installer_managed();
  with_shared([&](UpdateShared& s) {
    // A job started at generation 4 is dropped whole once the record stands at 5: neither status
    // nor staged update changes.
    if (s.generation != job.generation) return;
    UpdateStatus& st = s.status;
    switch (outcome.kind) {
      case Outcome::Kind::Ready:
        s.staged = std::move(outcome.staged);
        st.state = UpdateState::Ready;
        st.message = managed ? "新版安装器已校验，点击运行安装器继续。" : "新版本已经下载好了，重启后就会换上。";
        st.error.reset();
        st.downloaded = st.total;
        append_log(kDownloadVerified);
        break;
      case Outcome::Kind::Failed:
        append_log(outcome.message);
        s.staged.reset();
        st.state = UpdateState::Failed;
        // Copied before the next line moves the text away; the other order would leave the error
        // without it.
        st.error = outcome.message;
        st.message = std::move(outcome.message);
        break;
      case Outcome::Kind::Cancelled:
        s.staged.reset();
        // Cancelling goes back to Found, not Failed, so the version is still shown as available.
        st.state = UpdateState::Found;
        st.downloaded = 0;
        st.error.reset();
        st.message = "发现新版本 " + job.package.version + "。下载已取消。";
        break;
    }
  });
}

// One decimal of n / unit, ties to even, in integers.
std::string tenths(std::uint64_t n, std::uint64_t unit) {
  const std::uint64_t whole = n / unit;
  const std::uint64_t rest = (n % unit) * 10;  // below 10 * unit: no overflow
  const std::uint64_t tenth = rest / unit;
  const std::uint64_t r = rest % unit;
  std::uint64_t q = whole * 10 + tenth;
  // Rounding works on the count of tenths, so a carry reaches the whole part. With a unit of 1024,
  // 1280 gives q = 12 and an exact tie, stays even and prints "1.2"; 1792 gives 17, also a tie,
  // and becomes "1.8".
  if (2 * r > unit || (2 * r == unit && q % 2 == 1)) ++q;
  return std::to_string(q / 10) + "." + std::to_string(q % 10);
}

}  // namespace

std::atomic<bool>& download_cancel_flag() {
  static std::atomic<bool> flag{false};
  return flag;
}

void download_and_verify(DownloadJob job) {
  Outcome outcome = fetch(job);
  record(job, std::move(outcome));
}

void report_failure(std::string_view message) {
  append_log(message);
  with_shared([&](UpdateShared& s) {
    s.status.state = UpdateState::Failed;
    s.status.error = std::string(message);
    s.status.message = std::string(message);
  });
}

std::string size_text(std::uint64_t bytes) {
  // The unit is picked from the unrounded count, so 1'048'575 bytes reads "1024.0 KB".
  if (bytes < 1024) return std::to_string(bytes) + " B";
  if (bytes < 1'048'576) return tenths(bytes, 1024) + " KB";
  return tenths(bytes, 1'048'576) + " MB";
}

std::string progress_message(std::uint64_t count, std::uint64_t total) {
  // The current rounding mode is to nearest, ties to even.
  const double percent = std::nearbyint(static_cast<double>(count) / static_cast<double>(total) * 100.0);
  return "正在下载 " + std::to_string(static_cast<long long>(percent)) + "%（" + size_text(count) + " / " +
         size_text(total) + "）";
}

}  // namespace orvo::update
