// What the install sequence (install_core.h) tells a front end while it runs. Portable, so
// that a front end's view of it can be tested natively too.
#pragma once

#include <cstdint>
#include <string>

namespace ardvane {

// Told what the install is doing; every call comes on the thread that runs the install,
// which is free to pump window messages in it. Nothing can be stopped from here.
class InstallObserver {
public:
    virtual ~InstallObserver() = default;
    // The folder holds the host; nothing has been written yet.
    virtual void Starting() {}
    // Staging writes the archive in parts: before, after each part (the bytes written so
    // far) and once done, whether it succeeded or not.
    virtual void Staging(const std::wstring& /*stagedName*/) {}
    virtual void StagingWritten(std::uint64_t /*written*/) {}
    virtual void Staged() {}
    // The extractor's progress report (zip/zip_extract.h, zip::Progress).
    virtual void Extracting(std::uint64_t /*done*/, std::uint64_t /*total*/, const std::wstring& /*entry*/) {}
};

}  // namespace ardvane
