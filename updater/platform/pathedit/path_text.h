// The text rules of the path edit, apart from its window so that they can be tested alone.
#pragma once

#include "common/text/path_rules.h"

#include <string>

namespace jvcl {

// What the edit shows for a path: between double quotes when it contains a space.
std::wstring DisplayText(const std::wstring& path);
// The path behind a display text: the surrounding double quotes removed.
std::wstring PathFromDisplayText(const std::wstring& text);
// What a dropped item selects: a file its own path, a folder its path ending in a backslash.
std::wstring DroppedSelection(const std::wstring& path, bool isFolder);
// "Description|Pattern|..." as the file dialog wants it: NUL-separated, ending in two NULs.
std::wstring DialogFilter(const std::wstring& filter);

}  // namespace jvcl
