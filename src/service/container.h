#pragma once
// The service container: builds every service, wires it to its collaborators, starts the
// background work (Boot) and stops it (Close). Fields are set once in New and only read
// afterwards, so every worker may read them without locking.
#include <memory>

#include "platform/context.h"

namespace corvanta::config { struct Config; }
namespace corvanta::log { class Logger; }
namespace corvanta::repository { class Container; }

namespace corvanta::service {

class Container {
 public:
  static std::unique_ptr<Container> New(const config::Config& cfg, log::Logger& log, repository::Container& repo);
  ~Container();

  void Boot();
  void Close();

  const config::Config& Cfg;
  log::Logger& Log;
  repository::Container& Repo;

 private:
  Container(const config::Config& cfg, log::Logger& log, repository::Container& repo);
  Context stopCtx_;
};

}  // namespace corvanta::service
