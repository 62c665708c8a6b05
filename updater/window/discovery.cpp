// Installation discovery: when the window first shows, warn when we may not write into
// the program-files folder, then look for the host's installations below the two folders
// it is installed to and pick the installation ourselves when there is only one.
#include "updater/window/MainUnit.h"

#include "updater/core/installation_search.h"

#include "common/text/path_rules.h"
#include "common/win/unique.h"
#include "updater/platform/pathedit/path_text.h"

#include <windows.h>

#include <string>
#include <utility>

namespace {

using FileHandle = win::UniqueHandle;

// The native program-files folder, as fixed text: the search roots are under the 32-bit one.
const wchar_t kProbeFolder[] = L"C:\\program files\\";
const wchar_t kNoRightsMessage[] = L"You need to have Admin prvileges to run this update. Please log on as Administrator and try again";

// A name nobody else uses: our process id, the time and the attempt number.
[[nodiscard]] std::wstring ProbeFileName(unsigned attempt) {
    return std::wstring(kProbeFolder) + L"~ardvane-rights-probe-" + std::to_wstring(GetCurrentProcessId()) + L'-' +
           std::to_wstring(GetTickCount64()) + L'-' + std::to_wstring(attempt) + L".tmp";
}

}  // namespace

// True exactly when we can create a file in the program-files folder. The probe file is
// always new (never one of the user's) and goes away when its handle closes, even if the
// process dies first.
bool TForm3::IsRunningWithAdminPrivs() {
    constexpr unsigned kAttempts = 8;
    for (unsigned attempt = 0; attempt < kAttempts; ++attempt) {
        FileHandle probe(CreateFileW(ProbeFileName(attempt).c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                                     FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
        if (probe.valid()) return true;
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return false;
    }
    return false;
}

// Appends every non-folder entry matching FileMask (hidden, system and read-only ones too)
// in StartDir and all folders below it. Missing or unreadable folders add nothing.
void TForm3::FindFiles(vcl::TStringList& FilesList, std::wstring StartDir, const std::wstring& FileMask) {
    ardvane::FindMatchingFiles(FilesList, std::move(StartDir), FileMask);
}

void TForm3::FormShow(vcl::TObject* /*Sender*/) {
    if (!IsRunningWithAdminPrivs()) vcl::ShowMessage(kNoRightsMessage);

    vcl::TStringList found;
    for (const wchar_t* root : ardvane::kSearchRoots) FindFiles(found, root, ardvane::kHostExecutable);
    ListBox1->SetItems(found);
    if (ListBox1->Count() == 1) fpath->SetFileName(text::FolderPart(ListBox1->Item(0)));
}
