/*
 * Turns the archive's entries into the folders and files a run will create, writing nothing
 * itself. MakePlan takes each entry through TargetOf, which checks its name, and AddFolders, which
 * records the folders on its way, and keeps upper-cased paths in maps beside the plan.
 * RefuseClashes compares those maps after the last entry, since either side of a clash may come
 * first.
 */
#include "updater/core/zip/win/plan.h"

#include "updater/core/zip/win/extract_support.h"
#include "updater/core/zip/win/journal.h"

#include <algorithm>
#include <map>

namespace zip::detail {

namespace {

std::wstring TargetOf(const Entry& e, const std::wstring& folder, const std::wstring& archivePath) {
    // The name is judged twice: as text, then as the full path made of it, which must start with
    // folder and be longer, or it would name the destination itself.
    const auto relative = SafeRelativePath(e.name);
    const std::wstring target = relative ? FullPath(folder + FromUtf8OrRefuse(*relative)) : std::wstring();
    if (!relative || !win::StartsWithNoCase(target, folder) || target.size() == folder.size())
        Refuse(Failure::ArchiveDamaged, L"The archive " + text::Quoted(archivePath) +
                                            L" holds an entry whose name leads outside the folder " + text::Quoted(folder) + L": " +
                                            text::Quoted(FromUtf8OrRefuse(e.name)) + L"; nothing was written");
    return target;
}

// Upper-cased full path without a trailing "\" -> the name as planned.
using Names = std::map<std::wstring, std::wstring>;

void AddFolders(Plan& plan, Names& folders, const std::wstring& folder, const std::wstring& path) {
    // For a\b\c.txt this adds a, then b inside it, so parents precede children. A last part with
    // no "\" after it counts as a file and is skipped, hence the "\" MakePlan appends to folder
    // entries.
    for (std::size_t at = folder.size(); (at = path.find(L'\\', at)) != std::wstring::npos; ++at) {
        std::wstring sub = path.substr(0, at + 1);
        if (folders.emplace(Upper(path.substr(0, at)), sub).second) plan.folders.push_back(sub);
    }
}

// The destination's own missing ancestors come first, outermost first.
std::vector<std::wstring> MissingAncestors(const std::wstring& folder) {
    std::vector<std::wstring> missing;
    // The closing "\" is cut so that each step goes up one level; a path of 3 characters, such as
    // C:\, ends the climb.
    for (std::wstring f = folder; f.size() > 3 && !Exists(f); f = text::FolderPart(f.substr(0, f.size() - 1)))
        missing.insert(missing.begin(), f);
    return missing;
}

// Two names the folder cannot hold at once: a file and a folder of one name, or a name
// and another's temporary or backup (or the journal or the lock), which the extraction would overwrite.
void RefuseClashes(const Names& files, const Names& folders, const std::wstring& folder, const std::wstring& archivePath) {
    auto clash = [&](const std::wstring& a, const std::wstring& b) {
        Refuse(Failure::ArchiveDamaged, L"The archive " + text::Quoted(archivePath) + L" holds entries whose names clash: " +
                                            text::Quoted(a) + L" and " + text::Quoted(b) + L"; nothing was written");
    };
    const auto find = [&](const std::wstring& key) -> const std::wstring* {
        if (auto it = files.find(key); it != files.end()) return &it->second;
        if (auto it = folders.find(key); it != folders.end()) return &it->second;
        return nullptr;
    };
    for (const auto& [key, name] : files)
        if (auto it = folders.find(key); it != folders.end()) clash(name, it->second);
    // Whole paths are compared, so these names are refused directly in folder but pass this check
    // in a subfolder.
    for (const std::wstring& own : {std::wstring(kJournalName), std::wstring(kLockName), std::wstring(kJournalName) + kTempSuffix})
        if (const std::wstring* name = find(Upper(folder + own))) clash(*name, folder + own);
    for (const Names* names : {&files, &folders})
        for (const auto& [key, name] : *names)
            for (const wchar_t* suffix : {kTempSuffix, kBackupSuffix})
                if (const std::wstring* other = find(key + Upper(suffix))) clash(name, *other);
}

}  // namespace

Plan MakePlan(const std::vector<Entry>& entries, const std::wstring& folder, const std::wstring& archivePath, const std::wstring& run) {
    Plan plan;
    plan.run = run;
    plan.outer = MissingAncestors(folder);
    Names folders, files;
    std::map<std::wstring, std::size_t> byTarget;  // upper-cased target -> index in plan.files
    for (const Entry& e : entries) {
        const std::wstring target = TargetOf(e, folder, archivePath);
        AddFolders(plan, folders, folder, e.IsFolder() ? target + L"\\" : target);
        if (e.IsFolder()) continue;
        const std::wstring key = Upper(target);
        // A name met twice: the later entry wins, as it would by overwriting.
        if (auto it = byTarget.find(key); it != byTarget.end()) {
            // The earlier item is only marked, because erasing it now would shift the indexes
            // byTarget holds; the marked ones go after the loop. Sizes 10 and then 4 under one
            // name leave 10 - 10 + 4 = 4 in total.
            plan.total -= plan.files[it->second].entry->size;
            plan.files[it->second].entry = nullptr;
        }
        byTarget[key] = plan.files.size();
        files[key] = target;
        // The item points into entries, so that vector must outlive the plan and not be resized
        // meanwhile.
        plan.files.push_back(
            Item{&e, target.substr(folder.size()), target, TempOf(target, run), BackupOf(target, run), false, 0, {}, std::nullopt});
        plan.total += e.size;
    }
    std::erase_if(plan.files, [](const Item& i) { return i.entry == nullptr; });
    RefuseClashes(files, folders, folder, archivePath);
    return plan;
}

}  // namespace zip::detail
