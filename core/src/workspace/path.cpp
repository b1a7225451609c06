/*
 * Checks workspace paths, maps them to storage keys and back, and cuts sorted listing pages. parse
 * holds the whole grammar: workspace_path rebuilds a path from a key and runs it through parse,
 * and KeyCheck gives the same yes or no for plain ASCII keys without building that text. A change
 * to a rule in parse therefore has to be made in both KeyCheck routes as well, the full check and
 * the last segment shortcut.
 */
#include "workspace/path.h"

#include <cstring>

#include <algorithm>

#include "store/paths.h"
#include "text/text.h"
#include "workspace/error.h"
#include "workspace/workspace_fs.h"

namespace orvo::workspace::path {

// Normalises first, so that the later checks, the length limit and the returned parts all refer to
// the composed text and not to the bytes passed in.
Result<ParsedPath> parse(std::string_view text) {
  auto normalized = text::nfc(text);
  if (!normalized) return fail(VfsError::Kind::InvalidPath);
  const std::string& t = *normalized;
  if (t.empty() || t.front() != '/') return fail(VfsError::Kind::InvalidPath);
  if (text::has_control(t) || t.find('\\') != std::string::npos) return fail(VfsError::Kind::InvalidPath);
  if (t == "/") return ParsedPath{};

  std::string_view body(t);
  body.remove_prefix(1);
  // Drops one trailing "/" only. "/docs/a/" gives the segments "docs" and "a", whereas "/docs/a//"
  // still leaves an empty segment and is refused.
  if (body.ends_with('/')) body.remove_suffix(1);
  for (std::size_t start = 0;;) {
    const std::size_t end = body.find('/', start);
    const std::string_view seg = body.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // Dot segments are refused, not resolved, so a path cannot climb out of its mount.
    if (seg.empty() || seg == "." || seg == "..") return fail(VfsError::Kind::InvalidPath);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }

  ParsedPath out;
  const std::size_t slash = body.find('/');
  out.mount = std::string(body.substr(0, slash));
  // The rest comes from the text, so a folder keeps its trailing "/".
  const std::size_t after_mount = 1 + out.mount.size();
  // For "/docs/a/b/" the mount is "docs", after_mount is 5 and the rest is "a/b/". For "/docs"
  // after_mount equals the length and the rest stays empty.
  if (after_mount < t.size()) out.rest = t.substr(after_mount + 1);
  if (out.rest.size() > kMaxRestBytes) return fail(VfsError::Kind::InvalidPath);
  if (objects::has_trash_segment(out.rest)) return fail(VfsError::Kind::InvalidPath);
  return out;
}

std::string dir_prefix(std::string_view prefix) { return store::typed_folder_key(prefix); }

Result<std::string> storage_key(const Mount& mount, const ParsedPath& path) {
  if (path.mount.empty() || path.mount != mount.name) return fail(VfsError::Kind::OutsideWorkspace);
  std::string key = dir_prefix(mount.prefix);
  key += path.rest;
  // The limit covers prefix and rest together, so a rest that parse accepted can still fail: 1024
  // bytes below "team/" make 1029.
  if (key.size() > kMaxKeyBytes) return fail(VfsError::Kind::InvalidPath);
  return key;
}

Result<ParsedPath> workspace_path(const Mount& mount, std::string_view key) {
  while (key.starts_with('/')) key.remove_prefix(1);
  const std::string prefix = dir_prefix(mount.prefix);
  // The prefix is empty or ends in "/", so "team/" does not match the key "teamwork/a".
  if (!key.starts_with(prefix)) return orvo::fail("outside mount prefix");
  key.remove_prefix(prefix.size());
  std::string text = "/" + mount.name + "/";
  text += key;
  return parse(text);
}

// Keeps a reference to the mount, which must outlive the checker. A "/" in the name rules out the
// short route because parse would split the name into two segments.
KeyCheck::KeyCheck(const Mount& mount) : mount_(mount), prefix_(dir_prefix(mount.prefix)) {
  plain_name_ = std::none_of(mount.name.begin(), mount.name.end(),
                             [](char c) { return static_cast<unsigned char>(c) >= 0x80 || c == '/'; });
}

namespace {

enum class Segment { Good, Bad, Other };

// Sorts the bytes of a last segment: Other when it holds a "/" or a byte
// beyond ASCII (the whole check decides), else Bad when a byte is one a path
// may not hold. Eight bytes at a time: a listing asks it of every name.
Segment last_segment_bytes(std::string_view s) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  // Exact for words without high bits: whether a byte equals zero.
  auto has_zero = [](std::uint64_t v) { return ((v - kOnes) & ~v & kHigh) != 0; };
  // A bad byte is only noted and the scan goes on, since a later "/" or non-ASCII byte must still
  // give Other.
  bool bad = false;
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t x;
    std::memcpy(&x, s.data() + i, 8);
    if ((x & kHigh) != 0 || has_zero(x ^ (kOnes * '/'))) return Segment::Other;
    // The subtraction sets a byte's high bit when the byte is below 0x20: 0x1F gives 0xFF, while
    // 0x20 gives 0. The other two tests XOR with the wanted byte, so that a match becomes zero.
    bad |= ((x - kOnes * 0x20) & ~x & kHigh) != 0 || has_zero(x ^ (kOnes * 0x7F)) || has_zero(x ^ (kOnes * '\\'));
  }
  for (; i < s.size(); ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b >= 0x80 || b == '/') return Segment::Other;
    bad |= b < 0x20 || b == 0x7F || b == '\\';
  }
  return bad ? Segment::Bad : Segment::Good;
}

bool plain_ascii(std::string_view s) {
  return std::none_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

}  // namespace

// Tries the remembered folder first and falls back to the full check, which alone sets the folder.
// A refused key leaves the remembered folder as it was.
bool KeyCheck::operator()(std::string_view key) const {
  while (key.starts_with('/')) key.remove_prefix(1);
  if (folder_ && key.size() > folder_->size() && key.starts_with(*folder_)) {
    std::string_view last = key.substr(folder_->size());
    if (last.ends_with('/')) last.remove_suffix(1);
    // What the whole check asks of the last segment of a plain key.
    const Segment bytes = last_segment_bytes(last);
    // Other covers keys in a deeper folder, whose remainder holds a "/", and names that need
    // normalising. Both go on to the full check.
    if (bytes != Segment::Other) {
      // The remembered folder begins with the prefix, so the subtraction cannot wrap. Its own
      // segments passed earlier, which leaves the last segment and the total length to test.
      return bytes == Segment::Good && !last.empty() && last != "." && last != ".." &&
             key.size() - prefix_.size() <= kMaxRestBytes && last != objects::kTrashSegment;
    }
  }
  if (!plain_name_ok(key)) return false;
  if (plain_name_ && plain_ascii(key)) {
    std::string_view body = key;
    if (body.ends_with('/')) body.remove_suffix(1);
    const std::size_t cut = body.rfind('/');
    const std::size_t folder_end = cut == std::string_view::npos ? 0 : cut + 1;
    // With the prefix "a/b/", the key "a/b/" itself passes but its parent part is "a/".
    // Remembering that would let "a/c" through without a prefix test, so a folder shorter than the
    // prefix is not kept.
    if (folder_end >= prefix_.size()) folder_ = std::string(key.substr(0, folder_end));
  }
  return true;
}

bool KeyCheck::plain_name_ok(std::string_view key) const {
  if (!key.starts_with(prefix_)) return false;
  const std::string_view rest = key.substr(prefix_.size());
  const bool plain = plain_name_ && std::none_of(rest.begin(), rest.end(), [](char c) {
                       return static_cast<unsigned char>(c) >= 0x80;
                     });
  // Normalising can change the bytes and length of non-ASCII text, so such keys are judged by
  // really building and parsing the path.
  if (!plain) return workspace_path(mount_, key).has_value();
  // What parse asks of "/<name>/<rest>" when normalising leaves it as it is.
  auto bad_byte = [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b < 0x20 || b == 0x7F || c == '\\';
  };
  if (std::any_of(mount_.name.begin(), mount_.name.end(), bad_byte) || std::any_of(rest.begin(), rest.end(), bad_byte))
    return false;
  auto bad_segment = [](std::string_view seg) { return seg.empty() || seg == "." || seg == ".."; };
  if (bad_segment(mount_.name)) return false;
  std::string_view body = rest;
  if (body.ends_with('/')) {
    // A rest of "/" becomes an empty body here and fails in the loop as an empty segment; only a
    // truly empty rest stands for the mount.
    body.remove_suffix(1);
  } else if (body.empty()) {
    return true;  // "/<name>/": the mount itself
  }
  for (std::size_t start = 0;;) {
    const std::size_t end = body.find('/', start);
    if (bad_segment(body.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start)))
      return false;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  // Measured with the trailing "/" included, as parse does.
  return rest.size() <= kMaxRestBytes && !objects::has_trash_segment(rest);
}

Result<ListPage> page_entries(std::vector<Entry> entries, ListSource source, std::optional<std::int64_t> age,
                              std::optional<std::string> cursor, std::size_t limit) {
  // A page of zero entries would have no last path to take the next cursor from.
  if (limit == 0) return orvo::fail("limit must be positive");
  // Entries are large and a page is usually a small slice of the folder:
  // order positions, and only as far as the page reaches. Equal paths keep
  // the order they came in, as a stable sort would.
  std::vector<std::uint32_t> order;
  order.reserve(entries.size());
  for (std::uint32_t i = 0; i < entries.size(); ++i) {
    // Strictly after the cursor, so the last entry of the previous page is not repeated. The
    // cursor's own entry need not exist any more.
    if (!cursor || *cursor < entries[i].path) order.push_back(i);
  }
  auto before = [&](std::uint32_t a, std::uint32_t b) {
    const int c = entries[a].path.compare(entries[b].path);
    return c != 0 ? c < 0 : a < b;
  };
  const std::size_t take = std::min(order.size(), limit);
  if (take == order.size()) {
    std::sort(order.begin(), order.end(), before);
  } else {
    std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(take), order.end(), before);
  }
  ListPage page;
  page.source = source;
  page.age = age;
  page.entries.reserve(take);
  // Entries are moved only after sorting, because the comparison reads their paths. Each position
  // occurs once in the order, so no entry is moved twice.
  for (std::size_t k = 0; k < take; ++k) page.entries.push_back(std::move(entries[order[k]]));
  // Five entries after the cursor with limit 2 give two entries and the second one's path as next
  // cursor. With exactly two left there is none.
  if (order.size() > limit) page.next_cursor = page.entries.back().path;
  return page;
}

// Unlike workspace_path, this neither normalises nor validates and cannot fail. With mount "docs"
// and prefix "team", "team/a.txt" becomes "/docs/a.txt". For a key outside the prefix the key text
// is dropped, so different outside keys give the same path.
std::string key_to_workspace_path(const ResolvedMount& mount, std::string_view key) {
  const std::string prefix = dir_prefix(mount.prefix);
  std::string out = "/" + mount.name + "/";
  if (key.starts_with(prefix)) {
    out += key.substr(prefix.size());
  } else {
    out += kTrashSegment;
    out += '/';
  }
  return out;
}

}  // namespace orvo::workspace::path
