#pragma once
// The fixture of the /emby tests: the playback callers, libraries and records with their
// fields filled in place, sign-in by name as an Emby client, and a GET carrying the device
// token in any of the forms the clients use.
#include <functional>
#include <string>

#include "api/playback_fixture.h"
#include "repository/container.h"

namespace corvanta::apitest {

inline constexpr const char* kEmbyClientHeader =
    R"(MediaBrowser Client="Emby Web", Device="Firefox", DeviceId="dev-42", Version="4.8.0")";

class EmbyApiTest : public PlaybackApiTest {
 protected:
  model::Library addLibrary(const std::string& name, const std::string& type) {
    model::Library l;
    l.Name = name;
    l.Path = "/lib/" + name;
    l.Type = type;
    EXPECT_TRUE(repo_->Library.Create(Context::background(), l));
    return l;
  }
  // A record at /lib/<title>.mkv unless fill says otherwise; createdSec orders by age.
  model::Media addItem(const std::string& title, const std::string& libraryID, int createdSec,
                       const std::function<void(model::Media&)>& fill = {}) {
    model::Media m;
    m.Title = title;
    m.LibraryID = libraryID;
    m.Path = "/lib/" + title + ".mkv";
    m.CreatedAt = Time::fromUnixNanos((1'700'000'000LL + createdSec) * 1'000'000'000LL);
    if (fill) fill(m);
    EXPECT_TRUE(repo_->Media.Upsert(Context::background(), m));
    return m;
  }
  Answer signIn(const std::string& username, const std::string& password, http::Headers extra = {}) {
    Json body = {{"Username", username}, {"Pw", password}};
    extra.emplace("Authorization", kEmbyClientHeader);
    extra.emplace("Content-Type", "application/json");
    return call("POST", "/emby/Users/AuthenticateByName", json::dump(body), "", std::move(extra));
  }
  std::string deviceToken(const std::string& username = "bob") {
    auto a = signIn(username, kPassword);
    EXPECT_EQ(a.status, 200) << a.body;
    return a.json()["AccessToken"];
  }
  // A request carrying the device token in one of the client forms.
  Answer callWith(const std::string& method, const std::string& form, const std::string& path,
                  const std::string& token, const std::string& body = {}) {
    if (form == "api_key" || form == "ApiKey" || form == "API_KEY")
      return call(method, path + (path.find('?') == std::string::npos ? "?" : "&") + form + "=" + token, body);
    if (form == "Authorization" || form == "X-Emby-Authorization") {
      std::string value = kEmbyClientHeader;
      value += ", Token=\"" + token + "\"";
      return call(method, path, body, "", {{form, value}});
    }
    return call(method, path, body, "", {{form, token}});
  }
  Answer getWith(const std::string& form, const std::string& path, const std::string& token) {
    return callWith("GET", form, path, token);
  }
};

}  // namespace corvanta::apitest
