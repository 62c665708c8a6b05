// Fixed control ids of the updater's window, so that screen readers' scripts and the
// UI-automation tests can address every control without depending on its text.
#pragma once

namespace ardvane {

enum ControlId : int {
    kLabel1 = 101,         // "Quillmere 2022 Update"
    kLabel2 = 102,         // "Existing location"
    kLabel3 = 103,         // "Installations Found"
    kPathEdit = 110,       // fpath: the read-only edit
    kBrowseButton = 111,   // fpath's browse button, a sibling laid over the edit's right end
    kInstallButton = 120,  // BitBtn1, "Install Patch"
    kListBox = 130,        // ListBox1
    kProgressBar = 140,    // bytes written by Install Patch; shown only while it runs
    kProgressEntry = 141,  // the file being written; shown only while Install Patch runs
};

// The window class of the updater's main window.
inline constexpr wchar_t kMainWindowClass[] = L"TForm3";

}  // namespace ardvane
