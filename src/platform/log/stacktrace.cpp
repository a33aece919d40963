/*
 * Captures the calling thread's return addresses, has the C library turn them into text, and
 * rewrites each one as a readable line.
 */
#include "platform/log/stacktrace.h"

#include <cxxabi.h>
#include <execinfo.h>

#include <cstdlib>
#include <string_view>

namespace corvanta::log {
namespace {

constexpr int kMaxFrames = 48;

// backtrace_symbols gives "module(mangled+0x1f) [0xaddr]"; turn it into
// "demangled at module+0x1f", keeping the raw text when it has another shape.
void appendFrame(std::string& out, std::string_view raw) {
  size_t open = raw.find('(');
  size_t close = raw.find(')', open == std::string_view::npos ? 0 : open);
  if (open == std::string_view::npos || close == std::string_view::npos) {
    out.append(raw);
    return;
  }
  std::string_view module = raw.substr(0, open);
  // For "/opt/app/server(_Z3foov+0x1f)" this is "_Z3foov+0x1f", which ends up as "foo() at
  // server+0x1f".
  std::string_view inside = raw.substr(open + 1, close - open - 1);
  size_t plus = inside.find('+');
  std::string symbol(inside.substr(0, plus));
  std::string_view offset = plus == std::string_view::npos ? std::string_view() : inside.substr(plus);
  // A frame without a symbol name, such as "server(+0x1f)", still keeps its module and offset.
  if (symbol.empty()) {
    out += "?";
  } else {
    int status = -1;
    char* demangled = abi::__cxa_demangle(symbol.c_str(), nullptr, nullptr, &status);
    // A plain C name such as main does not demangle and is written unchanged.
    out += status == 0 && demangled ? demangled : symbol.c_str();
    std::free(demangled);
  }
  out += " at ";
  size_t slash = module.rfind('/');
  out.append(slash == std::string_view::npos ? module : module.substr(slash + 1));
  out.append(offset);
}

}  // namespace

std::string currentStack(int skip) {
  void* frames[kMaxFrames];
  int n = backtrace(frames, kMaxFrames);
  char** symbols = backtrace_symbols(frames, n);
  if (!symbols) return "";
  std::string out;
  for (int i = skip + 1; i < n; ++i) {  // +1: this function's own frame
    if (!out.empty()) out += '\n';
    appendFrame(out, symbols[i]);
  }
  // The array and its strings are one allocation, so a single free suffices, and only after the
  // last frame is formatted.
  std::free(symbols);
  return out;
}

}  // namespace corvanta::log
