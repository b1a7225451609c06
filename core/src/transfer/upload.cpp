#include "transfer/upload.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <utility>

#include "objects/upkeep.h"
#include "objects/uploads.h"
#include "pipe/pipe.h"
#include "platform/files.h"
#include "runtime/run_on_core.h"
#include "runtime/runtime.h"
#include "transfer/local_file.h"

namespace orvo::transfer {

namespace fs = std::filesystem;
namespace asio = boost::asio;

namespace {

// Folders already entered in one expansion, by device and inode.
using Seen = std::set<std::pair<dev_t, ino_t>>;

// Iterative, so neither a deep tree nor a link loop can exhaust the stack;
// a folder's entries are read whole when it is entered, so no descriptor
// stays open while its sub-folders are walked.
void walk(const fs::path& root, const std::string& root_key, std::vector<UploadItem>& items, Seen& seen) {
  struct Folder {
    std::vector<std::pair<fs::path, std::string>> entries;
    std::size_t next = 0;
  };
  std::vector<Folder> stack;
  auto visit = [&](const fs::path& path, const std::string& key) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return;
    if (!S_ISDIR(st.st_mode)) {
      items.push_back(UploadItem{path, key, static_cast<std::uint64_t>(st.st_size)});
      return;
    }
    if (!seen.emplace(st.st_dev, st.st_ino).second) return;
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) return;
    Folder folder;
    while (const dirent* e = ::readdir(dir)) {
      const std::string_view name = e->d_name;
      if (name == "." || name == ".." || name == ".DS_Store") continue;
      folder.entries.emplace_back(path / name, key + "/" + detail::lossy_text(name));
    }
    ::closedir(dir);
    stack.push_back(std::move(folder));
  };
  visit(root, root_key);
  while (!stack.empty()) {
    Folder& top = stack.back();
    if (top.next == top.entries.size()) {
      stack.pop_back();
      continue;
    }
    // Moved out first: visiting may grow the stack and move `top`.
    auto entry = std::move(top.entries[top.next++]);
    visit(entry.first, entry.second);
  }
}

// The last component of a chosen path as the user sees it: "/a/b/" and
// "/a/b/." name b.
std::string chosen_name(const fs::path& path) {
  std::error_code ec;
  fs::path p = fs::absolute(path, ec);
  if (ec) p = path;
  p = p.lexically_normal();
  while (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
  return detail::lossy_text(p.filename().native());
}

struct Opened {
  std::shared_ptr<detail::Fd> fd;
  std::uint64_t size = 0;
};

Result<Opened> open_local(const fs::path& path) {
  auto fd = std::make_shared<detail::Fd>(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd->get() < 0) return fail(platform::os_error(errno));
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return fail(platform::os_error(errno));
  return Opened{std::move(fd), static_cast<std::uint64_t>(st.st_size)};
}

// Reads into `buf` until it holds a whole piece or the file ends.
Result<std::size_t> fill(int fd, std::string& buf) {
  std::size_t got = 0;
  while (got < buf.size()) {
    const ssize_t n = ::read(fd, buf.data() + got, buf.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(platform::os_error(errno));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

CoreError upload_blocking_lost() { return CoreError(runtime::kJobCancelled); }

// The abort's own failure is not the job's: `error` is.
asio::awaitable<Result<void>> give_up(storage::ObjectWriter& writer, CoreError error) {
  auto abort = writer.abort();
  co_await std::move(abort);
  co_return std::unexpected(std::move(error));
}

asio::awaitable<Result<void>> upload_body(std::shared_ptr<TransferState> state, objects::Namespace ns,
                                          fs::path path, std::string key) {
  auto open = runtime::run_blocking([path]() { return open_local(path); });
  std::optional<Result<Opened>> opened = co_await std::move(open);
  if (!opened) co_return fail(upload_blocking_lost());
  if (!*opened) co_return std::unexpected(std::move(opened->error()));
  const auto fd = (*opened)->fd;

  auto start = pipe::open_writer(objects::recording_uploads(ns), key, (*opened)->size);
  auto writer = co_await std::move(start);
  if (!writer) co_return std::unexpected(writer.error());
  // Every way out but a successful close aborts the write first, so no
  // multipart upload is left behind and the permit is held until it is gone.
  storage::ObjectWriter& w = *writer;

  auto buf = std::make_shared<std::string>(kUploadPiece, '\0');
  std::uint64_t sent = 0;
  for (;;) {
    auto read = runtime::run_blocking([fd, buf]() { return fill(fd->get(), *buf); });
    std::optional<Result<std::size_t>> got = co_await std::move(read);
    if (!got || !*got) {
      auto stop = give_up(w, got ? std::move(got->error()) : upload_blocking_lost());
      co_return co_await std::move(stop);
    }
    const std::size_t n = **got;
    if (n > 0) {
      auto write = w.write(std::string_view(buf->data(), n));
      auto accepted = co_await std::move(write);
      if (!accepted) {
        auto stop = give_up(w, std::move(accepted.error()));
        co_return co_await std::move(stop);
      }
      sent += n;
      state->add_done(n);
      if (state->is_cancelled()) {
        auto stop = give_up(w, CoreError("cancelled"));
        co_return co_await std::move(stop);
      }
    }
    if (n < kUploadPiece) break;  // the file ended inside this piece
  }
  auto close = w.close();
  auto closed = co_await std::move(close);
  if (!closed) {
    auto stop = give_up(w, std::move(closed.error()));
    auto failed = co_await std::move(stop);
    // The completion may have gone through with its answer lost.
    auto unfinished = objects::report_unfinished(ns);
    co_await std::move(unfinished);
    co_return failed;
  }
  auto hook = objects::record_write(ns, key, sent);
  co_await std::move(hook);
  co_return Result<void>();
}

}  // namespace

std::vector<UploadItem> collect_upload_items(const std::vector<fs::path>& paths, const std::string& prefix) {
  std::vector<UploadItem> items;
  Seen seen;
  for (const auto& path : paths) walk(path, prefix + chosen_name(path), items, seen);
  return items;
}

void walk_local_dir(const fs::path& path, const std::string& key, std::vector<UploadItem>& items) {
  Seen seen;
  walk(path, key, items, seen);
}

std::string parent_prefix(std::string_view key) {
  while (!key.empty() && key.back() == '/') key.remove_suffix(1);
  const auto slash = key.rfind('/');
  if (slash == std::string_view::npos) return {};
  return std::string(key.substr(0, slash + 1));
}

asio::awaitable<void> upload(std::shared_ptr<TransferState> state, std::shared_ptr<runtime::Semaphore> limit,
                             objects::Namespace ns, fs::path local_path, std::string key) {
  JobBody body = [state, ns = std::move(ns), path = std::move(local_path), key = std::move(key)]() mutable {
    return upload_body(state, std::move(ns), std::move(path), std::move(key));
  };
  auto frame = run_limited(std::move(state), std::move(limit), std::move(body));
  co_await std::move(frame);
}

}  // namespace orvo::transfer
