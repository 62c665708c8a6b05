// Small chores every stage of the extractor shares: the error it throws for a failed
// system call, strict entry names, full paths and files. (Quoting: common/text; names as
// Windows compares them: common/win/path_compare.h.)
#pragma once

#include <windows.h>

#include "common/text/path_rules.h"
#include "updater/core/zip/zip_extract.h"
#include "common/win/path_compare.h"
#include "common/win/system_error.h"
#include "common/win/utf8.h"

#include <string>

namespace zip::detail {

// What a failed system call's code means to a caller that maps failures to outcomes.
Failure KindOf(DWORD code);

// Throws ExtractError "<what>"<path>"<tail>: <the system's text>" of the code's kind
// (KindOf). The code comes first and the message is built here, after it was taken: at a
// failing call, `Fail(GetLastError(), L"Cannot read ", path)` has no other call among its
// arguments that could change the thread's last error before it is read. (`path` must
// be a string that exists already, not one built in the call.)
[[noreturn]] void Fail(DWORD code, const wchar_t* what, const std::wstring& path, const wchar_t* tail = L"");
// The same with a kind the code alone does not tell.
[[noreturn]] void Fail(Failure kind, DWORD code, const wchar_t* what, const std::wstring& path, const wchar_t* tail = L"");
// With a message built by the caller, after it took the code.
[[noreturn]] void FailWith(Failure kind, DWORD code, const std::wstring& message);
// Throws ExtractError with this message and no system code.
[[noreturn]] void Refuse(Failure kind, const std::wstring& message);

// An entry's name from UTF-8 to UTF-16, strictly: an invalid sequence is the archive's
// fault and refused (Failure::ArchiveDamaged). Messages use win::FromUtf8Lenient.
std::wstring FromUtf8OrRefuse(const std::string& utf8);

std::wstring FullPath(const std::wstring& path);

bool Exists(const std::wstring& path);

// For temporaries and new files; a backup shares its attributes with the earlier file it
// links to, so backups are deleted as they are.
[[nodiscard]] bool RemoveFile(const std::wstring& path);

std::wstring Upper(std::wstring s);

// Both names exist and lead to one file (hard links of each other).
bool SameFile(const std::wstring& a, const std::wstring& b);

// Whether the volume of `folder` keeps hard links (NTFS, ReFS); FAT32 and exFAT do not,
// and then each backup is a copy. (extract_switches.h can make it answer false.)
bool HasHardLinks(const std::wstring& folder);

}  // namespace zip::detail
