/*
 * Spares read routes from recomputing an answer while the database is unchanged. answerCached
 * reads the write generation, looks up the key and, on a miss, runs compute and stores its body
 * under the generation read at the start. The cache holds one generation at a time, and its map,
 * queue and byte count describe the same entries, so they must change together under the lock.
 */
#include "handler/answer_cache.h"

#include "database/db.h"
#include "platform/compress/gzip.h"
#include "platform/http/accept_encoding.h"

namespace corvanta::handler {

AnswerCache::Body AnswerCache::find(const std::string& key, uint64_t generation) const {
  std::lock_guard lk(mu_);
  if (generation != generation_) return nullptr;
  auto it = bodies_.find(key);
  // The shared pointer keeps the body alive for the caller even if the entry is evicted once the
  // lock is released.
  return it == bodies_.end() ? nullptr : it->second;
}

void AnswerCache::put(const std::string& key, uint64_t generation, Body body) {
  // An oversized body would push out every other entry and still exceed the bound.
  if (!body || body->size() > maxBytes_ || maxEntries_ == 0) return;
  std::lock_guard lk(mu_);
  if (generation < generation_) return;
  if (generation > generation_) {
    bodies_.clear();
    order_.clear();
    bytes_ = 0;
    generation_ = generation;
  }
  if (bodies_.contains(key)) return;  // computed twice at once; the first one stays
  // With a bound of 100 bytes, 90 in use and a body of 30, the oldest entries go until at most 70
  // remain.
  while (!order_.empty() && (bodies_.size() >= maxEntries_ || bytes_ + body->size() > maxBytes_)) {
    auto oldest = bodies_.find(order_.front());
    bytes_ -= oldest->second->size();
    bodies_.erase(oldest);
    order_.pop_front();
  }
  bytes_ += body->size();
  order_.push_back(key);
  bodies_.emplace(key, std::move(body));
}

namespace {
constexpr std::string_view kJSONType = "application/json; charset=utf-8";
// Below this a gzip form saves less than it costs to make and to inflate.
constexpr size_t kGzipFrom = 1024;
}  // namespace

AnswerCache::Body bodyOf(const json::Json& value) {
  CachedAnswer answer{json::dump(value), {}};
  if (answer.plain.size() >= kGzipFrom) answer.gzip = compress::gzip(answer.plain).value_or("");
  return std::make_shared<const CachedAnswer>(std::move(answer));
}

void sendAnswer(http::Ctx& c, const CachedAnswer& answer) {
  if (answer.gzip.empty()) return c.data(200, kJSONType, answer.plain);
  // Set before the choice, so that both forms tell HTTP caches that the answer depends on
  // Accept-Encoding.
  c.addHeader("Vary", "Accept-Encoding");
  if (!http::prefersGzip(c)) return c.data(200, kJSONType, answer.plain);
  c.setHeader("Content-Encoding", "gzip");
  c.data(200, kJSONType, answer.gzip);
}

void answerCached(http::Ctx& c, const database::Db& db, AnswerCache& cache, const std::string& key,
                  const ComputeAnswer& compute) {
  // Read before computing: a write committed meanwhile leaves a newer generation behind.
  const uint64_t generation = db.writeGeneration();
  auto body = cache.find(key, generation);
  if (!body) {
    body = compute();
    if (!body) return;
    cache.put(key, generation, body);
  }
  sendAnswer(c, *body);
}

}  // namespace corvanta::handler
