#include "updater/tests/window/form/fixture_files.h"

#include "testsupport/temp_folder.h"

#include <stdexcept>

namespace fixture {

void MakeFolder(const std::wstring& path) {
    if (!testsupport::MakeFolders(path)) throw std::runtime_error("cannot create a test folder");
}

void MakeFile(const std::wstring& path) {
    MakeFolder(path.substr(0, path.rfind(L'\\')));
    if (!testsupport::WriteFileBytes(path, "MZ")) throw std::runtime_error("cannot create a test file");
}

}  // namespace fixture
