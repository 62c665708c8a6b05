// The discovery tests' door to the window's private search and rights probe.
#pragma once

#include "updater/window/MainUnit.h"

#include <string>
#include <utility>

struct TForm3Access {
    static void FindFiles(vcl::TStringList& files, std::wstring startDir, const std::wstring& mask) {
        TForm3::FindFiles(files, std::move(startDir), mask);
    }
    static bool IsRunningWithAdminPrivs() { return TForm3::IsRunningWithAdminPrivs(); }
};
