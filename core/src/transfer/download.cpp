#include "transfer/download.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "pipe/reader.h"
#include "platform/files.h"
#include "runtime/run_on_core.h"
#include "runtime/runtime.h"
#include "transfer/local_file.h"

namespace orvo::transfer {

namespace fs = std::filesystem;
namespace asio = boost::asio;

namespace {

struct Reserved {
  std::mutex mu;
  std::set<std::string> paths;
};

// Never destroyed: holds may be released by jobs still running at exit.
Reserved& reserved() {
  static auto* r = new Reserved;
  return *r;
}

std::string reserve_key(const fs::path& p) { return p.lexically_normal().native(); }

bool exists_here(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

// Under reserved().mu: something is there, or a planned download will put
// its file or its partial file there.
bool taken(const Reserved& r, const fs::path& p) {
  return r.paths.contains(reserve_key(p)) || r.paths.contains(reserve_key(partial_path(p))) || exists_here(p);
}

// "stem" and ".ext" of a name; no extension when the name has no ".", its
// only "." is the first character, or it is "..".
std::pair<std::string, std::string> split_name(const std::string& name) {
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || name == "..") return {name, ""};
  return {name.substr(0, dot), name.substr(dot)};
}

fs::path free_path(const Reserved& r, const fs::path& path) {
  if (!taken(r, path)) return path;
  const auto parts = split_name(path.filename().native());
  for (std::uint64_t n = 1;; ++n) {
    fs::path candidate = path;
    candidate.replace_filename(fmt::format("{} ({}){}", parts.first, n, parts.second));
    if (!taken(r, candidate)) return candidate;
  }
}

CoreError blocking_lost() { return CoreError(runtime::kJobCancelled); }

Result<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(platform::os_error(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Writes in blocks of up to kWriteBuffer on the blocking pool; a piece at
// least that large goes to the file as it is. One block is written at a
// time, in order, in the background: write() returns once the block before
// has reached the file and this one is under way, so the caller fetches
// the next piece while it is written.
class BufferedFile {
 public:
  explicit BufferedFile(std::shared_ptr<detail::Fd> fd) : fd_(std::move(fd)) { buf_.reserve(kWriteBuffer); }

  asio::awaitable<Result<void>> write(std::string piece) {
    if (buf_.size() + piece.size() > kWriteBuffer && !buf_.empty()) {
      auto started = start(take_buffer());
      auto r = co_await std::move(started);
      if (!r) co_return r;
    }
    if (piece.size() >= kWriteBuffer) {
      auto started = start(std::move(piece));
      co_return co_await std::move(started);
    }
    buf_ += piece;
    co_return Result<void>();
  }

  // Everything given so far in the file.
  asio::awaitable<Result<void>> flush() {
    if (!buf_.empty()) {
      auto started = start(take_buffer());
      auto r = co_await std::move(started);
      if (!r) co_return r;
    }
    auto settled = settle();
    co_return co_await std::move(settled);
  }

  // Waits for the block under way, if any.
  asio::awaitable<Result<void>> settle() {
    if (!writing_) co_return Result<void>();
    auto rx = std::move(*writing_);
    writing_.reset();
    auto wait = rx.receive();
    std::optional<Result<void>> r = co_await std::move(wait);
    if (!r) co_return fail(blocking_lost());
    co_return std::move(*r);
  }

 private:
  std::string take_buffer() {
    std::string block = std::move(buf_);
    buf_ = std::string();
    buf_.reserve(kWriteBuffer);
    return block;
  }

  // After the block before it, starts `block` on the blocking pool.
  asio::awaitable<Result<void>> start(std::string block) {
    auto settled = settle();
    auto r = co_await std::move(settled);
    if (!r) co_return r;
    auto channel = runtime::oneshot<Result<void>>();
    writing_.emplace(std::move(channel.second));
    asio::post(runtime::core_runtime().blocking_executor(),
               [fd = fd_, block = std::move(block), tx = std::move(channel.first)]() mutable {
                 tx.send(write_all(fd->get(), block));
               });
    co_return Result<void>();
  }

  std::shared_ptr<detail::Fd> fd_;
  std::string buf_;
  std::optional<runtime::Receiver<Result<void>>> writing_;
};

// Steps 4 and 5: every piece into the partial file, then flushed and
// closed. Each piece is written while the next is fetched; the progress
// counts it once it is in the file. Nothing is left writing when this
// returns. The caller deletes the partial file when this fails.
asio::awaitable<Result<void>> copy_into(TransferState& state, pipe::ChunkReader& reader,
                                        std::shared_ptr<detail::Fd> fd) {
  BufferedFile out(fd);
  std::uint64_t unsettled = 0;  // bytes handed to `out`, not yet counted
  for (;;) {
    auto next = reader.next();
    auto piece = co_await std::move(next);
    if (!piece || !*piece || state.is_cancelled()) {
      auto settle = out.settle();
      auto settled = co_await std::move(settle);
      if (!piece) co_return std::unexpected(std::move(piece.error()));
      if (!settled) co_return settled;
      if (!*piece) break;
      co_return fail("cancelled");
    }
    const std::uint64_t n = (*piece)->size();
    auto write = out.write(std::move(**piece));
    auto written = co_await std::move(write);
    if (!written) co_return written;
    // The write before this piece's is done now.
    state.add_done(unsettled);
    unsettled = n;
  }
  auto flush = out.flush();
  auto flushed = co_await std::move(flush);
  if (!flushed) co_return flushed;
  state.add_done(unsettled);
  auto close = runtime::run_blocking([fd]() -> Result<void> {
    if (const int err = fd->close(); err != 0) return fail(platform::os_error(err));
    return {};
  });
  std::optional<Result<void>> closed = co_await std::move(close);
  if (!closed) co_return fail(blocking_lost());
  co_return std::move(*closed);
}

asio::awaitable<Result<void>> download_body(std::shared_ptr<TransferState> state, objects::Namespace ns,
                                            DownloadItem item) {
  const fs::path target = item.local_path;
  const fs::path partial = partial_path(target);
  if (target.has_parent_path()) {
    auto make = runtime::run_blocking([dir = target.parent_path()]() -> Result<void> {
      std::error_code ec;
      fs::create_directories(dir, ec);
      if (ec) return fail(platform::os_error(ec.value()));
      return {};
    });
    std::optional<Result<void>> made = co_await std::move(make);
    if (!made) co_return fail(blocking_lost());
    if (!*made) co_return std::move(*made);
  }

  auto open = pipe::read_chunk(ns.client, item.key, item.size);
  auto reader = co_await std::move(open);
  if (!reader) co_return std::unexpected(reader.error());

  // O_NOFOLLOW: a link planted under the partial name is refused rather
  // than written through.
  auto create = runtime::run_blocking([partial]() -> Result<std::shared_ptr<detail::Fd>> {
    auto fd = std::make_shared<detail::Fd>(
        ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (fd->get() < 0) return fail(platform::os_error(errno));
    return fd;
  });
  std::optional<Result<std::shared_ptr<detail::Fd>>> fd = co_await std::move(create);
  if (!fd) co_return fail(blocking_lost());
  if (!*fd) co_return std::unexpected(std::move(fd->error()));

  auto copy = copy_into(*state, *reader, **fd);
  auto copied = co_await std::move(copy);
  if (!copied) {
    auto remove = runtime::run_blocking([partial, fd = **fd]() {
      fd->close();
      ::unlink(partial.c_str());
      return true;
    });
    co_await std::move(remove);
    co_return copied;
  }
  // Never over a file that is there now: a file created at the target
  // while the job ran is the user's, and the complete partial file stays.
  auto rename = runtime::run_blocking([partial, target]() -> Result<void> {
    if (::renameat2(AT_FDCWD, partial.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
      return fail(platform::os_error(errno));
    }
    return {};
  });
  std::optional<Result<void>> renamed = co_await std::move(rename);
  if (!renamed) co_return fail(blocking_lost());
  co_return std::move(*renamed);
}

}  // namespace

TargetHold::~TargetHold() {
  if (paths_.empty()) return;
  auto& r = reserved();
  std::lock_guard lock(r.mu);
  for (const auto& p : paths_) r.paths.erase(p);
}

fs::path local_relative_path(const fs::path& path) {
  auto& r = reserved();
  std::lock_guard lock(r.mu);
  return free_path(r, path);
}

fs::path claim_local_path(const fs::path& path, TargetHold& hold) {
  auto& r = reserved();
  std::lock_guard lock(r.mu);
  fs::path chosen = free_path(r, path);
  for (const fs::path& p : {chosen, partial_path(chosen)}) {
    auto key = reserve_key(p);
    if (r.paths.insert(key).second) hold.paths_.push_back(std::move(key));
  }
  return chosen;
}

fs::path partial_path(const fs::path& target) {
  // The exact bytes of the name: two names that are not UTF-8 must not
  // share one partial file.
  fs::path p = target;
  p += std::string(kPartialSuffix);
  return p;
}

asio::awaitable<void> download(std::shared_ptr<TransferState> state, std::shared_ptr<runtime::Semaphore> limit,
                               objects::Namespace ns, DownloadItem item) {
  JobBody body = [state, ns = std::move(ns), item = std::move(item)]() mutable {
    return download_body(state, std::move(ns), std::move(item));
  };
  auto frame = run_limited(std::move(state), std::move(limit), std::move(body));
  co_await std::move(frame);
}

}  // namespace orvo::transfer
