#pragma once
// A migrated database on a temporary file with its repository container, plus the few rows
// the watcher and scheduler tests need (libraries, soft-deleted media).
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "database_test_support.h"
#include "model/library.h"
#include "model/media.h"
#include "ops_fixtures.h"
#include "repository/container.h"
#include "repository/record_store.h"
#include "support/temp_dir.h"

namespace corvanta::opstest {

struct DbFixture {
  testing::TempDir dir;
  std::shared_ptr<database::Db> db = testing::openSchema(dir);
  repository::Container repo{db};

  // A library over path; the insert leaves a false `enabled` to its default, so a disabled
  // library is switched off afterwards.
  std::string addLibrary(const std::string& path, bool enabled = true) {
    model::Library lib;
    lib.Name = "lib";
    lib.Path = path;
    lib.Type = "movie";
    auto st = repo.Library.Create(Context::background(), lib);
    EXPECT_TRUE(st.has_value()) << (st ? "" : st.error().message());
    if (!enabled) {
      auto n = repository::updateColumns<model::Library>(*db, Context::background(), {"`id` = ?", {lib.ID}},
                                                         {{"enabled", false}});
      EXPECT_TRUE(n.has_value() && *n == 1);
    }
    return lib.ID;
  }

  // A media row at path; deletedAt zero keeps it live.
  std::string addMedia(const std::string& path, Time deletedAt = {}) {
    model::Media m;
    m.LibraryID = "lib";
    m.Title = path;
    m.Path = path;
    auto st = repo.Media.Upsert(Context::background(), m);
    EXPECT_TRUE(st.has_value()) << (st ? "" : st.error().message());
    if (!deletedAt.isZero()) {
      auto n = repository::updateColumns<model::Media>(*db, Context::background(), {"`id` = ?", {m.ID}},
                                                       {{"deleted_at", deletedAt}});
      EXPECT_TRUE(n.has_value() && *n == 1);
    }
    return m.ID;
  }

  // Rows with that id, live or soft-deleted.
  int64_t mediaRows(const std::string& id) {
    auto n = repository::countWhere<model::Media>(*db, Context::background(), {"`id` = ?", {id}, true});
    EXPECT_TRUE(n.has_value());
    return n ? *n : -1;
  }
};

}  // namespace corvanta::opstest
