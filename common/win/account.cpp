/*
 * Answers who runs the process and who owns an object by comparing SIDs, not names. ProcessUserSid
 * supplies the running account to the checks and to the name lookup as a byte copy. They test it
 * for empty before using the bytes as a SID, so a failed token read ends in false or the
 * placeholder name.
 */
#include "common/win/account.h"

#include "common/win/unique.h"

#include <aclapi.h>

namespace win {

std::vector<std::uint8_t> ProcessUserSid() {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return {};
    const UniqueHandle token(raw);
    DWORD needed = 0;
    // This call is expected to fail: with no buffer it only reports the size needed.
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &needed);
    std::vector<std::uint8_t> user(needed);
    if (needed == 0 || !GetTokenInformation(token.get(), TokenUser, user.data(), needed, &needed)) return {};
    const PSID sid = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
    if (!IsValidSid(sid)) return {};
    // The SID lies inside the user buffer, which is gone after the return, so its bytes are copied
    // out.
    const auto* bytes = static_cast<const std::uint8_t*>(sid);
    return std::vector<std::uint8_t>(bytes, bytes + GetLengthSid(sid));
}

bool IsWellKnown(PSID sid, WELL_KNOWN_SID_TYPE type) {
    std::uint8_t known[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof known;
    return sid && CreateWellKnownSid(type, nullptr, known, &size) && EqualSid(sid, known);
}

bool RunsAsSystem() {
    std::vector<std::uint8_t> user = ProcessUserSid();
    return !user.empty() && IsWellKnown(user.data(), WinLocalSystemSid);
}

bool OwnedByUsOrAdministrators(HANDLE object) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR raw = nullptr;
    if (GetSecurityInfo(object, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr, &raw) != ERROR_SUCCESS)
        return false;
    // owner points into this descriptor, which therefore has to outlive the comparisons below.
    const UniqueLocal descriptor(raw);
    if (!owner) return false;
    if (IsWellKnown(owner, WinBuiltinAdministratorsSid) || IsWellKnown(owner, WinLocalSystemSid)) return true;
    std::vector<std::uint8_t> user = ProcessUserSid();
    return !user.empty() && EqualSid(owner, user.data());
}

std::wstring ProcessUserName() {
    std::vector<std::uint8_t> user = ProcessUserSid();
    wchar_t name[256], domain[256];
    DWORD nameSize = 256, domainSize = 256;
    SID_NAME_USE use;
    if (user.empty() || !LookupAccountSidW(nullptr, user.data(), name, &nameSize, domain, &domainSize, &use)) return L"unknown user";
    return std::wstring(domain) + L"\\" + name;
}

}  // namespace win
