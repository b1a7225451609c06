#include "update/apply.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "platform/files.h"
#include "platform/opener.h"
#include "platform/process.h"
#include "update/apply_sh.h"
#include "update/download.h"
#include "update/install.h"
#include "update/shared.h"

namespace orvo::update {

namespace fs = std::filesystem;

namespace {

struct Seams {
  std::mutex mutex;
  std::function<void()> quit;
  std::function<bool(std::function<void()>)> download_starter;
  std::function<void(std::string_view)> url_opener;
  std::optional<pid_t> waited_pid;
};

Seams& seams() {
  static Seams* s = new Seams();
  return *s;
}

template <class T>
T seam(T Seams::*member) {
  std::lock_guard lock(seams().mutex);
  return seams().*member;
}

std::string os_error(int e) { return std::strerror(e); }

bool start_thread(std::function<void()> body) {
  try {
    std::thread(std::move(body)).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

void start_download() {
  if (!install_target().allowed) return;
  std::optional<DownloadJob> job;
  with_shared([&](UpdateShared& s) {
    const auto st = s.status.state;
    if ((st != UpdateState::Found && st != UpdateState::Failed) || !s.pending) return;
    job = DownloadJob{*s.pending, ++s.generation};
    s.staged.reset();
    s.status.state = UpdateState::Downloading;
    s.status.message = std::string(kDownloading);
    s.status.error.reset();
    s.status.downloaded = 0;
    s.status.total = s.pending->size;
    download_cancel_flag().store(false);
  });
  if (!job) return;
  auto starter = seam(&Seams::download_starter);
  auto body = [job = *job] { download_and_verify(job); };
  const bool started = starter ? starter(body) : start_thread(body);
  if (!started) report_failure(kDownloadInterrupted);
}

// A private file written beside `target` and renamed over it, so a reader
// never sees half a script and a link at the name is replaced, not followed.
std::optional<std::string> write_script(const fs::path& target) {
  std::string temp = target.string() + ".XXXXXX";
  int fd = ::mkstemp(temp.data());
  if (fd < 0) return os_error(errno);
  const std::string_view text = kApplyScript;
  int error = ::fchmod(fd, 0600) == 0 ? 0 : errno;
  if (error == 0) {
    auto written = platform::write_all(fd, text);
    if (!written) error = written.error().find_detail<platform::OsErrno>()->value;
  }
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(temp.c_str(), target.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temp.c_str());
    return os_error(error);
  }
  return std::nullopt;
}

// The folder kind; a failure's text, or none once the script runs.
std::optional<std::string> apply_folder(const StagedUpdate& staged) {
  auto dir = update_dir();
  if (!dir) return dir.error();
  const fs::path log_path = (dir->has_parent_path() ? dir->parent_path() : *dir) / "update.log";
  append_log("开始替换安装");
  const int out = ::open(log_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (out < 0) return "写不了更新日志：" + os_error(errno);
  const int err = ::fcntl(out, F_DUPFD_CLOEXEC, 0);
  if (err < 0) {
    const int e = errno;
    ::close(out);
    return "写不了更新日志：" + os_error(e);
  }
  const fs::path script = *dir / kApplyScriptName;
  std::optional<std::string> failure;
  if (auto written = write_script(script)) failure = "写不了更新脚本：" + *written;
  if (!failure) {
    std::error_code ec;
    fs::path temp = fs::temp_directory_path(ec);
    if (ec) temp = "/tmp";
    const pid_t waited = seam(&Seams::waited_pid).value_or(::getpid());
    platform::ProcessRequest r;
    r.program = "/bin/sh";
    r.args = {script.string()};
    r.working_dir = temp;
    r.env = {{"TK_UPDATE_PID", std::to_string(waited)},
             {"TK_UPDATE_DEST", staged.destination.string()},
             {"TK_UPDATE_SRC", staged.source.string()},
             {"TK_UPDATE_CLEANUP", staged.cleanup.string()},
             {"TK_UPDATE_KIND", staged.kind},
             {"TK_UPDATE_EXE", staged.program.string()},
             {"TK_UPDATE_LOG", log_path.string()}};
    r.output_fd = out;
    r.error_fd = err;
    r.null_input = true;
    r.new_session = true;
    if (auto pid = platform::process_starter().start(r); !pid) failure = "启动替换失败：" + pid.error().text();
  }
  ::close(out);
  ::close(err);
  return failure;
}

void apply() {
  std::optional<StagedUpdate> staged;
  const bool installer_managed = is_installer_managed();
  with_shared([&](UpdateShared& s) {
    const auto st = s.status.state;
    if (!s.staged || (st != UpdateState::Ready && st != UpdateState::Failed)) return;
    staged = *s.staged;
    ++s.generation;
    s.status.state = UpdateState::Applying;
    s.status.message = std::string(installer_managed ? kOpeningInstaller : kSwapping);
    s.status.error.reset();
  });
  if (!staged) {
    report_failure(kNotReady);
    return;
  }
  std::optional<std::string> failure;
  if (staged->kind == "installer") {
    // It lies in the updates folder: run only while that is still ours alone.
    if (auto dir = update_dir(); !dir) {
      report_failure(dir.error());
      return;
    }
    platform::ProcessRequest r;
    r.program = staged->source;
    if (auto pid = platform::process_starter().start(r); !pid) {
      failure = "打开 Windows 安装器失败：" + pid.error().text();
    }
    if (failure) report_failure(*failure);
    return;
  }
  failure = apply_folder(*staged);
  if (failure) {
    report_failure(*failure);
    return;
  }
  // The script waits for this process to end before it swaps anything.
  if (auto quit = seam(&Seams::quit)) quit();
}

}  // namespace

std::string_view download_page() { return ORVO_DOWNLOAD_PAGE; }

void open_download_page() {
  if (auto opener = seam(&Seams::url_opener)) {
    opener(download_page());
  } else {
    platform::open_url(download_page());
  }
}

void run_update_action() {
  const UpdateStatus s = status_snapshot();
  switch (s.state) {
    case UpdateState::Idle:
    case UpdateState::UpToDate:
      start_check();
      return;
    case UpdateState::Checking:
    case UpdateState::Applying:
      return;
    case UpdateState::Found:
      if (s.can_auto_update) {
        start_download();
      } else {
        open_download_page();
      }
      return;
    case UpdateState::Downloading:
      download_cancel_flag().exchange(true);
      return;
    case UpdateState::Ready:
      apply();
      return;
    case UpdateState::Failed:
      if (s.staged) {
        apply();
      } else if (s.download_url && s.can_auto_update) {
        start_download();
      } else {
        start_check();
      }
      return;
  }
}

void set_quit_request(std::function<void()> quit) {
  std::lock_guard lock(seams().mutex);
  seams().quit = std::move(quit);
}

namespace testing {

void set_download_starter(std::function<bool(std::function<void()>)> starter) {
  std::lock_guard lock(seams().mutex);
  seams().download_starter = std::move(starter);
}

void set_url_opener(std::function<void(std::string_view)> opener) {
  std::lock_guard lock(seams().mutex);
  seams().url_opener = std::move(opener);
}

void set_waited_pid(std::optional<pid_t> pid) {
  std::lock_guard lock(seams().mutex);
  seams().waited_pid = pid;
}

}  // namespace testing

}  // namespace orvo::update
