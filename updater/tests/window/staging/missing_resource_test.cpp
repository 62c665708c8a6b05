// This program carries no payload resource: staging must say false and write nothing.
#include "updater/window/MainUnit.h"
#include "updater/core/payload.h"

#include "common/win/own_module.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

struct TForm3Access {
    // As Install Patch stages: this program's payload resource, next to this program.
    static bool UnloadFiles() {
        return TForm3::UnloadFiles(win::FindRawResource(ardvane::kPayloadResource), win::ProgramFolder() + ardvane::kStagedName).valid();
    }
};

namespace {

std::wstring StagedPathNextToThisProgram() { return win::ProgramFolder() + L"107.1.11.zip"; }

TEST(Staging, MissingResourceReportsFailureAndWritesNothing) {
    const std::wstring staged = StagedPathNextToThisProgram();
    DeleteFileW(staged.c_str());
    EXPECT_FALSE(TForm3Access::UnloadFiles());
    EXPECT_EQ(GetFileAttributesW(staged.c_str()), INVALID_FILE_ATTRIBUTES);
}

}  // namespace
