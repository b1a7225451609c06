#pragma once
// profiles.json and the credential-store entries that hold the profiles'
// keys.
//
// Each profile with a key owns one entry named after a digest of its other
// fields (plus its rank among identical profiles), never its list position:
// reordering or renaming connections cannot hand one profile another's keys,
// even to the tool server reading the old file while the desktop saves.

#include <string>
#include <string_view>

#include "error/error.h"
#include "profiles/profile.h"

namespace orvo::profiles {

// The desktop program's load, as the one writer of the file: the profiles
// in file order with their keys. Never fails: a missing file gives an empty
// list; a regular file that reads but does not parse is moved aside as
// "profiles.json.bad-<secs>" (one line on stderr) and gives an empty list; a
// file that cannot be read (no permission, a folder, an I/O error) stays
// where it is and gives an empty list with one line on stderr.
ProfileList load_profiles();

// The tool server's load, which never writes the file: the same list, or
// "reading <path>: <cause>" / "parsing <path>: <cause>" with the file left
// untouched. A missing file gives an empty list.
Result<ProfileList> read_profiles();

// Stores the keys, replaces profiles.json (without keys), then removes the
// entries of profiles that this process loaded or saved and that left the
// list. Errors: "creating the config directory" or "writing profiles" over
// the cause; profiles.json then keeps its previous content.
Result<void> save_profiles(const ProfileList& profiles);

// One profile object; absent key fields give empty keys (the credential
// store is not consulted).
Result<Profile> profile_from_json(std::string_view text);

// The written form of profiles.json: no keys, two-space indentation, no
// final newline.
std::string profiles_to_json(const ProfileList& profiles);

}  // namespace orvo::profiles
