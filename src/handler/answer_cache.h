#pragma once
// AnswerCache: answer bodies of read routes, each kept with the database's write generation
// (Db::writeGeneration) it was computed at and served only while no write has been committed
// since. A catalogue page, search or season list asked again then costs a look-up instead of
// its queries and its JSON. Bounded by entry count and total bytes; the oldest entry goes
// first, and every entry goes once the generation moves on. Thread-safe.
//
// An answer is kept with its gzip form (empty for small bodies, where it would not pay), made
// once when it is computed; both count towards the byte bound.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/http/ctx.h"
#include "platform/json/json.h"

namespace corvanta::database {
class Db;
}

namespace corvanta::handler {

struct CachedAnswer {
  std::string plain;
  std::string gzip;  // the same bytes gzip-compressed; empty when not worth it
  size_t size() const { return plain.size() + gzip.size(); }
};

class AnswerCache {
 public:
  using Body = std::shared_ptr<const CachedAnswer>;

  AnswerCache(size_t maxEntries, size_t maxBytes) : maxEntries_(maxEntries), maxBytes_(maxBytes) {}

  // The body stored for key at exactly this generation; null otherwise.
  Body find(const std::string& key, uint64_t generation) const;
  // Keeps body for key; a generation older than the newest one stored is not kept (its answer
  // may already be out of date), nor is a body larger than the byte bound.
  void put(const std::string& key, uint64_t generation, Body body);

 private:
  const size_t maxEntries_, maxBytes_;
  mutable std::mutex mu_;
  uint64_t generation_ = 0;  // guarded by mu_, as are the three below
  std::unordered_map<std::string, Body> bodies_;
  std::deque<std::string> order_;  // keys of bodies_, oldest first
  size_t bytes_ = 0;
};

// The JSON text of value, with its gzip form when it is large enough for that to pay.
AnswerCache::Body bodyOf(const json::Json& value);

// Answers 200 with answer: the gzip form to a client that prefers it, the plain bytes otherwise.
void sendAnswer(http::Ctx& c, const CachedAnswer& answer);

// Answers 200 with the body kept under key while the database has not changed since, or with
// the one compute makes, kept for the next request. compute answers its failures itself and
// returns null. Keys must tell apart every two requests whose answers differ.
using ComputeAnswer = std::function<AnswerCache::Body()>;
void answerCached(http::Ctx& c, const database::Db& db, AnswerCache& cache, const std::string& key,
                  const ComputeAnswer& compute);

}  // namespace corvanta::handler
