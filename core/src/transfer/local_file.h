#pragma once
// Small helpers for local files shared by the upload and download jobs.
// Everything here blocks: call it inside runtime::run_blocking.

#include <string>
#include <string_view>
#include <utility>

namespace orvo::transfer::detail {

// An open descriptor, closed with its owner.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&&) = delete;
  ~Fd();
  int get() const { return fd_; }
  // Closes now; the error number of a failed close, else 0.
  int close();

 private:
  int fd_;
};

// The bytes as UTF-8 text, each ill-formed sequence replaced by U+FFFD.
std::string lossy_text(std::string_view bytes);

}  // namespace orvo::transfer::detail
