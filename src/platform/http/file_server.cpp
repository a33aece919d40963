/*
 * Answers a request with a file, covering conditional requests, byte ranges and content types.
 * Ctx::serveFile checks the request path, opens the file or a directory's index.html, and hands
 * the descriptor to serveContent. That sets Last-Modified, lets checkPreconditions finish with 304
 * or 412 or pass on a Range header, and turns the range into parts for Transport::sendFile.
 * Headers set on the Ctx beforehand take part: an Etag is what the tag conditions compare with,
 * and a Content-Type replaces detection. Errors and redirects are buffered in the Ctx, while file
 * bytes go through the transport.
 */
#include "platform/http/file_server.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <optional>
#include <vector>

#include "platform/http/http_date.h"
#include "platform/http/mime.h"
#include "platform/unique_fd.h"

namespace corvanta::http {

namespace {

using std::chrono::system_clock;

// none means the header is absent or unusable, so the next condition decides; yes lets the request
// go on; no stops it with 304 or 412.
enum class Cond { none, yes, no };

// length is at least 1 for each range parseRange stores. The end in Content-Range is inclusive:
// start 0 and length 100 of 500 bytes gives "bytes 0-99/500".
struct ByteRange {
  int64_t start = 0, length = 0;
  std::string contentRange(int64_t size) const {
    return "bytes " + std::to_string(start) + "-" + std::to_string(start + length - 1) + "/" + std::to_string(size);
  }
};

// invalid is a malformed header; noOverlap is a readable one with no part inside the content. none
// also covers a missing header.
enum class RangeError { none, invalid, noOverlap };

constexpr size_t kMaxRanges = 64;

std::string_view trimSpace(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::optional<int64_t> parseInt(std::string_view s) {
  // from_chars takes a minus sign but no plus, so the plus is dropped here. Trailing text ("12x")
  // and values beyond int64_t give nullopt; callers reject negatives themselves.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// "bytes=0-99,200-" against a content of `size` bytes.
RangeError parseRange(std::string_view s, int64_t size, std::vector<ByteRange>& out) {
  if (s.empty()) return RangeError::none;
  constexpr std::string_view kPrefix = "bytes=";
  if (!s.starts_with(kPrefix)) return RangeError::invalid;
  s.remove_prefix(kPrefix.size());
  // Remembered rather than returned at once, because a later range in the list may still be
  // satisfiable.
  bool noOverlap = false;
  while (true) {
    auto comma = s.find(',');
    std::string_view ra = trimSpace(s.substr(0, comma));
    // Empty list items are skipped, so "bytes=0-1,,5-6" holds two ranges and "bytes=" holds none,
    // which ends in serving the whole file.
    if (!ra.empty()) {
      auto dash = ra.find('-');
      if (dash == std::string_view::npos) return RangeError::invalid;
      std::string_view startText = trimSpace(ra.substr(0, dash)), endText = trimSpace(ra.substr(dash + 1));
      ByteRange r;
      if (startText.empty()) {
        // "-N": the last N bytes.
        if (endText.empty() || endText.front() == '-') return RangeError::invalid;
        auto n = parseInt(endText);
        if (!n || *n < 0) return RangeError::invalid;
        if (*n == 0 || size == 0) {
          // The last zero bytes (or any of an empty file) cannot be satisfied.
          noOverlap = true;
        } else {
          // For a 200-byte file, "-50" gives start 150 and length 50, and "-500" is cut to the
          // whole 200 bytes.
          int64_t i = std::min(*n, size);
          r.start = size - i;
          r.length = size - r.start;
          out.push_back(r);
        }
      } else {
        auto start = parseInt(startText);
        if (!start || *start < 0) return RangeError::invalid;
        // A start at or past the end is unsatisfiable whatever follows the dash; the end text is
        // not parsed in this case.
        if (*start >= size) {
          noOverlap = true;
        } else {
          r.start = *start;
          if (endText.empty()) {
            r.length = size - r.start;
          } else {
            auto end = parseInt(endText);
            if (!end || r.start > *end) return RangeError::invalid;
            // On 200 bytes, "150-999" gets e = 199 and length 50. Clamping before the + 1 also
            // keeps the largest int64_t end from overflowing.
            int64_t e = std::min(*end, size - 1);
            r.length = e - r.start + 1;
          }
          out.push_back(r);
        }
      }
    }
    if (comma == std::string_view::npos) break;
    s.remove_prefix(comma + 1);
  }
  // On 200 bytes, "0-9,300-400" still yields its first range; "300-400" alone is noOverlap.
  if (noOverlap && out.empty()) return RangeError::noOverlap;
  return RangeError::none;
}

// An entity tag at the start of s ("x" or W/"x"); empty when there is none.
std::string_view scanETag(std::string_view s, std::string_view& remain) {
  // The returned tag, quotes and any W/ included, and remain are views into the caller's text,
  // which must outlive them. remain is set only when a tag is found.
  s = trimSpace(s);
  size_t start = s.starts_with("W/") ? 2 : 0;
  if (s.size() - start < 2 || s[start] != '"') return {};
  for (size_t i = start + 1; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // Any byte allowed inside a tag continues the scan. A space, control character or DEL ends it
    // without a result, as does a missing closing quote.
    if (c == 0x21 || (c >= 0x23 && c <= 0x7E) || c >= 0x80) continue;
    if (c == '"') {
      remain = s.substr(i + 1);
      return s.substr(0, i + 1);
    }
    return {};
  }
  return {};
}

// Requiring a leading quote means a weak tag never matches here, not even an identical one.
bool etagStrongMatch(std::string_view a, std::string_view b) { return a == b && !a.empty() && a.front() == '"'; }
bool etagWeakMatch(std::string_view a, std::string_view b) {
  if (a.starts_with("W/")) a.remove_prefix(2);
  if (b.starts_with("W/")) b.remove_prefix(2);
  return a == b;
}

std::string responseHeader(const Ctx& c, const std::string& name) {
  auto it = c.responseHeaders().find(name);
  return it == c.responseHeaders().end() ? std::string() : it->second;
}

// Walks an If-Match / If-None-Match list; `matches` decides one tag.
template <class Match>
Cond scanETagList(std::string_view list, Cond onStar, Cond onMatch, Cond otherwise, Match matches) {
  while (true) {
    // Commas and blanks between tags are skipped freely. A malformed tag ends the walk with
    // `otherwise`, and tags after it are not considered.
    list = trimSpace(list);
    if (list.empty()) break;
    if (list.front() == ',') {
      list.remove_prefix(1);
      continue;
    }
    if (list.front() == '*') return onStar;
    std::string_view remain;
    std::string_view tag = scanETag(list, remain);
    if (tag.empty()) break;
    if (matches(tag)) return onMatch;
    list = remain;
  }
  return otherwise;
}

// The epoch and anything earlier count as an unknown time: no Last-Modified is sent and date
// conditions are skipped.
bool isZeroTime(system_clock::time_point t) { return t <= system_clock::time_point{}; }

std::chrono::seconds unixSeconds(system_clock::time_point t) {
  return std::chrono::floor<std::chrono::seconds>(t.time_since_epoch());
}

// Modification times compare at whole seconds, the precision of HTTP dates.
Cond compareDate(const Ctx& c, const char* header, system_clock::time_point mod, Cond notAfter, Cond after) {
  // Without whole seconds, a file modified at 10.7 s would look newer than the 10 s its own
  // Last-Modified stated, and a client sending that date back would never get a 304.
  std::string v = c.header(header);
  if (v.empty() || isZeroTime(mod)) return Cond::none;
  auto t = parseHttpDate(v);
  if (!t) return Cond::none;
  return unixSeconds(mod) <= unixSeconds(*t) ? notAfter : after;
}

bool isGetOrHead(const Ctx& c) { return c.method() == "GET" || c.method() == "HEAD"; }

void writeNotModified(Ctx& c) {
  // The headers are copied first because resetResponse clears them. Those describing a body are
  // dropped, as is Last-Modified when an Etag already identifies the content.
  Headers kept = c.responseHeaders();
  bool hasETag = kept.count("Etag") > 0;
  kept.erase("Content-Type");
  kept.erase("Content-Length");
  kept.erase("Content-Encoding");
  if (hasETag) kept.erase("Last-Modified");
  c.resetResponse();
  for (auto& [k, v] : kept) c.addHeader(k, v);
  c.noBody(304);
}

// Follows the evaluation order of conditional requests; returns true when the answer is done
// and otherwise leaves in `range` the Range header still to honour.
bool checkPreconditions(Ctx& c, system_clock::time_point mod, std::string& range) {
  // Nothing here computes a tag. If none was set earlier this is empty, and neither comparison can
  // match a tag from the request, which always has its quotes.
  std::string etag = responseHeader(c, "Etag");
  Cond ch = Cond::none;
  if (std::string im = c.header("If-Match"); !im.empty())
    ch = scanETagList(im, Cond::yes, Cond::yes, Cond::no, [&](std::string_view t) { return etagStrongMatch(t, etag); });
  // The date is consulted only without an If-Match header, since scanETagList never returns none
  // here.
  if (ch == Cond::none) ch = compareDate(c, "If-Unmodified-Since", mod, Cond::yes, Cond::no);
  if (ch == Cond::no) {
    c.noBody(412);
    return true;
  }
  Cond inm = Cond::none;
  // The outcomes are reversed compared with If-Match: a matching tag or "*" gives no, because the
  // client already has this content.
  if (std::string v = c.header("If-None-Match"); !v.empty())
    inm = scanETagList(v, Cond::no, Cond::no, Cond::yes, [&](std::string_view t) { return etagWeakMatch(t, etag); });
  if (inm == Cond::no) {
    if (isGetOrHead(c))
      writeNotModified(c);
    else
      c.noBody(412);
    return true;
  }
  // If-Modified-Since counts only when If-None-Match is absent; the tag is the more exact test and
  // has already decided otherwise.
  if (inm == Cond::none && isGetOrHead(c) &&
      compareDate(c, "If-Modified-Since", mod, Cond::no, Cond::yes) == Cond::no) {
    writeNotModified(c);
    return true;
  }
  range = c.header("Range");
  if (!range.empty() && isGetOrHead(c)) {
    // If-Range ties the range to the version the client holds part of. If the tag or date differs,
    // the range is cleared and the whole file goes out, so pieces of two versions are not joined.
    // The date has to be equal, not merely later.
    std::string ir = c.header("If-Range");
    if (!ir.empty()) {
      std::string_view remain;
      std::string_view tag = scanETag(ir, remain);
      bool keep;
      if (!tag.empty()) {
        keep = etagStrongMatch(tag, etag);
      } else {
        auto t = parseHttpDate(ir);
        keep = !isZeroTime(mod) && t && unixSeconds(*t) == unixSeconds(mod);
      }
      if (!keep) range.clear();
    }
  }
  return false;
}

// Yields 60 hex digits from 30 bytes. The boundary separates the parts, so it must not turn up
// within the file's own bytes.
std::string randomBoundary() {
  unsigned char raw[30];
  if (getrandom(raw, sizeof raw, 0) != static_cast<ssize_t>(sizeof raw)) {
    for (auto& b : raw) b = static_cast<unsigned char>(std::rand());
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : raw) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

// Only a whole segment counts, with both slash kinds as separators: "/a/../b" is found, "/a..b" is
// not. Running i up to p.size() makes a final ".." without a slash count too.
bool containsDotDot(std::string_view p) {
  if (p.find("..") == std::string_view::npos) return false;
  size_t i = 0;
  while (i <= p.size()) {
    size_t j = p.find_first_of("/\\", i);
    if (j == std::string_view::npos) j = p.size();
    if (p.substr(i, j - i) == "..") return true;
    i = j + 1;
  }
  return false;
}

// Sends the relative location unchanged, where Ctx::redirect would make it absolute, and carries
// the query over as it was sent.
void localRedirect(Ctx& c, std::string location) {
  if (!c.rawQuery().empty()) location += "?" + c.rawQuery();
  c.setHeader("Location", std::move(location));
  c.noBody(301);
}

void openError(Ctx& c, int err) {
  // ENOTDIR arises when a path runs through a regular file, which to the client is just as
  // missing.
  if (err == ENOENT || err == ENOTDIR)
    fileError(c, 404, "404 page not found");
  else if (err == EACCES || err == EPERM)
    fileError(c, 403, "403 Forbidden");
  else
    fileError(c, 500, "500 Internal Server Error");
}

system_clock::time_point modificationTime(const struct stat& st) {
  return system_clock::time_point(std::chrono::duration_cast<system_clock::duration>(
      std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
}


}  // namespace

void fileError(Ctx& c, int status, std::string_view message) {
  c.setHeader("Content-Type", "text/plain; charset=utf-8");
  // Tells browsers not to guess another type for the plain text message.
  c.setHeader("X-Content-Type-Options", "nosniff");
  c.data(status, {}, std::string(message) + "\n");
}

void serveContent(Ctx& c, std::string_view name, int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    openError(c, errno);
    return;
  }
  // The descriptor is only used here; closing it stays with the caller.
  serveContent(c, name, fd, st.st_size, modificationTime(st));
}

void serveContent(Ctx& c, std::string_view name, int fd, int64_t size, system_clock::time_point modTime) {
  // Set before the preconditions run, because a 304 takes its headers from those already on the
  // response.
  if (!isZeroTime(modTime)) c.setHeader("Last-Modified", formatHttpDate(modTime));
  std::string rangeHeader;
  if (checkPreconditions(c, modTime, rangeHeader)) return;

  // Kept in a variable as well as in the header, since each part of a multipart answer repeats it.
  std::string ctype = responseHeader(c, "Content-Type");
  if (c.responseHeaders().find("Content-Type") == c.responseHeaders().end()) {
    ctype = std::string(contentTypeByExtension(name));
    if (ctype.empty()) {
      char buf[kSniffLength];
      // pread leaves the descriptor's file offset alone. A failed read is treated as empty
      // content.
      ssize_t n = ::pread(fd, buf, sizeof buf, 0);
      ctype = std::string(detectContentType(std::string_view(buf, n > 0 ? size_t(n) : 0)));
    }
    c.setHeader("Content-Type", ctype);
  }
  if (size < 0) {
    fileError(c, 500, "negative content size computed");
    return;
  }

  std::vector<ByteRange> ranges;
  switch (parseRange(rangeHeader, size, ranges)) {
    case RangeError::none:
      break;
    case RangeError::noOverlap:
      // Some clients send a Range with every request; an empty file is simply served whole.
      if (size == 0) {
        ranges.clear();
        break;
      }
      // The unsatisfied form carries the real size, so the client can ask again with a fitting
      // range.
      c.setHeader("Content-Range", "bytes */" + std::to_string(size));
      fileError(c, 416, "invalid range: failed to overlap");
      return;
    case RangeError::invalid:
      fileError(c, 416, "invalid range");
      return;
  }
  int64_t total = 0;
  // Overlaps add up: "0-99,0-99" on 100 bytes totals 200, exceeds the size and gets the whole file
  // with status 200.
  for (const auto& r : ranges) total += r.length;
  // More bytes than the file holds, or more pieces than any player asks for: a confused or
  // hostile client (each part costs a header); serve the whole file.
  if (total > size || ranges.size() > kMaxRanges) ranges.clear();

  int status = 200;
  int64_t sendSize = size;
  std::vector<Transport::FilePart> parts;
  std::string trailer;
  if (ranges.size() == 1) {
    status = 206;
    sendSize = ranges[0].length;
    c.setHeader("Content-Range", ranges[0].contentRange(size));
    parts.push_back({ranges[0].start, ranges[0].length, {}});
  } else if (ranges.size() > 1) {
    status = 206;
    std::string boundary = randomBoundary();
    sendSize = 0;
    for (size_t i = 0; i < ranges.size(); ++i) {
      // The line break before a boundary belongs to the delimiter, so the first part goes without
      // it. sendSize has to count part headers, ranges and trailer exactly, as it becomes the
      // Content-Length.
      std::string head = (i ? "\r\n--" : "--") + boundary + "\r\n" + "Content-Range: " + ranges[i].contentRange(size) +
                         "\r\nContent-Type: " + ctype + "\r\n\r\n";
      sendSize += int64_t(head.size()) + ranges[i].length;
      parts.push_back({ranges[i].start, ranges[i].length, std::move(head)});
    }
    trailer = "\r\n--" + boundary + "--\r\n";
    sendSize += int64_t(trailer.size());
    // Replaces the file's type only after the part headers have been built from ctype.
    c.setHeader("Content-Type", "multipart/byteranges; boundary=" + boundary);
  } else {
    parts.push_back({0, size, {}});
  }
  c.setHeader("Accept-Ranges", "bytes");
  // sendSize counts the file's bytes as stored; when a Content-Encoding was set, no length is
  // declared.
  if (responseHeader(c, "Content-Encoding").empty()) c.setHeader("Content-Length", std::to_string(sendSize));

  Transport* t = c.transport();
  if (!t) {
    fileError(c, 500, "500 Internal Server Error");
    return;
  }
  c.markHijacked(status);
  // HEAD passes the same status and headers as GET would, with the flag telling the transport to
  // leave out the body.
  t->sendFile(status, c.responseHeaders(), fd, parts, trailer, c.method() == "HEAD");
}

void Ctx::serveFile(const std::string& filePath) {
  // Tests the decoded request path, so an escaped ".." is caught as well; filePath itself is not
  // examined.
  if (containsDotDot(path_)) {
    fileError(*this, 400, "invalid URL path");
    return;
  }
  // Sends the client to the directory, so that the page has a single URL.
  if (path_.ends_with("/index.html")) {
    localRedirect(*this, "./");
    return;
  }
  UniqueFd file(::open(filePath.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) {
    openError(*this, errno);
    return;
  }
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) {
    openError(*this, errno);
    return;
  }
  std::string name = filePath;
  if (S_ISDIR(st.st_mode)) {
    // Without the final slash, relative links in the index page would resolve against the parent.
    // "/a/docs" is sent to "docs/", which the client reads as "/a/docs/".
    if (path_.empty() || !path_.ends_with('/')) {
      std::string base = path_.substr(path_.rfind('/') + 1);
      localRedirect(*this, base + "/");
      return;
    }
    // A directory is served by its index.html; listings are never produced.
    name = (filePath.ends_with('/') ? filePath : filePath + "/") + "index.html";
    file.reset(::open(name.c_str(), O_RDONLY | O_CLOEXEC));
    // This fstat overwrites st, so the size and time passed on below are those of index.html and
    // not of the directory.
    if (file.get() < 0 || ::fstat(file.get(), &st) != 0 || S_ISDIR(st.st_mode)) {
      fileError(*this, 404, "404 page not found");
      return;
    }
  }
  serveContent(*this, name, file.get(), st.st_size, modificationTime(st));
}

}  // namespace corvanta::http
