#include "platform/opener.h"

#include <spawn.h>
#include <sys/wait.h>

#include <thread>

#include "text/text.h"

extern char** environ;

namespace orvo::platform {

std::optional<std::string> accepted_url(std::string_view text) {
  const std::string_view url = text::trim_white_space(text);
  if (text::has_control(url)) return std::nullopt;
  if (!url.starts_with("https://") && !url.starts_with("http://")) return std::nullopt;
  return std::string(url);
}

void open_url(std::string_view text) {
  const auto url = accepted_url(text);
  if (!url) return;
  std::string program = "xdg-open";
  std::string arg = *url;
  char* argv[] = {program.data(), arg.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ) != 0) return;
  // Reap the opener when it ends so no zombie is left; nobody waits for it.
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

}  // namespace orvo::platform
