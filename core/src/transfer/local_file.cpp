/*
 * Closes each descriptor at most once and turns arbitrary bytes into valid UTF-8.
 */
#include "transfer/local_file.h"

#include <unistd.h>

#include <cerrno>

#include "text/text.h"

namespace orvo::transfer::detail {

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

int Fd::close() {
  // Given up before the call, so the destructor never closes the same number again, even after a
  // failure.
  const int fd = std::exchange(fd_, -1);
  if (fd < 0) return 0;
  return ::close(fd) == 0 ? 0 : errno;
}

std::string lossy_text(std::string_view bytes) {
  if (text::valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t start = i;
    // The loop relies on `i` advancing past ill-formed bytes too.
    if (text::next_code_point(bytes, i) < 0) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(bytes.substr(start, i - start));
    }
  }
  return out;
}

}  // namespace orvo::transfer::detail
