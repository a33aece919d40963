#include "platform/log/encode.h"

namespace corvanta::log {

void encodeJson(const Entry& e, std::string& out) {
  out += "{\"level\":\"";
  out += levelName(e.level);
  out += "\",\"ts\":";
  appendJsonFloat(out, e.time.unixSeconds());
  out += ",\"caller\":";
  // The caller is built apart so its path gets the same escaping as any other text.
  std::string caller;
  appendCaller(caller, e.loc);
  appendJsonString(out, caller);
  out += ",\"msg\":";
  appendJsonString(out, e.msg);
  appendFields(out, e.fields, FieldStyle{.durationsAsText = false, .spaced = false}, false);
  if (!e.stack.empty()) {
    out += ",\"stacktrace\":";
    appendJsonString(out, e.stack);
  }
  out += '}';
}

}  // namespace corvanta::log
