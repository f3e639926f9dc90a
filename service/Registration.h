// Registers every source, process and producer class of the service under its type GUID; called
// once at program start, before any worker thread runs.
#pragma once

namespace varnor {

void RegisterWorkerTypes();

}  // namespace varnor
