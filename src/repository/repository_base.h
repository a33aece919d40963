#pragma once
// What every repository holds: the shared database handle, nothing else. Repositories are
// stateless query objects, safe to use from any number of threads at once.
#include <memory>
#include <utility>

#include "database/db.h"

namespace corvanta::repository {

class RepositoryBase {
 public:
  explicit RepositoryBase(std::shared_ptr<database::Db> db) : db_(std::move(db)) {}

 protected:
  database::Db& db() const { return *db_; }

 private:
  std::shared_ptr<database::Db> db_;
};

}  // namespace corvanta::repository
