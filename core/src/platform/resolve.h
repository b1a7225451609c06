#pragma once
// Host names to the addresses they reach, as the system's resolver gives
// them (hosts file, DNS). Blocking: the first ask of a name may wait on the
// network; answers are kept for the life of the process, failures not.

#include <string>
#include <string_view>
#include <vector>

namespace orvo::platform {

// The numeric addresses of `host` (a name, or an IPv4 or IPv6 literal
// without brackets), sorted and without repeats; empty when it resolves to
// nothing.
std::vector<std::string> host_addresses(std::string_view host);

}  // namespace orvo::platform
