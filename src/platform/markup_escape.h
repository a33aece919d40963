#pragma once
// Entity escaping for text put into HTML or XML. & < > always become &amp; &lt; &gt;; the
// quotes differ by reader: Telegram's HTML mode wants them as they are, browsers take the
// numeric forms, and UPnP devices the named XML ones. Pure function; thread-safe.
#include <string>
#include <string_view>

namespace corvanta {

enum class QuoteEscape {
  none,     // " and ' kept
  numeric,  // &#34; &#39;
  named,    // &quot; &apos;
};

std::string escapeMarkup(std::string_view s, QuoteEscape quotes);

}  // namespace corvanta
