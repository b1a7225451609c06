/*
 * Returns a view of the key text literal chosen at compile time.
 */
#include "update/release_key.h"

#ifndef ORVO_UPDATE_PUBLIC_KEY
#define ORVO_UPDATE_PUBLIC_KEY ""
#endif

namespace orvo::update {

std::string_view release_public_key() { return ORVO_UPDATE_PUBLIC_KEY; }

}  // namespace orvo::update
