#include "updater/core/zip/win/removals.h"

#include "updater/core/zip/win/journal.h"

#include <set>

namespace zip::detail {

namespace {

// The removal's target inside `folder`, or a refusal: the names come from a list kept
// beside the installation, not from the archive, and are checked as an entry's are.
std::wstring TargetOf(const std::wstring& name, const std::wstring& folder) {
    std::string utf8 = win::ToUtf8(name).value_or(std::string());
    for (char& c : utf8)
        if (c == '\\') c = '/';
    const auto relative = SafeRelativePath(utf8);
    const std::wstring target = relative ? FullPath(folder + FromUtf8OrRefuse(*relative)) : std::wstring();
    if (utf8.empty() || !relative || !win::StartsWithNoCase(target, folder) || target.size() == folder.size())
        Refuse(Failure::Other, L"Cannot remove " + text::Quoted(name) + L": the name leads outside the folder " + text::Quoted(folder) +
                                   L"; nothing was written");
    return target;
}

// Each folder between `folder` and the target held; false when one is missing (then the
// file is not there either).
bool PinWay(const std::wstring& target, const std::wstring& folder, FolderPins& pins) {
    for (std::size_t at = target.find(L'\\', folder.size()); at != std::wstring::npos; at = target.find(L'\\', at + 1)) {
        const std::wstring sub = target.substr(0, at);
        if (!Exists(sub)) return false;
        (void)pins.Pin(sub);
    }
    return true;
}

// The file itself, never what a link there leads to; its identity, which the rename and
// a rollback check. Nothing when it is not there.
std::optional<FileId> IdentityOf(const std::wstring& target) {
    const win::UniqueHandle file = OpenItself(target, FILE_READ_ATTRIBUTES);
    if (!file) {
        const DWORD code = GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return std::nullopt;
        Fail(code, L"Cannot remove ", target);
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file.get(), &info)) Fail(GetLastError(), L"Cannot remove ", target);
    if (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))
        Fail(ERROR_DIRECTORY, L"Cannot remove ", target, L", which is a folder or a link");
    if (info.dwFileAttributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM))
        Fail(ERROR_ACCESS_DENIED, L"Cannot remove ", target, L", which is read-only, hidden or system");
    return IdOf(file.get());
}

}  // namespace

void PlanRemovals(Plan& plan, const std::vector<std::wstring>& names, const std::wstring& folder, FolderPins& pins) {
    std::set<std::wstring> placed, removed;
    for (const Item& item : plan.files) placed.insert(Upper(item.target));
    for (const std::wstring& name : names) {
        const std::wstring target = TargetOf(name, folder), key = Upper(target);
        if (placed.contains(key))
            Refuse(Failure::Other, L"Cannot both place and remove " + text::Quoted(target) + L"; nothing was written");
        if (!removed.insert(key).second || !PinWay(target, folder, pins)) continue;
        const auto id = IdentityOf(target);
        if (!id) continue;
        plan.removals.push_back(
            Item{nullptr, target.substr(folder.size()), target, TempOf(target, plan.run), BackupOf(target, plan.run), true, 0, {}, id});
    }
}

}  // namespace zip::detail
