#include "service/container.h"

namespace corvanta::service {

Container::Container(const config::Config& cfg, log::Logger& log, repository::Container& repo)
    : Cfg(cfg), Log(log), Repo(repo), stopCtx_(Context::withCancel(Context::background())) {}

Container::~Container() = default;

std::unique_ptr<Container> Container::New(const config::Config& cfg, log::Logger& log, repository::Container& repo) {
  return std::unique_ptr<Container>(new Container(cfg, log, repo));
}

void Container::Boot() {}

void Container::Close() { stopCtx_.cancel(); }

}  // namespace corvanta::service
