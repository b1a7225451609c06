#include "objects/spelling.h"

#include "entry/keys.h"
#include "text/text.h"

namespace orvo::objects {

namespace asio = boost::asio;

namespace {

// Pages of 1000 listed per folder when looking for another spelling of a
// key, and pages in all for one key: a bound on what a missing name costs.
constexpr int kSpellingPageSize = 1000;
constexpr int kSpellingPagesPerFolder = 10;
constexpr int kSpellingPagesTotal = 40;

struct SpellingSearch {
  storage::StorageClient client;
  std::string base;  // the handle's prefix, as stored
  int pages_left = kSpellingPagesTotal;
};

// The stored name in folder `dir` (a key prefix, "" or ending in "/") whose
// composed form is `name`; an entry of the wanted kind (folder or not) wins
// over one of the other kind.
asio::awaitable<Result<std::optional<std::string>>> find_spelling(SpellingSearch& s, std::string dir,
                                                                  std::string name, bool folder) {
  // Only names that start with the same ASCII run can compose to `name`;
  // its last character is left out in case marks follow it in storage.
  std::size_t lead = 0;
  while (lead < name.size() && static_cast<unsigned char>(name[lead]) < 0x80) ++lead;
  if (lead > 0) --lead;
  storage::ListOptions opts;
  opts.path = dir + name.substr(0, lead);
  opts.page_size = kSpellingPageSize;
  std::optional<std::string> other_kind;
  std::optional<std::string> token;
  for (int page = 0; page < kSpellingPagesPerFolder && s.pages_left > 0; ++page) {
    --s.pages_left;
    auto op = s.client.list_page(opts, token);
    auto listed = co_await std::move(op);
    if (!listed) co_return std::unexpected(listed.error());
    for (const auto& item : listed->items) {
      if (!item.path.starts_with(dir)) continue;
      std::string_view rest = std::string_view(item.path).substr(dir.size());
      const bool is_dir = rest.ends_with('/');
      if (is_dir) rest.remove_suffix(1);
      if (rest.empty() || rest.find('/') != std::string_view::npos) continue;
      if (text::nfc(rest) != name) continue;
      if (is_dir == folder) co_return std::optional<std::string>(std::string(rest));
      if (!other_kind) other_kind = std::string(rest);
    }
    if (!listed->continuation) break;
    token = std::move(listed->continuation);
  }
  co_return other_kind;
}

// `rel` below the prefix (composed) to a stored spelling below the prefix.
asio::awaitable<Result<std::optional<std::string>>> respell(SpellingSearch& s, std::string rel) {
  if (plain_ascii(rel)) co_return std::nullopt;
  const bool folder = rel.ends_with('/');
  std::string trimmed = rel;
  if (folder) trimmed.pop_back();
  const auto slash = trimmed.rfind('/');
  const std::string parent = slash == std::string::npos ? std::string() : trimmed.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
  const std::string tail = folder ? "/" : "";
  if (!plain_ascii(name)) {
    auto op = find_spelling(s, s.base + parent, name, folder);
    auto found = co_await std::move(op);
    if (!found) co_return std::unexpected(found.error());
    if (*found) co_return std::optional<std::string>(parent + **found + tail);
  }
  if (parent.empty() || plain_ascii(parent)) co_return std::nullopt;
  auto up = respell(s, parent);
  auto stored_parent = co_await std::move(up);
  if (!stored_parent) co_return std::unexpected(stored_parent.error());
  if (!*stored_parent) co_return std::nullopt;
  auto op = find_spelling(s, s.base + **stored_parent, name, folder);
  auto found = co_await std::move(op);
  if (!found) co_return std::unexpected(found.error());
  if (!*found) co_return std::nullopt;
  co_return std::optional<std::string>(**stored_parent + **found + tail);
}

}  // namespace

bool plain_ascii(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

asio::awaitable<Result<bool>> has_children(const storage::StorageClient& client, std::string key) {
  storage::ListOptions opts;
  opts.path = entry::named_folder_key(key);
  opts.page_size = 1;
  auto lister = client.list(std::move(opts));
  auto step = lister.next();
  auto first = co_await std::move(step);
  if (!first) co_return false;
  if (!*first) co_return std::unexpected(first->error());
  co_return true;
}

asio::awaitable<Result<std::optional<std::string>>> stored_spelling(const Namespace& ns, std::string key) {
  SpellingSearch s{ns.client, ns.prefix};
  if (!key.starts_with(s.base) || key.size() == s.base.size()) co_return std::nullopt;
  auto op = respell(s, key.substr(s.base.size()));
  auto found = co_await std::move(op);
  if (!found) co_return std::unexpected(found.error());
  if (!*found || s.base + **found == key) co_return std::nullopt;
  co_return std::optional<std::string>(s.base + **found);
}

}  // namespace orvo::objects
