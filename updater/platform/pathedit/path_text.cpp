#include "updater/platform/pathedit/path_text.h"

namespace jvcl {

std::wstring DisplayText(const std::wstring& path) { return path.find(L' ') == std::wstring::npos ? path : L"\"" + path + L"\""; }

std::wstring PathFromDisplayText(const std::wstring& text) {
    if (text.size() >= 2 && text.front() == L'"' && text.back() == L'"') return text.substr(1, text.size() - 2);
    return text;
}

std::wstring DroppedSelection(const std::wstring& path, bool isFolder) {
    if (isFolder && !path.empty() && path.back() != L'\\') return path + L'\\';
    return path;
}

std::wstring DialogFilter(const std::wstring& filter) {
    std::wstring result = filter;
    for (wchar_t& c : result)
        if (c == L'|') c = L'\0';
    result.push_back(L'\0');
    result.push_back(L'\0');
    return result;
}

}  // namespace jvcl
