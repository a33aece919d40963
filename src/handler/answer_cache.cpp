#include "handler/answer_cache.h"

namespace corvanta::handler {

AnswerCache::Body AnswerCache::find(const std::string& key, uint64_t generation) const {
  std::lock_guard lk(mu_);
  if (generation != generation_) return nullptr;
  auto it = bodies_.find(key);
  return it == bodies_.end() ? nullptr : it->second;
}

void AnswerCache::put(const std::string& key, uint64_t generation, Body body) {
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

}  // namespace corvanta::handler
