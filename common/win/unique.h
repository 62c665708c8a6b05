// Move-only owners of system handles: one template, one line per kind of handle.
//   win::UniqueHandle file(CreateFileW(...));
//   if (!file) { const DWORD code = GetLastError(); win::ThrowSystemError(code, L"Cannot open ..."); }
#pragma once

#include <windows.h>

#include <commctrl.h>

#include <type_traits>
#include <utility>

namespace win {

// Which values mean "nothing owned". For handle-like pointers both null and
// INVALID_HANDLE_VALUE do: the API is inconsistent about which one a failure returns,
// so neither may ever reach the close function. Plain numbers are empty at zero.
template <typename T>
struct DefaultValidity {
    static constexpr T Empty() { return T{}; }
    static bool IsValid(T value) {
        if constexpr (std::is_pointer_v<T>) return value != nullptr && reinterpret_cast<HANDLE>(value) != INVALID_HANDLE_VALUE;
        else return value != T{};
    }
};

// For handles whose "none" is one fixed value of their own (a session number, say).
template <typename T, T None>
struct SentinelValidity {
    static constexpr T Empty() { return None; }
    static bool IsValid(T value) { return value != None; }
};

template <typename T, auto Close, typename Validity = DefaultValidity<T>>
class Unique {
public:
    Unique() = default;
    explicit Unique(T value) : value_(value) {}
    ~Unique() { reset(); }
    Unique(Unique&& other) noexcept : value_(other.release()) {}
    Unique& operator=(Unique&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    Unique(const Unique&) = delete;
    Unique& operator=(const Unique&) = delete;

    [[nodiscard]] bool valid() const { return Validity::IsValid(value_); }
    explicit operator bool() const { return valid(); }
    [[nodiscard]] T get() const { return value_; }
    // Gives up ownership: the caller closes the handle, or it is already gone.
    T release() { return std::exchange(value_, Validity::Empty()); }
    void reset(T value = Validity::Empty()) {
        const T old = std::exchange(value_, value);
        if (Validity::IsValid(old)) Close(old);
    }

private:
    T value_ = Validity::Empty();
};

using UniqueHandle = Unique<HANDLE, &::CloseHandle>;  // files, mappings, processes, threads, events
using UniqueFind = Unique<HANDLE, &::FindClose>;
using UniqueModule = Unique<HMODULE, &::FreeLibrary>;
using UniqueView = Unique<void*, &::UnmapViewOfFile>;
using UniqueWindow = Unique<HWND, &::DestroyWindow>;
using UniqueIcon = Unique<HICON, &::DestroyIcon>;
using UniqueImageList = Unique<HIMAGELIST, &::ImageList_Destroy>;
using UniqueFont = Unique<HFONT, &::DeleteObject>;
using UniqueBitmap = Unique<HBITMAP, &::DeleteObject>;
using UniqueDC = Unique<HDC, &::DeleteDC>;         // a DC made by CreateCompatibleDC; see gdi.h for GetDC
using UniqueLocal = Unique<HLOCAL, &::LocalFree>;  // memory the system allocated for the caller (security descriptors)
using UniqueRegKey = Unique<HKEY, &::RegCloseKey>;

}  // namespace win
