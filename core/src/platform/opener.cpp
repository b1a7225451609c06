#include "platform/opener.h"

#include <spawn.h>
#include <sys/wait.h>

#include <thread>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

extern char** environ;

namespace orvo::platform {

namespace {

// Decodes the code point at `i` (advancing it); invalid bytes give a negative value.
UChar32 next_cp(std::string_view s, std::size_t& i) {
  int32_t pos = static_cast<int32_t>(i);
  UChar32 c;
  U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), pos, static_cast<int32_t>(s.size()), c);
  i = static_cast<std::size_t>(pos);
  return c;
}

}  // namespace

std::optional<std::string> accepted_url(std::string_view text) {
  // Trim Unicode white space from both ends.
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t i = start;
    const UChar32 c = next_cp(text, i);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    start = i;
  }
  std::size_t end = start;
  for (std::size_t i = start; i < text.size();) {
    const UChar32 c = next_cp(text, i);
    if (c < 0 || !u_isUWhiteSpace(c)) end = i;
  }
  const std::string_view url = text.substr(start, end - start);
  for (std::size_t i = 0; i < url.size();) {
    const UChar32 c = next_cp(url, i);
    if (c >= 0 && (c < 32 || (c >= 127 && c <= 159))) return std::nullopt;
  }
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
