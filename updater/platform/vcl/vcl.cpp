// Messages, titles, the two standard boxes and the screen cursor.
#include "updater/platform/vcl/vcl.h"

#include "updater/platform/vcl/forms.h"

#include "common/win/own_module.h"

#include <commctrl.h>

namespace vcl {

std::wstring ApplicationTitleFromPath(const std::wstring& exePath) {
    const size_t slash = exePath.find_last_of(L"\\/");
    std::wstring name = exePath.substr(slash == std::wstring::npos ? 0 : slash + 1);
    name = name.substr(0, name.find(L'.'));
    if (name.size() > 1) CharLowerBuffW(name.data() + 1, static_cast<DWORD>(name.size() - 1));
    return name;
}

std::wstring ApplicationTitle() { return ApplicationTitleFromPath(win::ProgramPath()); }

namespace {

// The work area of the monitor that shows the main form (the primary one before it exists).
RECT OwnerWorkArea() {
    HWND owner = MainWindowHandle();
    HMONITOR monitor = owner ? MonitorFromWindow(owner, MONITOR_DEFAULTTONEAREST) : MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
    MONITORINFO info{};
    info.cbSize = sizeof info;
    GetMonitorInfoW(monitor, &info);
    return info.rcWork;
}

void CenterOnWorkArea(HWND box) {
    const RECT area = OwnerWorkArea();
    RECT rect{};
    GetWindowRect(box, &rect);
    const int width = rect.right - rect.left, height = rect.bottom - rect.top;
    const int left = area.left + (area.right - area.left - width) / 2;
    const int top = area.top + (area.bottom - area.top - height) / 2;
    SetWindowPos(box, nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

HRESULT CALLBACK InformationBoxCallback(HWND box, UINT notification, WPARAM, LPARAM, LONG_PTR) {
    if (notification == TDN_CREATED) CenterOnWorkArea(box);
    return S_OK;
}

// The innermost message of a chain of nested errors, when that one has a message.
std::wstring MessageOf(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const Exception& e) {
        try {
            std::rethrow_if_nested(e);
        } catch (...) {
            std::wstring inner = MessageOf(std::current_exception());
            if (!inner.empty()) return inner;
        }
        return e.Message;
    } catch (const std::exception& e) {
        try {
            std::rethrow_if_nested(e);
        } catch (...) {
            std::wstring inner = MessageOf(std::current_exception());
            if (!inner.empty()) return inner;
        }
        const std::string text = e.what();
        return std::wstring(text.begin(), text.end());
    } catch (...) {
        return L"Unknown error";
    }
}

}  // namespace

void ShowMessage(const std::wstring& text) {
    const std::wstring title = ApplicationTitle();
    TASKDIALOGCONFIG config{};
    config.cbSize = sizeof config;
    config.hwndParent = MainWindowHandle();
    config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION;
    config.dwCommonButtons = TDCBF_OK_BUTTON;
    config.pszWindowTitle = title.c_str();
    config.pszContent = text.c_str();
    config.pfCallback = InformationBoxCallback;
    int pressed = 0;
    if (SUCCEEDED(TaskDialogIndirect(&config, &pressed, nullptr, nullptr))) return;
    // Without version 6 of the common controls there is no task dialog.
    MessageBoxW(config.hwndParent, text.c_str(), title.c_str(), MB_OK);
}

std::wstring ErrorBoxText(const std::wstring& message) {
    if (!message.empty() && message.back() > L'.') return message + L".";
    return message;
}

void ShowException(std::exception_ptr error) {
    const std::wstring text = ErrorBoxText(MessageOf(error));
    const std::wstring title = ApplicationTitle();
    MessageBoxW(MainWindowHandle(), text.c_str(), title.c_str(), MB_OK | MB_ICONERROR);
}

namespace {
TCursor screenCursor = TCursor::crDefault;
}

void SetScreenCursor(TCursor cursor) {
    screenCursor = cursor;
    SetCursor(LoadCursorW(nullptr, cursor == TCursor::crHourGlass ? IDC_WAIT : IDC_ARROW));
}

TCursor ScreenCursor() { return screenCursor; }

}  // namespace vcl
