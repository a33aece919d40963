#pragma once
// Series: a show grouping episodes; the table exists for the schema's sake. Plain data.
#include <string>

#include "model/base.h"
#include "model/entity.h"

namespace corvanta::model {

struct Series : Base {
  std::string LibraryID;
  std::string Title;
  std::string PosterURL;
  std::string BackdropURL;
  std::string Overview;
  float Rating = 0;
  int Year = 0;
  int TMDbID = 0;
  int BangumiID = 0;
};

template <>
const Entity<Series>& describe<Series>();

}  // namespace corvanta::model
