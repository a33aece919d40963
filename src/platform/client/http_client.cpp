/*
 * Runs blocking HTTP exchanges on libcurl. Do() sets up a fresh easy handle for each request,
 * drives it on its own multi handle, and lets the Exchange callbacks collect headers and body
 * until the transfer ends, fails or is cancelled. What outlasts a call lives in the client's
 * Shared object, to which the handles are attached. Failures come back as errors prefixed with the
 * method and target, while an HTTP status such as 404 is an ordinary response.
 */
#include "platform/client/http_client.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <array>
#include <mutex>
#include <strings.h>

#include "platform/client/url.h"

namespace corvanta::client {
namespace {

// curl_global_init must come before other curl use; call_once makes clients built at the same time
// on several threads wait for one initialisation.
void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool hasHeader(const std::vector<Header>& headers, std::string_view name) {
  for (const auto& h : headers)
    if (h.name.size() == name.size() && strncasecmp(h.name.data(), name.data(), name.size()) == 0) return true;
  return false;
}

// State of one exchange, reached from curl's callbacks.
struct Exchange {
  const Request* req;
  Response resp;
  bool tooLarge = false;
  bool aborted = false;

  // curl calls this once per header line. "Content-Type: text/html\r\n" loses its line end, splits
  // at the first colon and is stored as "Content-Type" and "text/html"; the blank line that ends
  // the headers has no colon and is skipped.
  static size_t onHeader(char* data, size_t size, size_t n, void* self) {
    auto* x = static_cast<Exchange*>(self);
    std::string_view line(data, size * n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
      x->resp.headers.clear();  // a new answer (after 100 Continue or a proxy's)
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
      auto value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      x->resp.headers.push_back({std::string(line.substr(0, colon)), std::string(value)});
    }
    // Any other count would make curl fail the transfer.
    return size * n;
  }

  static size_t onData(char* data, size_t size, size_t n, void* self) {
    auto* x = static_cast<Exchange*>(self);
    std::string_view chunk(data, size * n);
    // With onBody set, chunks go straight to the caller and resp.body stays empty. Returning 0 for
    // a chunk makes curl stop with a write error; the aborted flag lets Do() tell the reason.
    if (x->req->onBody) {
      if (!x->req->onBody(chunk)) {
        x->aborted = true;
        return 0;
      }
      return chunk.size();
    }
    // Tested before appending, so the kept body never passes the limit: with a limit of 10 and 8
    // bytes held, a chunk of 3 gives 11 and stops the transfer. A limit of 0 means none.
    if (x->req->maxBodyBytes && x->resp.body.size() + chunk.size() > x->req->maxBodyBytes) {
      x->tooLarge = true;
      return 0;
    }
    x->resp.body.append(chunk);
    return chunk.size();
  }
};

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct MultiDeleter {
  void operator()(CURLM* h) const { curl_multi_cleanup(h); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct MimeDeleter {
  void operator()(curl_mime* m) const { curl_mime_free(m); }
};

}  // namespace

// The share handle keeps the cookie jar, DNS answers and open connections between calls.
struct HttpClient::Shared {
  CURLSH* share = nullptr;
  // One mutex for each kind of shared data. The requested access mode is ignored, so readers
  // exclude one another too.
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  explicit Shared(bool cookies) {
    share = curl_share_init();
    // The unary plus turns the lambda into a plain function pointer, which is needed because
    // curl_share_setopt takes variadic arguments.
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, +[](CURL*, curl_lock_data d, curl_lock_access, void* self) {
      static_cast<Shared*>(self)->locks[d].lock();
    });
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, +[](CURL*, curl_lock_data d, void* self) {
      static_cast<Shared*>(self)->locks[d].unlock();
    });
    // The lock callbacks find the mutexes through this pointer, so the object must stay at one
    // address for as long as the share is in use.
    curl_share_setopt(share, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    if (cookies) curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
  }
  // curl refuses to free a share that still has handles attached, so calls on the client must have
  // returned before it is destroyed.
  ~Shared() { curl_share_cleanup(share); }
};

// Names compare without regard to case. Of repeated headers the first received wins, and a missing
// one gives an empty string.
std::string Response::header(std::string_view name) const {
  for (const auto& h : headers)
    if (h.name.size() == name.size() && strncasecmp(h.name.data(), name.data(), name.size()) == 0) return h.value;
  return "";
}

HttpClient::HttpClient(ClientOptions opts) : opts_(std::move(opts)) {
  // Must run before Shared is built, since its constructor already calls into curl.
  globalInit();
  shared_ = std::make_unique<Shared>(opts_.cookies);
}

// Defined here because destroying Shared needs its full definition.
HttpClient::~HttpClient() = default;

// The jar belongs to the share, so a temporary handle attached to it is enough to empty it.
void HttpClient::clearCookies() const {
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  curl_easy_setopt(easy.get(), CURLOPT_SHARE, shared_->share);
  curl_easy_setopt(easy.get(), CURLOPT_COOKIELIST, "ALL");
}

std::vector<Cookie> HttpClient::cookies() const {
  std::vector<Cookie> out;
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  curl_easy_setopt(easy.get(), CURLOPT_SHARE, shared_->share);
  curl_slist* list = nullptr;
  if (curl_easy_getinfo(easy.get(), CURLINFO_COOKIELIST, &list) != CURLE_OK) return out;
  // curl hands the list over to the caller, who has to free it.
  std::unique_ptr<curl_slist, SlistDeleter> owned(list);
  // Netscape lines: domain, subdomains flag, path, secure, expiry, name, value (tab-separated).
  for (curl_slist* l = list; l; l = l->next) {
    std::vector<std::string> cols;
    std::string_view line(l->data);
    // Splits at tabs and keeps empty columns, so a cookie with an empty value still yields seven.
    for (size_t start = 0;;) {
      size_t tab = line.find('\t', start);
      cols.emplace_back(line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
      if (tab == std::string_view::npos) break;
      start = tab + 1;
    }
    if (cols.size() < 7) continue;
    std::string domain = cols[0];
    // curl marks HttpOnly cookies with this ten-character prefix on the domain.
    if (domain.starts_with("#HttpOnly_")) domain.erase(0, 10);
    out.push_back({domain, cols[2], cols[5], cols[6], cols[1] == "TRUE"});
  }
  return out;
}

Result<Response> HttpClient::Do(const Context& ctx, const Request& req) const {
  const std::string prefix =
      fmt::format("{} {}", req.method, req.errorTarget.empty() ? withoutQuery(req.url) : req.errorTarget);
  if (ctx.cancelled()) return fail(wrap(prefix, ErrCanceled));

  // The request's own timeout wins over the client's, and a nearer context deadline shortens
  // either: 30 s with 5 s left becomes 5 s.
  auto timeout = req.timeout.count() > 0 ? req.timeout : opts_.timeout;
  if (auto deadline = ctx.deadline()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Context::Clock::now());
    // The cast cuts fractions, so 0.4 ms left counts as 0. That must end here, because curl takes
    // a timeout of 0 as no limit.
    if (left <= std::chrono::milliseconds(0)) return fail(wrap(prefix, ErrTimeout));
    if (timeout.count() <= 0 || left < timeout) {
      timeout = left;
    }
  }

  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  if (!easy || !multi) return fail(prefix + ": cannot create a transfer");
  CURL* h = easy.get();

  Exchange x{&req, {}};
  curl_easy_setopt(h, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_SHARE, shared_->share);
  // Other schemes, such as file, are refused by curl.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects are not followed; the caller receives the 3xx response with its Location header.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  if (timeout.count() > 0) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  if (opts_.cookies) curl_easy_setopt(h, CURLOPT_COOKIEFILE, "");
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Exchange::onHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &x);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Exchange::onData);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &x);

  curl_slist* list = nullptr;
  for (const auto& hd : req.headers) list = curl_slist_append(list, fmt::format("{}: {}", hd.name, hd.value).c_str());
  // Send only what the caller asked for: no default Accept, Expect or form Content-Type.
  if (!hasHeader(req.headers, "Accept")) list = curl_slist_append(list, "Accept:");
  list = curl_slist_append(list, "Expect:");
  if (!hasHeader(req.headers, "User-Agent") && !opts_.userAgent.empty())
    list = curl_slist_append(list, ("User-Agent: " + opts_.userAgent).c_str());

  std::unique_ptr<curl_mime, MimeDeleter> mime;
  if (!req.multipart.empty()) {
    // Declared after the easy handle, so the form is freed before the handle it was made for.
    mime.reset(curl_mime_init(h));
    for (const auto& p : req.multipart) {
      curl_mimepart* part = curl_mime_addpart(mime.get());
      curl_mime_name(part, p.name.c_str());
      curl_mime_data(part, p.value.data(), p.value.size());
      if (!p.fileName.empty()) curl_mime_filename(part, p.fileName.c_str());
      if (!p.contentType.empty()) curl_mime_type(part, p.contentType.c_str());
    }
    curl_easy_setopt(h, CURLOPT_MIMEPOST, mime.get());
    if (req.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  } else if (req.method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (req.method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else {
    if (!req.body.empty() || req.method == "POST" || req.method == "PUT" || req.method == "PATCH") {
      // The explicit size lets a body contain zero bytes. curl does not copy the data, so req.body
      // must stay unchanged until the transfer ends.
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, req.body.data());
      if (!hasHeader(req.headers, "Content-Type")) list = curl_slist_append(list, "Content-Type:");
    }
    // Replaces just the verb: a PUT is sent like a POST under another name, and a DELETE without a
    // body like a GET.
    if (req.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  }
  std::unique_ptr<curl_slist, SlistDeleter> headerList(list);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);

  // Run on a private multi handle so a cancellation wakes the wait at once.
  curl_multi_add_handle(multi.get(), h);
  CURLcode result = CURLE_OK;
  {
    // curl_multi_wakeup may be called from another thread. The hook lives in this inner block, so
    // it is gone before the multi handle is destroyed.
    CancelHook wake(ctx, [m = multi.get()] { curl_multi_wakeup(m); });
    int running = 1;
    while (running) {
      if (curl_multi_perform(multi.get(), &running) != CURLM_OK) break;
      if (!running) break;
      if (ctx.cancelled()) break;
      // Waits for network activity, a wake-up or at most one second, after which the loop looks at
      // the context again.
      curl_multi_poll(multi.get(), nullptr, 0, 1000, nullptr);
    }
    int queued = 0;
    // Stands when the loop ends without a completion message, so an unfinished transfer is not
    // taken for a success.
    result = CURLE_ABORTED_BY_CALLBACK;
    while (CURLMsg* msg = curl_multi_info_read(multi.get(), &queued))
      if (msg->msg == CURLMSG_DONE) result = msg->data.result;
  }
  curl_multi_remove_handle(multi.get(), h);

  // Checked first, so a cancelled context decides the error even if the transfer also failed or
  // had just finished. An expired deadline is reported as a timeout, other reasons as a
  // cancellation.
  if (ctx.cancelled()) {
    if (ctx.deadline() && ctx.reason() == "context deadline exceeded") return fail(wrap(prefix, ErrTimeout));
    return fail(wrap(prefix, ErrCanceled));
  }
  // These flags come before curl's own result, which would show both cases as a mere write error.
  if (x.tooLarge) return fail(wrap(prefix, ErrBodyTooLarge));
  if (x.aborted) return fail(wrap(prefix, ErrAborted));
  if (result == CURLE_OPERATION_TIMEDOUT) return fail(wrap(prefix, ErrTimeout));
  if (result != CURLE_OK) return fail(fmt::format("{}: {}", prefix, curl_easy_strerror(result)));
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &x.resp.status);
  return std::move(x.resp);
}

}  // namespace corvanta::client
