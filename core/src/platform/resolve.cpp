/*
 * Resolves a host to numeric address strings and remembers successful answers in a map shared by
 * all threads. host_addresses looks in the map first, calls resolve_now without holding the lock,
 * then locks again to store the result, so a slow lookup does not hold up other names.
 */
#include "platform/resolve.h"

#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <map>
#include <mutex>

namespace orvo::platform {

namespace {

std::vector<std::string> resolve_now(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Naming one socket type keeps the resolver from listing each address once per type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return {};
  std::vector<std::string> out;
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
    char text[NI_MAXHOST];
    if (::getnameinfo(a->ai_addr, a->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST) == 0) {
      out.emplace_back(text);
    }
  }
  ::freeaddrinfo(found);
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace

std::vector<std::string> host_addresses(std::string_view host) {
  static std::mutex mu;
  static std::map<std::string, std::vector<std::string>, std::less<>> known;
  {
    std::lock_guard lock(mu);
    if (auto it = known.find(host); it != known.end()) return it->second;
  }
  std::string name(host);
  std::vector<std::string> addresses = resolve_now(name);
  // A failed lookup is asked again next time: the network may be back.
  if (addresses.empty()) return addresses;
  std::lock_guard lock(mu);
  // If another thread stored this name meanwhile, emplace keeps that entry and both callers get
  // the same list.
  return known.emplace(std::move(name), std::move(addresses)).first->second;
}

}  // namespace orvo::platform
