/*
 * Reads an RSS document in two phases: checks over the raw text, then a pugixml parse of the same
 * bytes. The checks are needed because pugixml is lenient and would leave unknown entities in the
 * text and let malformed UTF-8 through. The first failure ends the work, so the caller gets the
 * full list of items or an error, not a part of it.
 */
#include "service/rss_feed.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <charconv>
#include <cstdint>

#include <pugixml.hpp>

#include "platform/utf8.h"
#include "service/text.h"

namespace corvanta::service {

namespace {

// Whether a numeric character reference ("#233", "#x4e2d") names a character XML allows; a
// surrogate or a control character would otherwise come out as text that is not UTF-8.
bool isXMLCharReference(std::string_view ref) {
  const bool hex = ref.starts_with("#x");
  // Only a small "x" marks hexadecimal, as in XML; "#X41" is read as decimal and fails on the "X".
  std::string_view digits = ref.substr(hex ? 2 : 1);
  uint32_t c = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), c, hex ? 16 : 10);
  // The digits must fill the whole reference: "#12a" stops at the "a" and is refused, as is a
  // number too large for 32 bits.
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) return false;
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

Status checkUTF8(std::string_view doc) {
  for (size_t i = 0; i < doc.size();) {
    size_t n = utf8SequenceLength(doc, i);
    // Zero marks a malformed sequence; adding it to i would loop forever.
    if (n == 0) return fail(fmt::format("xml: invalid UTF-8 at offset {}", i));
    i += n;
  }
  return ok();
}

Status checkDeclaredEncoding(std::string_view doc) {
  static const RE2 decl(R"(^\s*<\?xml[^>]*?\bencoding\s*=\s*["']([^"']*)["'])");
  std::string encoding;
  // A document without a declaration passes as UTF-8, and "UTF-8" in any letter case is accepted.
  if (RE2::PartialMatch(doc.substr(0, 512), decl, &encoding) && toLowerASCII(encoding) != "utf-8")
    return fail(fmt::format("xml: encoding \"{}\" declared but not supported", encoding));
  return ok();
}

// Entities outside CDATA sections and comments: numeric ones and the five of XML only.
Status checkEntities(std::string_view doc) {
  for (size_t i = 0; i < doc.size(); ++i) {
    if (doc.substr(i, 9) == "<![CDATA[") {
      // i lands on the first "]" of the end mark; the loop steps over the rest, which holds no
      // "&".
      i = doc.find("]]>", i);
      if (i == std::string_view::npos) return ok();  // the parser reports the open section
      continue;
    }
    if (doc.substr(i, 4) == "<!--") {
      i = doc.find("-->", i);
      if (i == std::string_view::npos) return ok();
      continue;
    }
    if (doc[i] != '&') continue;
    size_t semi = doc.find(';', i);
    // A missing semicolon and "&;" both give an empty name. In "Tom & Jerry; more" the name is "
    // Jerry", and its space shows that the semicolon does not belong to the ampersand.
    std::string_view name = semi == std::string_view::npos ? std::string_view() : doc.substr(i + 1, semi - i - 1);
    if (name.empty() || name.find_first_of(" \t\r\n<&") != std::string_view::npos)
      return fail("xml: invalid character entity & (no semicolon)");
    if (name[0] == '#') {
      if (!isXMLCharReference(name)) return fail(fmt::format("xml: invalid character entity &{};", name));
      continue;
    }
    if (name != "lt" && name != "gt" && name != "amp" && name != "apos" && name != "quot")
      return fail(fmt::format("xml: invalid character entity &{};", name));
  }
  return ok();
}

std::string localName(const char* name) {
  std::string_view n(name);
  auto colon = n.find(':');
  return std::string(colon == std::string_view::npos ? n : n.substr(colon + 1));
}

// The element's character data (text and CDATA pieces), trimmed.
std::string textOf(const pugi::xml_node& node) {
  // Text and CDATA are separate sibling nodes, so a title mixing both needs joining; text inside
  // nested elements is left out.
  std::string out;
  for (auto child : node.children())
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) out += child.value();
  return std::string(trimSpace(out));
}

}  // namespace

Result<std::vector<FeedItem>> parseRSS(std::string_view document) {
  // The encoding pattern is anchored at the start and would miss a declaration behind the byte
  // order mark. Offsets in errors count from after it.
  if (document.starts_with("\xEF\xBB\xBF")) document.remove_prefix(3);
  // UTF-8 goes first because the other two quote parts of the document in their errors.
  for (auto check : {checkUTF8, checkDeclaredEncoding, checkEntities})
    if (auto st = check(document); !st) return fail(st.error());
  pugi::xml_document doc;
  auto parsed = doc.load_buffer(document.data(), document.size(), pugi::parse_default, pugi::encoding_utf8);
  if (!parsed) return fail(fmt::format("xml: {} at offset {}", parsed.description(), parsed.offset));
  auto root = doc.document_element();
  if (localName(root.name()) != "rss")
    return fail(fmt::format("expected element type <rss> but have <{}>", localName(root.name())));
  std::vector<FeedItem> items;
  // pugixml returns null nodes for what is missing, and these read as empty: no channel gives an
  // empty list, no enclosure an empty URL.
  auto channel = root.child("channel");
  for (auto item : channel.children("item")) {
    items.push_back({textOf(item.child("title")), textOf(item.child("link")), textOf(item.child("guid")),
                     std::string(trimSpace(item.child("enclosure").attribute("url").value()))});
  }
  return items;
}

}  // namespace corvanta::service
