// A small stand-in for the parts of a GUI class library that the updater relies on:
// an application with one main form, labels, a list box, a button bound to an action
// whose enabled state is refreshed at idle time, the information box, the default error
// box and the screen cursor. Everything is plain Win32 with the standard controls, so
// screen readers and UI automation see ordinary Static, Edit, Button and ListBox windows.
#pragma once

#include "common/win/system_error.h"

#include <windows.h>

#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

namespace vcl {

class TObject {
public:
    virtual ~TObject() = default;
};

// Errors travel as exceptions that carry the text shown to the user (the ground floor's
// error types, so that layers below the window can raise them too). An exception may
// wrap another (std::throw_with_nested); the default error box shows the innermost
// message that is not empty.
using Exception = win::Error;
// An error raised by a failed system call: the message names what failed and ends with
// the system's own text for the error code.
using EOSError = win::SystemError;

// Raise one with win::ThrowSystemError.

// "Ardvane" from "C:\x\ARDVANE.exe": the file name up to its first full stop, every
// character after the first in lower case.
std::wstring ApplicationTitleFromPath(const std::wstring& exePath);
// This program's title, from its executable's path.
std::wstring ApplicationTitle();

// The modal information box: the text, no icon, one OK button, the application title,
// centred on the work area of the monitor that shows the main form.
void ShowMessage(const std::wstring& text);

// The default error box's text for a message: "." appended when the last character's
// code is above that of the full stop.
std::wstring ErrorBoxText(const std::wstring& message);
// The default error box for the exception being handled (call inside a catch block).
void ShowException(std::exception_ptr error);

enum class TCursor { crDefault, crHourGlass };
void SetScreenCursor(TCursor cursor);
TCursor ScreenCursor();

// Sets the hourglass for its lifetime and puts the default cursor back on every path.
class HourGlass {
public:
    HourGlass() { SetScreenCursor(TCursor::crHourGlass); }
    ~HourGlass() { SetScreenCursor(TCursor::crDefault); }
    HourGlass(const HourGlass&) = delete;
    HourGlass& operator=(const HourGlass&) = delete;
};

using TStringList = std::vector<std::wstring>;

}  // namespace vcl
