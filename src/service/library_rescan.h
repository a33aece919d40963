#pragma once
// How the folder watcher and the scheduler start a library scan without depending on the
// scanner's own types: the service container binds this to ScannerService::ScanLibrary,
// keeping only its error (a library ID that no live library has is no error). The function
// runs the whole scan on the calling thread and must be callable from any thread.
#include <functional>
#include <string>

#include "platform/context.h"
#include "platform/error.h"

namespace corvanta::service {

using LibraryRescan = std::function<Status(const Context& ctx, const std::string& libraryID)>;

}  // namespace corvanta::service
