#pragma once
// Content types for file serving: a fixed table keyed by file extension (video, audio, image,
// subtitle, playlist and web types), and sniffing of the first bytes of content following the
// WHATWG MIME sniffing basics (HTML/XML markers, common image, audio, video, font and archive
// signatures, text versus binary). Pure functions; thread-safe.
#include <cstddef>
#include <string_view>

namespace corvanta::http {

inline constexpr size_t kSniffLength = 512;

// The type for the extension of `fileName` (case-insensitive), or "" when unknown.
std::string_view contentTypeByExtension(std::string_view fileName);
// The sniffed type of up to the first 512 bytes; "application/octet-stream" when nothing fits.
std::string_view detectContentType(std::string_view data);

}  // namespace corvanta::http
