// Small chores every stage of the extractor shares: the error it throws for a failed
// system call, quoting, names as Windows compares them.
#pragma once

#include <windows.h>

#include "common/text/path_rules.h"
#include "../zip_extract.h"
#include "common/win/system_error.h"

#include <string>

namespace zip::detail {

// What a failed system call's code means to a caller that maps failures to outcomes.
Failure KindOf(DWORD code);

// Throws ExtractError "<what>: <the system's text>" of the code's kind (KindOf).
[[noreturn]] void Fail(const std::wstring& what, DWORD code = GetLastError());
// The same with a kind the code alone does not tell.
[[noreturn]] void Fail(Failure kind, const std::wstring& what, DWORD code);
// Throws ExtractError with this message and no system code.
[[noreturn]] void Refuse(Failure kind, const std::wstring& message);

std::wstring Quoted(const std::wstring& path);

// UTF-8 to UTF-16; an invalid sequence is the archive's fault and refused.
std::wstring Widen(const std::string& utf8);

bool StartsWithNoCase(const std::wstring& s, const std::wstring& prefix);

std::wstring FullPath(const std::wstring& path);

using text::FolderPart;

bool Exists(const std::wstring& path);

// For temporaries and new files; a backup shares its attributes with the earlier file it
// links to, so backups are deleted as they are.
[[nodiscard]] bool RemoveFile(const std::wstring& path);

std::wstring Upper(std::wstring s);

}  // namespace zip::detail
