#pragma once

// The console's built-in pages and pictures: the HTML resources by number (the sign-in page 255,
// the error page 227, the knowledge base's error page 256 and 287) and the resource scheme that
// serves them and their pictures to the console's browsers. Everything is compiled in; nothing is
// read from disk.

#include <optional>
#include <string>

namespace console::pages {

// The scheme of the built-in resources and the base address of the console's own pages. Our
// pages address their pictures as "qmres://console/gif/247": WebKit never hands a fragment
// ("#247") to a scheme handler, so the numbers are path segments.
inline constexpr const char* kResourceScheme = "qmres";
inline constexpr const char* kResourceBase = "qmres://console/";
// The origin WebKit gives the console's own pages.
inline constexpr const char* kResourceOrigin = "qmres://console";

// The text of an HTML resource (UTF-8); empty when there is none of that number.
std::string LoadHtmlResource(int id);

struct Resource {
    std::string mimeType;
    std::string bytes;
};
// The resource behind a path of the scheme ("/html/255", "/gif/247"); none for any other.
std::optional<Resource> FindResource(const std::string& path);

}  // namespace console::pages
