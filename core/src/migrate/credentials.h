#pragma once
// The keys of a job's two stored profiles. A migrations row holds its
// profiles with empty key fields; each side's key pair lives in a
// credential-store entry of its own, "migration-{id}-source" and
// "migration-{id}-target", in the profiles' scope. Creation writes both,
// also for a side without keys, and nothing removes them.
//
// These calls talk to the Secret Service, which can wait on an unlock
// prompt: run them on the runtime's blocking pool, never on a database
// thread.

#include <cstdint>
#include <string>

#include "error/error.h"
#include "profiles/profile.h"

namespace orvo::migrate {

enum class Side { source, target };

std::string job_key_entry(std::int64_t job, Side side);

// Stores the profile's key pair as the side's entry.
Result<void> put_job_keys(std::int64_t job, Side side, const profiles::Profile& profile);

// Fills the profile's two key fields from the side's entry. A missing or
// damaged entry is an error, and so is an unavailable store (its detail
// kept): neither is ever read as "no keys", which would hand the client the
// machine's own AWS credentials.
Result<void> fill_job_keys(std::int64_t job, Side side, profiles::Profile& profile);

}  // namespace orvo::migrate
