/*
 * Unpacks a zip or tar.gz package into a staging folder, refusing links, paths that would leave
 * the folder and sizes beyond the limits. Both extractors reduce an entry to a relative name and a
 * read callback and pass them to one Writer, which makes the folders, copies the bytes and keeps
 * the running total. Zip entries come from libarchive in two passes, the first of which only
 * counts them; tar headers are parsed here, block by block, from a zlib stream. Extraction stops
 * at the first error with a text for the user, and what was already written stays in the staging
 * folder.
 */
#include "update/extract.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "platform/files.h"

namespace orvo::update {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kCannotOpen = "打不开安装包";
constexpr std::string_view kNotArchive = "安装包打不开";
constexpr std::string_view kTooMany = "安装包里的文件太多";
constexpr std::string_view kUnreadable = "安装包里有读不出来的文件";
constexpr std::string_view kUnsafe = "安装包里有不安全的路径";
constexpr std::string_view kLink = "安装包里不能有链接";
constexpr std::string_view kBadPath = "安装包里有无法识别的路径";
constexpr std::string_view kUnsupported = "安装包里有不支持的文件";
constexpr std::string_view kBadSize = "安装包大小异常";
constexpr std::string_view kTooLarge = "安装包解压后太大";

// Size of both the Writer's copy buffer and the gzip stream's input buffer.
constexpr std::size_t kCopyBuffer = 256 * 1024;

std::unexpected<std::string> extract_failure(std::string_view text) { return std::unexpected(std::string(text)); }

std::error_code extract_errno_code(int e) { return {e, std::system_category()}; }

struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  // Gives up ownership so that write_file can close the descriptor itself and see the result.
  int release() { return std::exchange(fd, -1); }
};

std::error_code extract_write_all(int fd, const char* data, std::size_t n) {
  auto written = platform::write_all(fd, std::string_view(data, n));
  return written ? std::error_code{} : extract_errno_code(written.error().find_detail<platform::OsErrno>()->value);
}

// Decodes each sequence by hand: the lead byte gives the length, each following byte adds six
// bits, and the finished code point is then checked against the range for that length.
bool extract_valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t len = 0;
    std::uint32_t cp = 0;
    if (b < 0x80) {
      len = 1;
      cp = b;
    } else if ((b >> 5) == 6) {
      len = 2;
      cp = b & 0x1f;
    } else if ((b >> 4) == 14) {
      len = 3;
      cp = b & 0x0f;
    } else if ((b >> 3) == 30) {
      len = 4;
      cp = b & 0x07;
    } else {
      return false;
    }
    // Has to come before the inner loop, which reads up to len - 1 bytes further on.
    if (i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      const auto c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xc0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3f);
    }
    static constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    // kMin is indexed by sequence length and catches overlong forms: C0 AF decodes to 0x2F, which
    // is "/", but two bytes must give at least 0x80, so it is refused. Surrogates and values above
    // 0x10FFFF fail here too.
    if (cp < kMin[len] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
    i += len;
  }
  return true;
}

// Where one archive's files go, and the limits on what they may add up to.
class Writer {
 public:
  Writer(const fs::path& staging, const ExtractLimits& limits) : staging_(staging), limits_(limits) {}

  ExtractResult make_dir(const std::string& relative) {
    // The folder is made before it is checked, because ensure_within resolves real paths and fails
    // on one that does not exist.
    if (auto made = make_dirs(relative); !made) return made;
    return within(staging_ / relative);
  }

  // `read(buffer, n)` gives up to n bytes, 0 at the entry's end, or the
  // failure text.
  template <class Read>
  ExtractResult write_file(const std::string& relative, std::uint64_t declared, bool executable, Read&& read) {
    // The sum is pinned at the maximum instead of wrapping. With total_ at 10, a declared size of
    // 2^64 - 1 is more than the room left, so after becomes the maximum and does not wrap round to
    // 9. An entry that declares too much is refused before its file is created.
    const std::uint64_t room = std::numeric_limits<std::uint64_t>::max() - total_;
    const std::uint64_t after = declared > room ? std::numeric_limits<std::uint64_t>::max() : total_ + declared;
    if (declared > limits_.file_bytes || after > limits_.total_bytes) return extract_failure(kTooLarge);

    const fs::path target = staging_ / relative;
    const fs::path parent = target.parent_path();
    const std::string parent_rel = fs::path(relative).parent_path().string();
    // Runs of files in one folder make and check that folder once. The name is remembered only
    // after both steps succeeded, and its starting value makes the first file go through them even
    // when its parent is the staging folder itself.
    if (parent_rel != last_parent_) {
      if (auto made = make_dirs(parent_rel); !made) return made;
      if (auto ok = within(parent); !ok) return ok;
      last_parent_ = parent_rel;
    }

    // Never a special bit: only whether the program may run.
    const mode_t mode = executable ? 0755 : 0644;
    // A symbolic link at the target's own name makes the open fail. A second entry with the same
    // name truncates and replaces the first one's content.
    Fd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode));
    if (out.fd < 0) return std::unexpected(extract_error(extract_errno_code(errno)));

    // Allocated for the first file and reused for the later ones.
    if (buffer_.empty()) buffer_.resize(kCopyBuffer);
    // One byte past the file's or the whole archive's limit is read, so an
    // understated size shows before the folder grows past the total.
    const std::uint64_t cap = std::min(limits_.file_bytes, limits_.total_bytes - total_) + 1;
    std::uint64_t written = 0;
    while (written < cap) {
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer_.size(), cap - written));
      std::expected<std::size_t, std::string> got = read(buffer_.data(), want);
      if (!got) return std::unexpected(std::move(got.error()));
      if (*got == 0) break;
      if (auto ec = extract_write_all(out.fd, buffer_.data(), *got)) return std::unexpected(extract_error(ec));
      written += *got;
    }
    // Reaching cap means the extra byte was there. With a file limit of 100, a total limit of 250
    // and 200 bytes already written, cap is 51: a file of 50 bytes passes and one of 51 is
    // refused. This also keeps total_ at or below the total limit, so the subtraction that forms
    // cap does not wrap for the next file.
    if (written >= cap) return extract_failure(kTooLarge);
    // Closed by hand because a late write error may show only here, and the destructor would drop
    // it.
    if (::close(out.release()) != 0) return std::unexpected(extract_error(extract_errno_code(errno)));
    // Adds the bytes really written, not the declared size.
    total_ += written;
    return {};
  }

 private:
  // Creates the path one level at a time, starting below the staging folder, which must already
  // exist.
  ExtractResult make_dirs(const std::string& relative) {
    fs::path current = staging_;
    for (const auto& part : fs::path(relative)) {
      if (part.empty()) continue;
      current /= part;
      if (::mkdir(current.c_str(), 0755) == 0) continue;
      // Kept at once, because the lstat below may overwrite errno.
      const int e = errno;
      struct stat st {};
      // lstat does not follow links, so an existing name passes only if it is a real directory. A
      // link to a directory, or a plain file, is reported as ENOTDIR.
      if (e == EEXIST && ::lstat(current.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
      return std::unexpected(extract_error(extract_errno_code(e == EEXIST ? ENOTDIR : e)));
    }
    return {};
  }

  ExtractResult within(const fs::path& folder) { return ensure_within(staging_, folder); }

  fs::path staging_;
  ExtractLimits limits_;
  std::uint64_t total_ = 0;
  // Parent of the last file written, relative to staging, as compared in write_file.
  std::string last_parent_ = "\n";  // no relative path is this
  std::vector<char> buffer_;
};

// ---- ZIP ----

// libarchive hands out names in the thread's locale and none at all when a
// UTF-8 name cannot be converted (the "C" locale has no Chinese): read in
// UTF-8 on this thread only.
class Utf8Names {
 public:
  // If the locale cannot be created the thread keeps its own, and the destructor then has nothing
  // to undo.
  Utf8Names() : utf8_(::newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr)) {
    if (utf8_ != nullptr) previous_ = ::uselocale(utf8_);
  }
  Utf8Names(const Utf8Names&) = delete;
  Utf8Names& operator=(const Utf8Names&) = delete;
  ~Utf8Names() {
    // The earlier locale has to be put back before this one is freed, since a locale still in use
    // by the thread must not be freed.
    if (utf8_ == nullptr) return;
    ::uselocale(previous_);
    ::freelocale(utf8_);
  }

 private:
  locale_t utf8_;
  locale_t previous_ = nullptr;
};

struct ArchiveFree {
  void operator()(archive* a) const { archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveFree>;

ArchivePtr open_zip(int fd) {
  ArchivePtr a(archive_read_new());
  if (!a) return nullptr;
  // The central directory is the truth about entries and their sizes.
  archive_read_support_format_zip_seekable(a.get());
  // Both passes share one descriptor, so each open rewinds it first. libarchive does not close a
  // descriptor opened this way; it stays with the caller.
  if (::lseek(fd, 0, SEEK_SET) != 0 || archive_read_open_fd(a.get(), fd, 64 * 1024) != ARCHIVE_OK) return nullptr;
  return a;
}

// Windows tools write "\" as a separator, so it is one here too.
std::optional<std::string> zip_enclosed_name(std::string_view name) {
  auto separator = [](char c) { return c == '/' || c == '\\'; };
  if (!name.empty() && separator(name[0])) return std::nullopt;
  // A drive letter such as "C:" is refused whether or not a separator follows it.
  if (name.size() >= 2 && name[1] == ':' &&
      ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'))) {
    return std::nullopt;
  }
  // Resolves the name part by part. "a\b" becomes "a/b" and "a/../b" becomes "b", while
  // "a/../../b" finds no part left to drop at the second ".." and is refused. A name such as "./"
  // gives an empty result, which stands for the staging folder itself.
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // Runs one step past the end so that the last part, which has no separator after it, is handled
  // too.
  for (std::size_t i = 0; i <= name.size(); ++i) {
    if (i < name.size() && !separator(name[i])) continue;
    const std::string_view part = name.substr(start, i - start);
    start = i + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string out;
  for (auto p : parts) {
    if (!out.empty()) out += '/';
    out += p;
  }
  return out;
}

}  // namespace

// Matches whole path parts at any depth: "a/.DS_Store" and "__MACOSX/a" count, "a.DS_Store" does
// not.
bool is_macos_metadata(const fs::path& path) {
  for (const auto& part : path) {
    const std::string& s = part.native();
    if (s == "__MACOSX" || s == ".DS_Store") return true;
  }
  return false;
}

// Compares the two paths after resolving symbolic links, so a link inside staging that leads
// elsewhere is noticed. Both folders must exist, or resolving them fails.
ExtractResult ensure_within(const fs::path& staging, const fs::path& folder) {
  std::error_code ec;
  const fs::path root = fs::canonical(staging, ec);
  if (ec) return std::unexpected("打不开更新目录：" + ec.message());
  const fs::path resolved = fs::canonical(folder, ec);
  if (ec) return std::unexpected("打不开更新目录：" + ec.message());
  if (!path_inside(root, resolved)) return extract_failure(kUnsafe);
  return {};
}

std::string extract_error(const std::error_code& error) { return "解压失败：" + error.message(); }

ExtractResult extract_zip(const fs::path& package, const fs::path& staging, const ExtractLimits& limits) {
  Fd in(::open(package.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.fd < 0) return extract_failure(kCannotOpen);
  return extract_zip(in.fd, staging, limits);
}

// Leaves the descriptor open for the caller but moves its offset.
ExtractResult extract_zip(int package, const fs::path& staging, const ExtractLimits& limits) {
  const Utf8Names names;

  // Counted before anything is written. A header that cannot be read
  // after the first is the extraction's to report, at its own entry.
  {
    ArchivePtr a = open_zip(package);
    if (!a) return extract_failure(kNotArchive);
    std::uint64_t count = 0;
    archive_entry* entry = nullptr;
    for (;;) {
      const int r = archive_read_next_header(a.get(), &entry);
      if (r == ARCHIVE_EOF) break;
      // ARCHIVE_WARN still delivers a usable entry, so it is counted here and extracted below.
      if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {
        if (count == 0) return extract_failure(kNotArchive);
        break;
      }
      // Skipped metadata and folders count as well. With a limit of 3, the fourth header ends the
      // extraction with nothing written.
      if (++count > limits.zip_entries) return extract_failure(kTooMany);
    }
  }

  ArchivePtr a = open_zip(package);
  if (!a) return extract_failure(kNotArchive);
  Writer writer(staging, limits);
  archive_entry* entry = nullptr;
  for (;;) {
    const int r = archive_read_next_header(a.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return extract_failure(kUnreadable);
    if (archive_entry_is_encrypted(entry)) return extract_failure(kUnreadable);

    const char* stored = archive_entry_pathname(entry);
    // Falls back to the UTF-8 form when the name cannot be had in the thread's locale; an entry
    // with neither is refused.
    if (stored == nullptr) stored = archive_entry_pathname_utf8(entry);
    if (stored == nullptr) return extract_failure(kUnsafe);
    const std::string_view raw(stored);
    const std::optional<std::string> name = zip_enclosed_name(raw);
    if (!name) return extract_failure(kUnsafe);
    // Comes before the link test, so a link among the metadata is skipped and not refused. The
    // entry's data needs no skipping here, because the next header call passes over it.
    if (is_macos_metadata(*name)) continue;
    if (archive_entry_filetype(entry) == AE_IFLNK) return extract_failure(kLink);

    // Folders are recognised by the stored name's last character, since zip_enclosed_name has
    // already dropped trailing separators.
    if (!raw.empty() && (raw.back() == '/' || raw.back() == '\\')) {
      if (auto made = writer.make_dir(*name); !made) return made;
      continue;
    }
    // An unknown size counts as 0 in the early test; the limit on bytes actually read still
    // applies in write_file.
    const std::uint64_t declared =
        archive_entry_size_is_set(entry) ? static_cast<std::uint64_t>(archive_entry_size(entry)) : 0;
    // One execute bit among owner, group and others is enough: 0744 is written as 0755, 0644 stays
    // 0644.
    const bool executable = (archive_entry_mode(entry) & 0111) != 0;
    bool first = true;
    auto read = [&](char* buffer, std::size_t n) -> std::expected<std::size_t, std::string> {
      const la_ssize_t got = archive_read_data(a.get(), buffer, n);
      if (got < 0) {
        // Nothing could be had from the entry at all: it cannot be opened.
        if (first) return extract_failure(kUnreadable);
        const char* why = archive_error_string(a.get());
        return std::unexpected("解压失败：" + std::string(why != nullptr ? why : "unknown error"));
      }
      // From here on a failure is reported with libarchive's own reason instead of the general
      // text.
      first = false;
      return static_cast<std::size_t>(got);
    };
    if (auto wrote = writer.write_file(*name, declared, executable, read); !wrote) return wrote;
  }
  return {};
}

namespace {

// ---- tar.gz ----

// Decompressed bytes of a gzip file, member after member.
class GzipStream {
 public:
  struct Error {
    std::string text;  // for a failure while copying a file's bytes
  };

  explicit GzipStream(int fd) : fd_(fd), in_(kCopyBuffer) {
    // Adding 16 makes zlib expect a gzip header and trailer. A constructor cannot return a
    // failure, so the first read reports it.
    ready_ = inflateInit2(&z_, 16 + MAX_WBITS) == Z_OK;
  }
  GzipStream(const GzipStream&) = delete;
  GzipStream& operator=(const GzipStream&) = delete;
  ~GzipStream() {
    if (ready_) inflateEnd(&z_);
  }

  // Up to n bytes; 0 only at the end of the last member.
  std::expected<std::size_t, Error> read(char* out, std::size_t n) {
    if (!ready_) return std::unexpected(Error{"zlib could not start"});
    z_.next_out = reinterpret_cast<Bytef*>(out);
    // zlib counts in uInt, so a larger request is cut and the caller gets fewer bytes than asked.
    z_.avail_out = static_cast<uInt>(std::min<std::size_t>(n, std::numeric_limits<uInt>::max()));
    const uInt asked = z_.avail_out;
    // Goes on until at least one byte came out, because inflate may use up input without producing
    // output. Callers ask for more than 0 bytes, so a result of 0 can only mean the end.
    while (z_.avail_out == asked) {
      if (z_.avail_in == 0 && !input_done_) {
        const ssize_t got = ::read(fd_, in_.data(), in_.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::unexpected(Error{extract_errno_code(errno).message()});
        if (got == 0) {
          input_done_ = true;
        } else {
          z_.next_in = in_.data();
          z_.avail_in = static_cast<uInt>(got);
        }
      }
      if (member_ended_) {
        // Input that runs out between members is the normal end; input that runs out inside one is
        // the error further down.
        if (z_.avail_in == 0 && input_done_) return 0;
        if (z_.avail_in == 0) continue;
        // The reset keeps the unread input, so the next member starts at the byte after the last
        // one's trailer. Whatever follows a member must therefore be another gzip member, or
        // inflate fails.
        inflateReset(&z_);
        member_ended_ = false;
      }
      if (z_.avail_in == 0 && input_done_) return std::unexpected(Error{"unexpected end of compressed data"});
      const int r = inflate(&z_, Z_NO_FLUSH);
      if (r == Z_STREAM_END) {
        // Z_BUF_ERROR with no input left only means that more is needed, and the loop refills the
        // buffer. With input still there it counts as damage.
        member_ended_ = true;
      } else if (r != Z_OK && !(r == Z_BUF_ERROR && z_.avail_in == 0)) {
        return std::unexpected(Error{z_.msg != nullptr ? z_.msg : "damaged compressed data"});
      }
    }
    return static_cast<std::size_t>(asked - z_.avail_out);
  }

  // Exactly n bytes, or fewer only at the end.
  std::expected<std::size_t, Error> read_full(char* out, std::size_t n) {
    std::size_t got = 0;
    while (got < n) {
      auto r = read(out + got, n - got);
      if (!r) return r;
      if (*r == 0) break;
      got += *r;
    }
    return got;
  }

  // A compressed stream cannot be seeked, so the bytes are unpacked and thrown away. False means a
  // read error or an end before n bytes.
  bool skip(std::uint64_t n) {
    char scratch[16 * 1024];
    while (n > 0) {
      auto r = read(scratch, static_cast<std::size_t>(std::min<std::uint64_t>(n, sizeof scratch)));
      if (!r || *r == 0) return false;
      n -= *r;
    }
    return true;
  }

 private:
  int fd_;
  z_stream z_{};
  std::vector<Bytef> in_;
  bool ready_ = false;
  bool input_done_ = false;
  bool member_ended_ = false;
};

constexpr std::size_t kBlock = 512;

// Header text ends at the first NUL, or fills the whole width without one.
std::string_view field(const std::array<char, kBlock>& h, std::size_t at, std::size_t len) {
  std::string_view f(h.data() + at, len);
  const auto nul = f.find('\0');
  return nul == std::string_view::npos ? f : f.substr(0, nul);
}

std::optional<std::uint64_t> parse_octal(std::string_view f) {
  while (!f.empty() && f.front() == ' ') f.remove_prefix(1);
  while (!f.empty() && (f.back() == ' ' || f.back() == '\0')) f.remove_suffix(1);
  // A blank field is no number, not zero; each caller decides what that means.
  if (f.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : f) {
    // The limit is tested before the shift, so no high bits are lost. The text "0000644" gives
    // 420.
    if (c < '0' || c > '7' || v > (std::numeric_limits<std::uint64_t>::max() >> 3)) return std::nullopt;
    v = (v << 3) | static_cast<std::uint64_t>(c - '0');
  }
  return v;
}

// Octal text, or base-256 when the first byte has its top bit set.
std::optional<std::uint64_t> parse_number(const std::array<char, kBlock>& h, std::size_t at, std::size_t len) {
  const auto first = static_cast<unsigned char>(h[at]);
  if ((first & 0x80) == 0) return parse_octal(std::string_view(h.data() + at, len));
  if (first == 0xff) return std::nullopt;  // negative
  // The other seven bits of the first byte belong to the number. A 12-byte field of 80, nine bytes
  // of 00, then 01 00 reads as 256.
  std::uint64_t v = first & 0x7f;
  for (std::size_t i = 1; i < len; ++i) {
    if (v > (std::numeric_limits<std::uint64_t>::max() >> 8)) return std::nullopt;
    v = (v << 8) | static_cast<unsigned char>(h[at + i]);
  }
  return v;
}

bool checksum_ok(const std::array<char, kBlock>& h) {
  const auto stored = parse_octal(std::string_view(h.data() + 148, 8));
  if (!stored) return false;
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < kBlock; ++i) {
    // The checksum's own eight bytes count as spaces, as they did when the sum was made, since the
    // field cannot include itself.
    sum += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(h[i]);
  }
  return sum == *stored;
}

std::string tar_path(const std::array<char, kBlock>& h) {
  const std::string_view name = field(h, 0, 100);
  // Only POSIX ustar has a prefix; GNU keeps other fields there.
  if (std::memcmp(h.data() + 257, "ustar\0", 6) == 0) {
    const std::string_view prefix = field(h, 345, 155);
    // A prefix "a/b" and a name "c.txt" give "a/b/c.txt", which allows paths longer than the 100
    // bytes of the name field.
    if (!prefix.empty()) return std::string(prefix) + "/" + std::string(name);
  }
  return std::string(name);
}

// Plain names only; a "." between names is dropped, a leading one refused.
std::optional<std::string> tar_relative(std::string_view path) {
  // Stricter than the zip rule: a ".." is refused wherever it stands, even in "a/../b". Doubled
  // slashes collapse, so "a//b" becomes "a/b".
  if (path.empty() || path.front() == '/') return std::nullopt;
  std::string out;
  bool first = true;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '/') continue;
    const std::string_view part = path.substr(start, i - start);
    start = i + 1;
    if (part.empty()) continue;
    if (part == "..") return std::nullopt;
    if (part == ".") {
      if (first) return std::nullopt;
      continue;
    }
    first = false;
    if (!out.empty()) out += '/';
    out += part;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

// Bytes from the end of an entry's data to the next block boundary: 700 gives 324. The outer
// remainder makes 0 and 1024 give 0 instead of a whole block.
std::uint64_t padding(std::uint64_t size) { return (kBlock - size % kBlock) % kBlock; }

}  // namespace

ExtractResult extract_tar_gz(const fs::path& package, const fs::path& staging, const ExtractLimits& limits) {
  Fd in(::open(package.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.fd < 0) return extract_failure(kCannotOpen);
  return extract_tar_gz(in.fd, staging, limits);
}

ExtractResult extract_tar_gz(int package, const fs::path& staging, const ExtractLimits& limits) {
  // The descriptor may have been read before, so its offset is set back to the start.
  if (::lseek(package, 0, SEEK_SET) != 0) return extract_failure(kCannotOpen);
  GzipStream gz(package);
  Writer writer(staging, limits);
  std::array<char, kBlock> h{};

  for (;;) {
    auto got = gz.read_full(h.data(), kBlock);
    if (!got) return extract_failure(kUnreadable);
    // Data that ends exactly on a block boundary is accepted without a closing zero block; a
    // partial block is not.
    if (*got == 0) return {};
    if (*got < kBlock) return extract_failure(kUnreadable);
    bool zero = true;
    for (char c : h) zero = zero && c == '\0';
    // Has to come before the checksum test, which a zero block fails because its checksum field is
    // blank.
    if (zero) return {};
    if (!checksum_ok(h)) return extract_failure(kUnreadable);

    const char type = h[156];
    const std::optional<std::uint64_t> size = parse_number(h, 124, 12);
    // Moves over an entry's data and padding. Without it the next header would be read from the
    // middle of that data. An unreadable size fails here, since there is no telling where the next
    // header starts.
    auto skip_data = [&]() -> ExtractResult {
      if (!size || !gz.skip(*size + padding(*size))) return extract_failure(kUnreadable);
      return {};
    };
    // These extension records are passed over whole, so names and sizes come only from each
    // entry's own header.
    if (type == 'L' || type == 'K' || type == 'g' || type == 'x') {
      if (auto s = skip_data(); !s) return s;
      continue;
    }
    const std::string path = tar_path(h);
    if (!extract_valid_utf8(path)) return extract_failure(kBadPath);
    // Comes before tar_relative, so "./.DS_Store" is skipped and not refused for its leading ".".
    if (is_macos_metadata(path)) {
      if (auto s = skip_data(); !s) return s;
      continue;
    }
    const std::optional<std::string> relative = tar_relative(path);
    if (!relative || type == '1' || type == '2') return extract_failure(kUnsafe);
    if (type == '5') {
      if (auto made = writer.make_dir(*relative); !made) return made;
      if (auto s = skip_data(); !s) return s;
      continue;
    }
    // Both '0' and NUL mark a regular file; older tar programs write NUL.
    if (type != '0' && type != '\0') return extract_failure(kUnsupported);
    if (!size) return extract_failure(kBadSize);

    const std::optional<std::uint64_t> mode = parse_number(h, 100, 8);
    // A mode that cannot be read makes the file non-executable and does not stop the extraction.
    const bool executable = mode && (*mode & 0111) != 0;
    // Keeps the callback inside this entry: the stream itself runs on into the padding and the
    // next header.
    std::uint64_t left = *size;
    auto read = [&](char* buffer, std::size_t n) -> std::expected<std::size_t, std::string> {
      if (left == 0) return 0;
      auto r = gz.read(buffer, static_cast<std::size_t>(std::min<std::uint64_t>(n, left)));
      if (!r) return std::unexpected("解压失败：" + r.error().text);
      // The stream ended while the header still promised bytes, so the file is incomplete.
      if (*r == 0) return std::unexpected(std::string("解压失败：unexpected end of archive"));
      left -= *r;
      return *r;
    };
    if (auto wrote = writer.write_file(*relative, *size, executable, read); !wrote) return wrote;
    // write_file succeeds only once the callback has returned 0, when left is 0, so the stream now
    // stands exactly at the padding.
    if (!gz.skip(padding(*size))) return extract_failure(kUnreadable);
  }
}

// Compares whole path parts, so "/a/b" holds "/a/b/c" and itself but not "/a/bc". It looks only at
// the text of the paths; ensure_within resolves them first.
bool path_inside(const fs::path& outer, const fs::path& inner) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o) {
    if (o->empty()) continue;  // a trailing separator
    while (i != inner.end() && i->empty()) ++i;
    if (i == inner.end() || *o != *i) return false;
    ++i;
  }
  return true;
}

}  // namespace orvo::update
