// What the code in this program hands the file functions as a plain path too long for
// them. Wine takes paths of any length, so an install into a long folder works there
// whether or not each path went in extended-length form; this is what tells, under wine,
// which would fail on Windows.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

// While it lives, the program's import table sends the file functions (CreateFileW,
// GetFileAttributesW, CreateDirectoryW, DeleteFileW, CreateHardLinkW, FindFirstFileW, ...)
// through recorders that note every path of win::kLongPathFrom characters or more that is
// not in extended-length form, then call the function. One at a time.
class LongPathRecorder {
public:
    LongPathRecorder();
    ~LongPathRecorder();
    LongPathRecorder(const LongPathRecorder&) = delete;
    LongPathRecorder& operator=(const LongPathRecorder&) = delete;

    // Each such path, with the function it was handed to ("CreateFileW: C:\...").
    [[nodiscard]] std::vector<std::wstring> Plain() const;
    // How many of the functions this program imports (and so were watched).
    [[nodiscard]] int Watched() const { return watched_; }

private:
    int watched_ = 0;
};

}  // namespace testsupport
