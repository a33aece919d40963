#pragma once
// Repositories of the records that only the schema knows (series, sites, STRM records):
// they hold the handle and offer no operations. Stateless; thread-safe.
#include "repository/repository_base.h"

namespace corvanta::repository {

class SeriesRepository : public RepositoryBase {
 public:
  using RepositoryBase::RepositoryBase;
};

class SiteRepository : public RepositoryBase {
 public:
  using RepositoryBase::RepositoryBase;
};

class STRMRepository : public RepositoryBase {
 public:
  using RepositoryBase::RepositoryBase;
};

}  // namespace corvanta::repository
