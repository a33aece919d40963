#pragma once
// The API fixture with three callers (alice and bob, plain users, and root, an administrator)
// and helpers to store media records straight in the repository and move them to the
// recycle bin, for the history, favourite, playlist and subtitle route tests.
#include <string>

#include "api/api_fixture.h"
#include "model/media.h"
#include "platform/time.h"

namespace corvanta::apitest {

class PlaybackApiTest : public ApiTest {
 protected:
  void SetUp() override;

  // A live record; `createdSec` orders records by age (larger is newer).
  model::Media addMedia(const std::string& title, const std::string& path = {}, int createdSec = 0);
  // Moves the record to the recycle bin.
  void trash(const model::Media& m);
  // A JSON body of one key.
  static std::string mediaBody(const std::string& mediaID);

  model::User alice_, bob_, root_;
  std::string alice_tok_, bob_tok_, root_tok_;
};

}  // namespace corvanta::apitest
