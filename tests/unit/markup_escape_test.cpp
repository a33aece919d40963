/*
 * Checks that escapeMarkup escapes &, < and > under every QuoteEscape value, while that value
 * decides whether quotes stay, become numeric references or become named ones; an existing &amp;
 * is escaped again to &amp;amp;.
 */
#include "platform/markup_escape.h"

#include <gtest/gtest.h>

namespace corvanta {
namespace {

TEST(MarkupEscape, QuotesFollowTheReaderTheOthersAlwaysEscape) {
  const std::string_view in = R"(a&b <i>"q" 'p'&amp; 中)";
  const struct {
    QuoteEscape quotes;
    std::string_view out;
  } cases[] = {
      {QuoteEscape::none, R"(a&amp;b &lt;i&gt;"q" 'p'&amp;amp; 中)"},
      {QuoteEscape::numeric, "a&amp;b &lt;i&gt;&#34;q&#34; &#39;p&#39;&amp;amp; 中"},
      {QuoteEscape::named, "a&amp;b &lt;i&gt;&quot;q&quot; &apos;p&apos;&amp;amp; 中"},
  };
  for (const auto& c : cases) EXPECT_EQ(escapeMarkup(in, c.quotes), c.out) << int(c.quotes);
  EXPECT_EQ(escapeMarkup("", QuoteEscape::named), "");
}

}  // namespace
}  // namespace corvanta
