#pragma once
// Site and STRMRecord: tables kept in the schema for the front end's sake; no operation of
// the server reads or writes them. Plain data.
#include <cstdint>
#include <string>

#include "model/base.h"
#include "model/entity.h"

namespace corvanta::model {

struct Site : Base {
  std::string Name;
  std::string Type;
  std::string URL;
  std::string AuthType;
  std::string Cookie;
  std::string APIKey;
  std::string AuthHeader;
  bool Enabled = false;
  bool IsDefault = false;
  std::string Extra;
  std::string LastError;
  Time LastCheckAt;  // optional
};

struct STRMRecord : Base {
  std::string Title;
  std::string URL;
  std::string FilePath;
  std::string Protocol;
  int64_t FileSize = 0;
  std::string MediaID;
  std::string MediaType;
  int SeasonNum = 0;
  int EpisodeNum = 0;
};

template <>
const Entity<Site>& describe<Site>();
template <>
const Entity<STRMRecord>& describe<STRMRecord>();

}  // namespace corvanta::model
