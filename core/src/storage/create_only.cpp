// What a service does with create-only writes, probed once per origin: a
// service may honour If-None-Match: * on PutObject and ignore it on
// CopyObject, so each request is tried against an object that exists.

#include <map>
#include <mutex>
#include <random>

#include <fmt/format.h>

#include "storage/client.h"
#include "storage/multipart.h"
#include "storage/request.h"

namespace orvo::storage {

namespace {

struct Known {
  std::mutex mu;
  std::map<std::string, CreateOnlySupport> by_origin;
};

Known& known() {
  static Known k;
  return k;
}

std::string probe_name() {
  std::random_device rd;
  std::mt19937_64 gen((static_cast<std::uint64_t>(rd()) << 32) ^ rd());
  return fmt::format(".orvo-create-only-{:016x}", gen());
}

// True for a refusal because the key exists; false for a write that went
// through (the header ignored) or any other failure.
template <class T>
bool refused_as_existing(const Result<T>& r) {
  return !r && r.error().kind() == ErrorKind::PreconditionFailed;
}

}  // namespace

std::optional<CreateOnlySupport> StorageClient::known_create_only_support() const {
  Known& k = known();
  std::lock_guard lock(k.mu);
  auto it = k.by_origin.find(origin());
  if (it == k.by_origin.end()) return std::nullopt;
  return it->second;
}

void StorageClient::remember_create_only_support(CreateOnlySupport support) const {
  Known& k = known();
  std::lock_guard lock(k.mu);
  k.by_origin[origin()] = support;
}

Async<CreateOnlySupport> StorageClient::create_only_support(std::string dir) const {
  if (auto found = known_create_only_support()) co_return *found;
  if (!dir.empty() && dir.back() != '/') dir += '/';
  const std::string name = probe_name();
  const std::string probe = dir + name;
  const std::string source = probe + "-from";
  CreateOnlySupport found;
  auto put_plain = co_await put(probe, own("1"));
  if (!put_plain) co_return found;
  auto put_source = co_await put(source, own("2"));
  bool probed = static_cast<bool>(put_source);
  if (probed) {
    WriteOptions create_only;
    create_only.if_none_match = true;
    found.put = refused_as_existing(co_await put(probe, own("3"), create_only));

    CopyOptions copy_only;
    copy_only.if_none_match = true;
    copy_only.size = 1;
    found.copy = refused_as_existing(co_await copy_from(*this, source, probe, copy_only));

    const std::string key = key_of(probe);
    auto id = co_await create_upload(shared_, key, WriteOptions());
    if (id) {
      auto part = co_await upload_part(shared_, key, *id, 1, own("4"));
      if (part) {
        std::vector<PartDone> parts{std::move(*part)};
        auto done = co_await complete_upload(shared_, key, *id, std::move(parts), std::nullopt, true);
        found.complete = refused_as_existing(done);
        if (!done) co_await abort_upload(shared_, key, *id);
      } else {
        probed = false;
        co_await abort_upload(shared_, key, *id);
      }
    } else {
      probed = false;
    }
  }
  co_await remove(source);
  co_await remove(probe);
  if (!probed) co_return CreateOnlySupport{};
  Known& k = known();
  std::lock_guard lock(k.mu);
  k.by_origin[origin()] = found;
  co_return found;
}

}  // namespace orvo::storage
