/*
 * Checks the database handle both before and after the later handlers run, and replaces their
 * answer when the handle has been retired.
 */
#include "middleware/database_gate.h"

#include <nlohmann/json.hpp>

#include "database/db.h"

namespace corvanta::middleware {

namespace {

// The slash in the prefix matters: "/emby/x" is covered, "/embyx" is not.
bool usesDatabase(const std::string& path) {
  if (path == "/api/health" || path == "/api/version") return false;
  return path.starts_with("/api/") || path == "/emby" || path.starts_with("/emby/");
}

void answerRestored(http::Ctx& c) { c.abortWithJSON(503, json::Json{{"error", kDatabaseRestoredText}}); }

}  // namespace

http::HandlerFunc DatabaseGate(std::shared_ptr<database::Db> db) {
  return [db = std::move(db)](http::Ctx& c) {
    if (!usesDatabase(c.path())) return c.next();
    if (db->retired()) return answerRestored(c);
    c.next();
    // Covers a handle retired while the handler ran; answers below 500 and hijacked connections
    // are left as they are.
    if (c.status() >= 500 && !c.hijacked() && db->retired()) {
      c.resetResponse();
      answerRestored(c);
    }
  };
}

}  // namespace corvanta::middleware
