#pragma once
// Once the database handle has been retired (a backup was put in place of the live file),
// every request that would reach the database answers 503 {"error": "database restored —
// restart the server to apply"} until the process is restarted, instead of each route failing
// in its own way. A request already running when the handle was retired and failing with a
// server error gets the same answer. The open shell endpoints and the web front end's files
// never touch the database and keep answering. Stateless; thread-safe.
#include <memory>

#include "platform/http/ctx.h"

namespace corvanta::database {
class Db;
}

namespace corvanta::middleware {

inline constexpr const char* kDatabaseRestoredText = "database restored — restart the server to apply";

http::HandlerFunc DatabaseGate(std::shared_ptr<database::Db> db);

}  // namespace corvanta::middleware
