#pragma once
// Serialises the status line and header block of an answer into a reusable buffer. Header
// values lose CR/LF (turned into spaces) and names that are no HTTP token are skipped, so a
// handler can never split a response. Date is added unless the handler set one.
// Pure function over its arguments; thread-safe.
#include <string>

#include "platform/http/ctx.h"

namespace corvanta::http {

struct HeadOptions {
  bool close = false;            // the connection ends after this answer: "Connection: close"
  bool keepAliveHeader = false;  // an HTTP/1.0 client asked to keep the connection
  bool ownFraming = false;       // the caller writes Content-Length / Transfer-Encoding itself
};

// Appends the status line and headers; the caller adds its own lines and the final "\r\n".
void appendResponseHead(std::string& out, int status, const Headers& headers, const HeadOptions& opts);

// True when a header of `headers` named Connection carries the "close" token.
bool asksToClose(const Headers& headers);

}  // namespace corvanta::http
