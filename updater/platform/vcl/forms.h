// Forms, controls, actions and the application object of the GUI stand-in.
//
// Positions and sizes are kept in design units (pixels at 96 DPI); the form scales them,
// its font and the image lists to the DPI of the monitor it is on, and again whenever it
// moves to a monitor of another DPI. Child windows are owned by their parent window and
// destroyed with it; the C++ objects are owned by the form that created them.
#pragma once

#include "updater/platform/vcl/vcl.h"

#include "common/win/unique.h"

#include <commctrl.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace vcl {

using TNotifyEvent = std::function<void(TObject* Sender)>;

// The one place where an error raised by a handler is caught: every window procedure and
// the idle-time refresh run their handlers through Guarded, which shows the default error
// box and lets the program run on.
void HandleException(std::exception_ptr error) noexcept;
template <typename F>
void Guarded(F&& handler) noexcept {
    try {
        handler();
    } catch (...) {
        HandleException(std::current_exception());
    }
}

class TForm;
class TAction;

class TControl : public TObject {
public:
    TControl(const TControl&) = delete;
    TControl& operator=(const TControl&) = delete;

    HWND Handle() const { return handle_; }
    int Id() const { return id_; }
    TForm& Owner() const { return owner_; }

    // Design bounds; applied at the form's current DPI.
    void SetBounds(int left, int top, int width, int height);
    int Left() const { return left_; }
    int Top() const { return top_; }
    int Width() const { return width_; }
    int Height() const { return height_; }

    std::wstring Caption() const;
    void SetCaption(const std::wstring& text);
    bool Enabled() const;
    virtual void SetEnabled(bool enabled);
    void SetFocus();

    // Places the window at the scaled bounds with the form's font; called by the form.
    virtual void Rescale();
    // A WM_COMMAND notification addressed to this control.
    virtual void Command(WORD /*code*/) {}

protected:
    TControl(TForm& owner, int id, const wchar_t* windowClass, DWORD style, DWORD exStyle = 0);
    TControl(TForm& owner, int id, HWND handle);
    // Auto-sized controls report their size in pixels for the current font here.
    virtual SIZE ScaledSize() const;

private:
    // Tells the form which control has the focus, so that it can give it back.
    static LRESULT CALLBACK FocusProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR form);

    TForm& owner_;
    int id_;
    HWND handle_;
    int left_ = 0, top_ = 0, width_ = 0, height_ = 0;
};

class TLabel : public TControl {
public:
    TLabel(TForm& owner, int id);

protected:
    SIZE ScaledSize() const override;  // labels size themselves to their text
};

class TListBox : public TControl {
public:
    TListBox(TForm& owner, int id);

    int Count() const;
    std::vector<std::wstring> Items() const;
    std::wstring Item(int index) const;
    void SetItems(const std::vector<std::wstring>& items);
    void AddItem(const std::wstring& item);
    int ItemIndex() const;  // -1 when nothing is selected
    void SetItemHeight(int designHeight);

    // Runs on the list's selection notification: the user clicked an entry or moved the
    // selection with the keyboard. Filling or selecting from code does not raise it.
    TNotifyEvent OnClick;

    void Rescale() override;
    void Command(WORD code) override;

private:
    int itemHeight_ = 13;
};

// 16 x 16 (design units) images taken from glyph resources (glyphs.h) drawn for the size
// the DPI asks for, so a glyph stays crisp instead of being stretched.
class TImageList : public TObject {
public:
    explicit TImageList(TForm& owner, int designSize = 16);
    void AddGlyphResource(const wchar_t* name);
    int Count() const { return static_cast<int>(resources_.size()); }
    int Size() const;  // in pixels at the form's DPI
    // The icon of one image at the form's DPI, and its greyed form for a disabled control;
    // both owned by the list. In a high-contrast theme both are drawn in its colours.
    HICON Icon(int index);
    HICON DisabledIcon(int index);
    void Rescale();

private:
    HICON Cached(int index, bool disabled);

    TForm& owner_;
    int designSize_;
    std::vector<const wchar_t*> resources_;
    std::vector<win::UniqueIcon> icons_, disabledIcons_;
};

class TActionManager : public TObject {
public:
    explicit TActionManager(TForm& owner);
    TImageList* Images = nullptr;
    void AddAction(TAction* action);
    void UpdateActions();

private:
    std::vector<TAction*> actions_;
};

class TAction : public TObject {
public:
    explicit TAction(TForm& owner);
    TActionManager* Manager = nullptr;
    std::wstring Caption;
    int ImageIndex = -1;
    TNotifyEvent OnExecute;
    TNotifyEvent OnUpdate;

    bool Enabled() const { return enabled_; }
    void SetEnabled(bool enabled);
    void Update();
    // Refreshes the state first and runs the handler only while the action is enabled.
    void Execute();
    // The controls bound to this action follow its caption, image and enabled state.
    void Link(std::function<void()> changed) { clients_.push_back(std::move(changed)); }

private:
    bool enabled_ = true;
    std::vector<std::function<void()>> clients_;
};

// A push button with a glyph, bound to an action: it takes the action's caption, image and
// enabled state and executes the action when clicked.
class TBitBtn : public TControl {
public:
    TBitBtn(TForm& owner, int id);
    void SetAction(TAction* action);
    TAction* Action() const { return action_; }

    void Rescale() override;
    void Command(WORD code) override;

private:
    void ActionChanged();
    TAction* action_ = nullptr;
    win::UniqueImageList glyph_;  // the button shows it but does not own it
};

class TForm : public TObject {
public:
    explicit TForm(const wchar_t* className);
    ~TForm() override;
    TForm(const TForm&) = delete;
    TForm& operator=(const TForm&) = delete;

    HWND Handle() const { return handle_.get(); }
    void SetCaption(const std::wstring& caption);
    void SetClientSize(int designWidth, int designHeight);
    void SetFont(const std::wstring& face, int designHeight);
    TNotifyEvent OnShow;
    // Asked before the window closes (close box, Alt+F4, the system menu, WM_CLOSE sent by
    // another program); false keeps it open.
    std::function<bool()> OnCloseQuery;

    // Creates a control or component owned by this form.
    template <typename T, typename... Args>
    T* Add(Args&&... args) {
        auto object = std::make_unique<T>(*this, std::forward<Args>(args)...);
        T* raw = object.get();
        owned_.push_back(std::move(object));
        return raw;
    }

    UINT Dpi() const { return dpi_; }
    int Scale(int designUnits) const { return MulDiv(designUnits, static_cast<int>(dpi_), 96); }
    HFONT Font() const { return font_.get(); }

    void Show();
    // While the window is active, puts the focus back on the control that had it last, as
    // a dialog does; on the first tab stop when that one cannot take it (never focused
    // yet, disabled or hidden). The window does this itself whenever it becomes active
    // again; code that re-enables controls calls it too.
    void RestoreFocus();
    // Called by the controls this form owns when they receive the focus.
    void ControlFocused(HWND control) { activeControl_ = control; }
    // Centres the window on the screen at its current size.
    void CenterOnScreen();
    void UpdateActions();

    // Called by the controls and components this form owns.
    void Register(TControl* control) { controls_[control->Id()] = control; }
    void Register(TActionManager* manager) { managers_.push_back(manager); }
    void Register(TImageList* images) { imageLists_.push_back(images); }

protected:
    virtual LRESULT WndProc(UINT message, WPARAM wParam, LPARAM lParam);

private:
    static LRESULT CALLBACK StaticWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    void OnCommand(WPARAM wParam, LPARAM lParam);
    void OnDpiChanged(UINT dpi, const RECT& suggested);
    void OnFirstShow();
    void OnSystemColoursChanged();
    [[nodiscard]] bool OnActivate(WPARAM wParam);
    [[nodiscard]] bool OnSetCursor();
    void ApplyScale();
    void ApplyClientSize();

    win::UniqueWindow handle_;
    UINT dpi_ = 96;
    int clientWidth_ = 0, clientHeight_ = 0;
    std::wstring fontFace_ = L"Tahoma";
    int fontHeight_ = -11;
    win::UniqueFont font_;
    bool shown_ = false;
    HWND activeControl_ = nullptr;  // the control that had the focus last
    std::vector<std::unique_ptr<TObject>> owned_;
    std::map<int, TControl*> controls_;
    std::vector<TActionManager*> managers_;
    std::vector<TImageList*> imageLists_;
};

// While it lives, every message loop of the creating thread drops keyboard, mouse and drop
// messages aimed at a disabled window, the loops that boxes and dialogs run included. The
// system does that for real input; a message posted by another program it delivers, and a
// box shown at the end of a long command would otherwise hand it input queued during it.
class InputRefusal {
public:
    InputRefusal();
    ~InputRefusal();
    InputRefusal(const InputRefusal&) = delete;
    InputRefusal& operator=(const InputRefusal&) = delete;

private:
    static LRESULT CALLBACK OnGetMessage(int code, WPARAM removal, LPARAM message);
    HHOOK hook_;
};

class TApplication : public TObject {
public:
    void Initialize();

    // Creates a form; the first one created becomes the main form. The application owns it.
    // Every form is a top-level window of its own, with no hidden application window
    // behind it, so the main form owns the program's taskbar button.
    template <typename T>
    void CreateForm(T*& reference) {
        auto form = std::make_unique<T>();
        reference = form.get();
        if (!mainForm_) mainForm_ = reference;
        forms_.push_back(std::move(form));
    }
    TForm* MainForm() const { return mainForm_; }

    // Shows the main form and dispatches messages until it is closed. Before the form shows
    // and whenever the queue runs empty, the forms' actions are refreshed (the idle-time
    // update).
    void Run();
    // Dispatches the messages waiting for this thread, for a long command on this thread.
    // Keyboard, mouse and drop messages aimed at a disabled window are dropped: the system
    // does that for real input, messages posted by other programs need it done here. A
    // WM_QUIT found is posted again for the main loop.
    void ProcessMessages();

private:
    void Idle();
    void Dispatch(MSG& msg);
    std::optional<InputRefusal> inputRefusal_;
    TForm* mainForm_ = nullptr;
    std::vector<std::unique_ptr<TForm>> forms_;
};

extern TApplication* Application;

// The window that boxes are owned by and centred on: the main form once it exists.
HWND MainWindowHandle();

}  // namespace vcl
