#pragma once
// Route closures of the operations area: database backups, duplicate detection, the library
// organizer, the file browser, the storage breakdown and the dashboard statistics. Plain
// convention answers; each closure holds only the container reference.
#include "platform/http/ctx.h"

namespace corvanta::service {
class Container;
}

namespace corvanta::handler {

http::HandlerFunc statsHandler(service::Container& svc);
http::HandlerFunc browseFilesHandler(service::Container& svc);
http::HandlerFunc storageHandler(service::Container& svc);
http::HandlerFunc detectDuplicatesHandler(service::Container& svc);
http::HandlerFunc unmarkDuplicatesHandler(service::Container& svc);
http::HandlerFunc listBackupsHandler(service::Container& svc);
http::HandlerFunc createBackupHandler(service::Container& svc);
http::HandlerFunc deleteBackupHandler(service::Container& svc);
http::HandlerFunc restoreBackupHandler(service::Container& svc);
http::HandlerFunc organizeMediaHandler(service::Container& svc);
http::HandlerFunc organizeLibraryHandler(service::Container& svc);

}  // namespace corvanta::handler
