/*
 * Splits, quotes and normalises paths as text alone, without asking the file system.
 * ExtendedLength sorts a path into drive, share or neither, keeps the root aside and hands only
 * the remainder to Resolved, so a ".." can't eat into the root. A path that fits neither kind
 * comes back unchanged.
 */
#include "common/text/path_rules.h"

#include <algorithm>
#include <vector>

namespace text {

std::wstring FolderPart(std::wstring_view path) {
    const size_t slash = path.rfind(L'\\');
    return slash == std::wstring_view::npos ? std::wstring() : std::wstring(path.substr(0, slash + 1));
}

std::wstring Quoted(std::wstring_view path) { return L"\"" + std::wstring(path) + L"\""; }

namespace {

// The parts of `rest` between backslashes, "." and empty ones dropped, ".." taking the one
// before it away (and nothing at the root).
std::wstring Resolved(std::wstring_view rest) {
    std::vector<std::wstring_view> parts;
    for (std::size_t at = 0; at <= rest.size();) {
        const std::size_t end = std::min(rest.find(L'\\', at), rest.size());
        const std::wstring_view part = rest.substr(at, end - at);
        if (part == L"..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != L".") {
            parts.push_back(part);
        }
        at = end + 1;
    }
    std::wstring joined;
    for (const std::wstring_view part : parts) joined.append(part).push_back(L'\\');
    // Splitting loses the separators, so whether the name meant a folder is read from its ending:
    // "a\b\.." gives "a\", while "a\..\b" gives "b".
    const bool folder =
        !rest.empty() && (rest.back() == L'\\' || rest.ends_with(L"\\.") || rest.ends_with(L"\\..") || rest == L"." || rest == L"..");
    if (!joined.empty() && !folder) joined.pop_back();
    return joined;
}

bool IsLetter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

}  // namespace

std::wstring ExtendedLength(std::wstring_view path) {
    // Tested before the slashes are turned, so a path already in one of these forms keeps any "/"
    // it holds.
    if (path.starts_with(L"\\\\?\\") || path.starts_with(L"\\\\.\\") || path.starts_with(L"\\??\\")) return std::wstring(path);
    std::wstring plain(path);
    for (wchar_t& c : plain)
        if (c == L'/') c = L'\\';
    if (plain.size() >= 3 && IsLetter(plain[0]) && plain[1] == L':' && plain[2] == L'\\')
        return L"\\\\?\\" + plain.substr(0, 3) + Resolved(std::wstring_view(plain).substr(3));
    if (plain.starts_with(L"\\\\?\\") || plain.starts_with(L"\\\\.\\")) return plain;  // "//?/", "//./"
    if (!plain.starts_with(L"\\\\")) return std::wstring(path);
    // "\\server\share" is the root a ".." stops at.
    const std::size_t server = plain.find(L'\\', 2);
    const std::size_t share = server == std::wstring::npos ? server : plain.find(L'\\', server + 1);
    // An empty server or share name leaves no root to resolve under.
    if (server == std::wstring::npos || server == 2 || share == server + 1) return std::wstring(path);
    // For "\\srv\pub\a\..\b" server is 5 and share is 9, the backslash after the share name: root
    // becomes "srv\pub", rest "b" and the result "\\?\UNC\srv\pub\b".
    const std::wstring root = plain.substr(2, share == std::wstring::npos ? std::wstring::npos : share - 2);
    const std::wstring rest = share == std::wstring::npos ? std::wstring() : Resolved(std::wstring_view(plain).substr(share + 1));
    return L"\\\\?\\UNC\\" + root + (rest.empty() && share == std::wstring::npos ? L"" : L"\\" + rest);
}

}  // namespace text
