#pragma once
// What the browser and the settings use of the thumbnails: the tiles'
// record, asking for the tiles of rows, a row's tile, and the shared cache
// switch. The decoder, the jobs and the cache files are the module's own.

#include "thumbnail/load.h"
#include "thumbnail/state.h"
