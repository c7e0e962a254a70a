#pragma once

#include <thread>

#include "collection/loader_state.h"
#include "collection/thumb_loader.h"

namespace vistrel {

// Starts one loading thread of the kind. It takes its jobs under the loader's lock (crop requests,
// side work and the items in the order of loading, each in a decode slot), runs them outside it
// and hands the results over, until the loader stops. Not joinable when it could not start.
std::thread startLoaderThread(LoaderState& loader, ThreadKind kind, const LoaderOptions& options);

}  // namespace vistrel
