/*
 * Registers the favicon routes and a fallback that picks between an asset file, the index page and
 * a 404. Files are looked up on each request, so one added after start-up is found.
 */
#include "server/spa.h"

#include <sys/stat.h>

namespace corvanta::server {

namespace {
bool isRegularFile(const std::string& p) {
  struct stat st;
  // False for a missing path and for a directory; stat follows symbolic links.
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}
bool isGetOrHead(const http::Ctx& c) { return c.method() == "GET" || c.method() == "HEAD"; }
}  // namespace

void notFound(http::Ctx& c) { c.string(404, "404 page not found"); }

void serveSPA(http::Router& router, const std::string& webDir) {
  // The handlers capture these paths by copy because they run after serveSPA has returned.
  auto favicon = webDir + "/favicon.ico";
  auto serveFavicon = [favicon](http::Ctx& c) {
    if (!isRegularFile(favicon)) return notFound(c);
    c.serveFile(favicon);
  };
  router.handle("GET", "/favicon.ico", {serveFavicon});
  router.handle("HEAD", "/favicon.ico", {serveFavicon});

  // Asset names that are no file fall through to index.html, as unknown client routes do.
  auto index = webDir + "/index.html";
  auto assets = webDir + "/assets";
  router.noRoute({[index, assets](http::Ctx& c) {
    const std::string& p = c.path();
    // Keeps unknown API paths from being answered with the HTML page.
    if (p.rfind("/api/", 0) == 0) return notFound(c);
    if (isGetOrHead(c) && p.rfind("/assets/", 0) == 0) {
      // Dropping 7 characters keeps the slash: "/assets/app.js" becomes "/app.js", appended to the
      // assets directory.
      auto file = assets + p.substr(7);
      if (p.find("/../") == std::string::npos && isRegularFile(file)) return c.serveFile(file);
    }
    if (!isRegularFile(index)) return notFound(c);
    c.serveFile(index);
  }});
}

}  // namespace corvanta::server
