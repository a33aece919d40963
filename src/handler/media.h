#pragma once
// Route functions of the library area: libraries, media records, the recycle bin, STRM
// addresses, season grouping, scans and re-probes. Each takes the services it uses and the
// request, and answers in the plain convention (the bare record, 204, or {"error": text}).
// The catalogue reads also take the database (for its write generation) and their route's
// thread-safe cache of answers (handler/answer_cache.h), so all may run on any worker thread.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/http/ctx.h"

namespace corvanta::database {
class Db;
}
namespace corvanta::service {
class AuditService;
class MediaService;
class Prober;
class ScannerService;
class WatcherService;
}  // namespace corvanta::service

namespace corvanta::handler {

class AnswerCache;

void listLibrariesHandler(const service::MediaService& media, http::Ctx& c);
void createLibraryHandler(const service::MediaService& media, service::WatcherService& watcher,
                          const service::AuditService& audit, http::Ctx& c);
void deleteLibraryHandler(const service::MediaService& media, service::WatcherService& watcher,
                          const service::AuditService& audit, http::Ctx& c);
void scanLibraryHandler(service::ScannerService& scan, http::Ctx& c);
void listMediaHandler(const service::MediaService& media, const database::Db& db, AnswerCache& cache, http::Ctx& c);
void listSeasonsHandler(const service::MediaService& media, const database::Db& db, AnswerCache& cache, http::Ctx& c);
void getMediaHandler(const service::MediaService& media, const database::Db& db, AnswerCache& cache, http::Ctx& c);
void searchMediaHandler(const service::MediaService& media, const database::Db& db, AnswerCache& cache, http::Ctx& c);
void reprobeHandler(const service::MediaService& media, const service::Prober& mediaProber, http::Ctx& c);
void deleteMediaHandler(const service::MediaService& media, http::Ctx& c);
void restoreMediaHandler(const service::MediaService& media, http::Ctx& c);
void purgeMediaHandler(const service::MediaService& media, http::Ctx& c);
void setSTRMHandler(service::MediaService& media, http::Ctx& c);
void clearSTRMHandler(const service::MediaService& media, http::Ctx& c);
void importSTRMHandler(const service::MediaService& media, http::Ctx& c);
void listRecycleHandler(const service::MediaService& media, http::Ctx& c);

// Each catalogue read route keeps its own answers, in a cache of its own.
std::shared_ptr<AnswerCache> newAnswerCache();

// A query number as the routes read it: optional sign and decimal digits; anything else is 0,
// a value beyond the 64-bit range is that range's end.
int64_t queryNumber(const std::string& text);

}  // namespace corvanta::handler
