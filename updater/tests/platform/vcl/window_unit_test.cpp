#include "updater/platform/pathedit/filename_edit.h"
#include "updater/platform/pathedit/path_text.h"
#include "updater/platform/vcl/glyphs.h"
#include "updater/platform/vcl/progress.h"
#include "updater/platform/vcl/vcl.h"

#include "common/win/gdi.h"
#include "common/win/unique.h"
#include "testsupport/accessible_name.h"
#include "testsupport/temp_folder.h"

#include <commctrl.h>
#include <shlobj.h>
#include <vsstyle.h>  // the push button states

#include <algorithm>
#include <cstdint>

#include <gtest/gtest.h>

namespace {

TEST(ApplicationTitle, IsTheFileNameUpToItsFirstFullStopCapitalisedOnce) {
    const struct {
        const wchar_t* path;
        const wchar_t* title;
    } cases[] = {
        {L"C:\\Tools\\Ardvane.exe", L"Ardvane"},
        {L"C:\\Tools\\ARDVANE.EXE", L"Ardvane"},
        {L"C:\\Tools\\ardvane.exe", L"ardvane"},  // the first character keeps its case
        {L"C:\\Tools\\Ardvane.old.exe", L"Ardvane"},
        {L"C:\\Tools\\My Updater.exe", L"My updater"},
        {L"C:\\v1.2\\Ardvane", L"Ardvane"},  // full stops in folders do not count
        {L"Ardvane.exe", L"Ardvane"},
        {L"C:\\Tools\\.exe", L""},
        {L"C:\\Tools\\ÄRDVANE.exe", L"Ärdvane"},
    };
    for (const auto& c : cases) EXPECT_EQ(vcl::ApplicationTitleFromPath(c.path), c.title) << c.path;
}

TEST(ApplicationTitle, OfThisProcessComesFromItsExecutable) { EXPECT_EQ(vcl::ApplicationTitle(), L"window_unit_tests"); }

TEST(ErrorBox, AppendsAFullStopOnlyAfterCharactersAboveIt) {
    const struct {
        const wchar_t* message;
        const wchar_t* shown;
    } cases[] = {
        {L"Access is denied", L"Access is denied."},
        {L"Done.", L"Done."},
        {L"Really?", L"Really?."},     // '?' (63) is above '.' (46)
        {L"Stop!", L"Stop!"},          // '!' (33) is below
        {L"Files (2)", L"Files (2)"},  // ')' (41) is below
        {L"Version 1", L"Version 1."},
        {L"", L""},
    };
    for (const auto& c : cases) EXPECT_EQ(vcl::ErrorBoxText(c.message), c.shown) << c.message;
}

// A drop as the shell hands it over: a movable global block the receiver frees.
HDROP MakeDrop(const std::vector<std::wstring>& paths) {
    std::wstring names;
    for (const auto& path : paths) names += path + L'\0';
    names += L'\0';
    HGLOBAL memory = GlobalAlloc(GHND, sizeof(DROPFILES) + names.size() * sizeof(wchar_t));
    auto* drop = static_cast<DROPFILES*>(GlobalLock(memory));
    drop->pFiles = sizeof(DROPFILES);
    drop->fWide = TRUE;
    names.copy(reinterpret_cast<wchar_t*>(drop + 1), names.size());
    GlobalUnlock(memory);
    return static_cast<HDROP>(memory);
}

// The same drops the end-to-end test makes, sent inside this process (wine does not pass a
// drop posted from another process on).
TEST(PathEdit, ADropSelectsTheFirstItemAndAFolderEndsInABackslash) {
    vcl::TForm form(L"PathEditTestForm");
    auto* edit = form.Add<jvcl::TJvFilenameEdit>(110, 111);
    edit->SetBounds(0, 0, 369, 21);
    const testsupport::TempFolder temp(L"path edit drop");
    const std::wstring folder = temp.path().substr(0, temp.path().size() - 1);
    const std::wstring file = temp / L"Quillmere.exe";
    ASSERT_TRUE(testsupport::WriteFileBytes(file, ""));

    SendMessageW(edit->Handle(), WM_DROPFILES, reinterpret_cast<WPARAM>(MakeDrop({file, folder})), 0);
    EXPECT_EQ(edit->FileName(), file);
    EXPECT_EQ(edit->Caption(), L"\"" + file + L"\"");
    SendMessageW(edit->Handle(), WM_DROPFILES, reinterpret_cast<WPARAM>(MakeDrop({folder, file})), 0);
    EXPECT_EQ(edit->FileName(), folder + L"\\");
}

// An elevated updater gets drops from Explorer only when the edit lets the drop messages
// through the integrity filter, which accepting drops does (Windows 7 and later: for the
// edit alone). Wine's filter function is a stub that answers TRUE: this shows the call is
// made, not that Windows lets the drop through.
TEST(PathEdit, AcceptingDropsLetsThemThroughFromLowerIntegrityLevels) {
    vcl::TForm form(L"PathEditFilterTestForm");
    auto* edit = form.Add<jvcl::TJvFilenameEdit>(110, 111);
    EXPECT_EQ(edit->DropFilter(), win::MessageFilterScope::kNone);
    edit->SetAcceptFiles(true);
    EXPECT_NE(GetWindowLongPtrW(edit->Handle(), GWL_EXSTYLE) & WS_EX_ACCEPTFILES, 0);
    EXPECT_EQ(edit->DropFilter(), win::MessageFilterScope::kWindow);
}

// While installing, a screen reader reads the whole name of the file being written, though
// the line shows a long path shortened with an ellipsis.
TEST(ProgressText, AScreenReaderReadsTheWholePathThatTheLineShortens) {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    {
        vcl::TForm form(L"ProgressTextTestForm");
        auto* text = form.Add<vcl::TStaticText>(141);
        text->SetBounds(0, 0, 120, 13);
        const std::wstring path = L"C:\\Program Files (x86)\\Quillmere\\locales\\de.pak";
        text->SetCaption(path);
        EXPECT_EQ(testsupport::AccessibleName(text->Handle()), path);
    }
    CoUninitialize();
}

// During an install the path edit is disabled and the install's message loop
// (Application->ProcessMessages) refuses a drop aimed at it: the path stays, and the drop's
// block is freed. Posted inside this process, as wine does not pass one on from another.
TEST(PathEdit, ADropDuringAnInstallIsRefusedAndFreedAndOneAfterItIsTaken) {
    vcl::TForm form(L"PathEditTestForm");
    auto* edit = form.Add<jvcl::TJvFilenameEdit>(110, 111);
    edit->SetBounds(0, 0, 369, 21);
    const testsupport::TempFolder temp(L"path edit refused drop");
    const std::wstring chosen = temp / L"Quillmere.exe", dropped = temp / L"Other.exe";
    edit->SetFileName(chosen);

    edit->SetEnabled(false);  // as Install Patch leaves it while it writes
    const HDROP refused = MakeDrop({dropped});
    ASSERT_TRUE(PostMessageW(edit->Handle(), WM_DROPFILES, reinterpret_cast<WPARAM>(refused), 0));
    vcl::Application->ProcessMessages();
    EXPECT_EQ(edit->FileName(), chosen) << "the drop was taken during the install";
    EXPECT_EQ(GlobalFlags(refused), static_cast<UINT>(GMEM_INVALID_HANDLE)) << "the refused drop's block was not freed";

    edit->SetEnabled(true);
    ASSERT_TRUE(PostMessageW(edit->Handle(), WM_DROPFILES, reinterpret_cast<WPARAM>(MakeDrop({dropped})), 0));
    vcl::Application->ProcessMessages();
    EXPECT_EQ(edit->FileName(), dropped);
}

// A box shown as a long command ends runs a message loop of its own, and input posted to the
// window's disabled controls during the command may still wait in the queue: that loop
// must refuse it too, and take it once the controls are enabled again.
TEST(InputRefusal, EveryLoopOfTheThreadRefusesInputToDisabledControls) {
    vcl::TForm form(L"InputRefusalTestForm");
    auto* list = form.Add<vcl::TListBox>(120);
    list->SetBounds(0, 0, 200, 80);
    list->SetItems({L"first", L"second"});
    auto* edit = form.Add<jvcl::TJvFilenameEdit>(110, 111);
    edit->SetBounds(0, 90, 369, 21);
    const testsupport::TempFolder temp(L"input refusal");
    const std::wstring chosen = temp / L"Quillmere.exe", dropped = temp / L"Other.exe";
    edit->SetFileName(chosen);
    const vcl::InputRefusal refusal;
    const auto postInput = [&] {
        const int height = static_cast<int>(SendMessageW(list->Handle(), LB_GETITEMHEIGHT, 0, 0));
        const LPARAM second = MAKELPARAM(4, height + height / 2);
        PostMessageW(list->Handle(), WM_LBUTTONDOWN, MK_LBUTTON, second);
        PostMessageW(list->Handle(), WM_LBUTTONUP, 0, second);
        PostMessageW(edit->Handle(), WM_DROPFILES, reinterpret_cast<WPARAM>(MakeDrop({dropped})), 0);
    };
    const auto runLoopOfABox = [] {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    };

    list->SetEnabled(false);
    edit->SetEnabled(false);
    postInput();
    runLoopOfABox();
    EXPECT_EQ(list->ItemIndex(), -1) << "the disabled list took a click";
    EXPECT_EQ(edit->FileName(), chosen) << "the disabled path edit took a drop";

    list->SetEnabled(true);
    edit->SetEnabled(true);
    postInput();
    runLoopOfABox();
    EXPECT_EQ(list->ItemIndex(), 1);
    EXPECT_EQ(edit->FileName(), dropped);
}

// While a command runs (vcl::HourGlass) the window shows the hourglass wherever the mouse
// is over it, and the default cursor again afterwards.
TEST(Form, ShowsTheHourglassWhileACommandRunsAndTheArrowAfter) {
    vcl::TForm form(L"CursorTestForm");
    auto* edit = form.Add<jvcl::TJvFilenameEdit>(110, 111);
    edit->SetBounds(0, 0, 369, 21);
    const HCURSOR hourglass = LoadCursorW(nullptr, IDC_WAIT), arrow = LoadCursorW(nullptr, IDC_ARROW);
    const auto hoverOver = [&](HWND window) {
        SetCursor(arrow);
        SendMessageW(window, WM_SETCURSOR, reinterpret_cast<WPARAM>(window), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
        return GetCursor();
    };
    {
        const vcl::HourGlass busy;
        EXPECT_EQ(GetCursor(), hourglass);
        EXPECT_EQ(hoverOver(form.Handle()), hourglass);
        EXPECT_EQ(hoverOver(edit->Handle()), hourglass) << "a control asks its form first";
    }
    EXPECT_EQ(GetCursor(), arrow);
    EXPECT_NE(hoverOver(form.Handle()), hourglass);
}

// The colour pixels of an icon, top row first, 0xAARRGGBB.
std::vector<std::uint32_t> IconPixels(HICON icon) {
    ICONINFO info{};
    if (!GetIconInfo(icon, &info)) return {};
    win::UniqueBitmap color(info.hbmColor), mask(info.hbmMask);
    BITMAP bitmap{};
    GetObjectW(color.get(), sizeof bitmap, &bitmap);
    BITMAPINFO format{};
    format.bmiHeader = {sizeof format.bmiHeader, bitmap.bmWidth, -bitmap.bmHeight, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    std::vector<std::uint32_t> pixels(static_cast<size_t>(bitmap.bmWidth) * static_cast<size_t>(bitmap.bmHeight));
    const win::ScopedGetDC screen(nullptr);
    const int rows = GetDIBits(screen.get(), color.get(), 0, static_cast<UINT>(bitmap.bmHeight), pixels.data(), &format, DIB_RGB_COLORS);
    if (rows != bitmap.bmHeight) pixels.clear();
    return pixels;
}

bool IsGrey(std::uint32_t pixel) { return ((pixel >> 16) & 0xFF) == ((pixel >> 8) & 0xFF) && ((pixel >> 8) & 0xFF) == (pixel & 0xFF); }

std::uint32_t MaxAlpha(const std::vector<std::uint32_t>& pixels) {
    std::uint32_t alpha = 0;
    for (std::uint32_t pixel : pixels) alpha = std::max(alpha, pixel >> 24);
    return alpha;
}

// The glyph comes from the bitmaps drawn for the nearest size, and a disabled glyph button
// shows it grey and faded: the button gets one image per state, the disabled one greyed.
TEST(GlyphButton, ShowsItsGlyphInColourAndGreyedWhileDisabled) {
    const HMODULE self = GetModuleHandleW(nullptr);
    const struct { int wanted, drawn; } sizes[] = {{16, 16}, {18, 20}, {36, 40}, {64, 64}, {96, 64}, {8, 16}};
    for (const auto& size : sizes)
        EXPECT_EQ(vcl::LoadGlyph(self, L"CHECKBADGE", size.wanted).size, size.drawn) << "for " << size.wanted << " pixels";
    EXPECT_EQ(vcl::LoadGlyph(self, L"NOSUCHGLYPH", 16).size, 0);

    vcl::TForm form(L"GlyphButtonTestForm");
    auto* images = form.Add<vcl::TImageList>(16);
    images->AddGlyphResource(L"CHECKBADGE");
    auto* manager = form.Add<vcl::TActionManager>();
    manager->Images = images;
    auto* action = form.Add<vcl::TAction>();
    action->Caption = L"Install Patch";
    action->ImageIndex = 0;
    manager->AddAction(action);
    auto* button = form.Add<vcl::TBitBtn>(120);
    button->SetBounds(0, 0, 120, 21);
    button->SetAction(action);
    action->SetEnabled(false);
    EXPECT_FALSE(button->Enabled());

    const std::vector<std::uint32_t> normal = IconPixels(images->Icon(0));
    const std::vector<std::uint32_t> greyed = IconPixels(images->DisabledIcon(0));
    ASSERT_EQ(normal.size(), 16u * 16u);
    ASSERT_EQ(greyed.size(), normal.size());
    EXPECT_FALSE(std::all_of(normal.begin(), normal.end(), IsGrey)) << "the glyph has lost its colour";
    EXPECT_TRUE(std::all_of(greyed.begin(), greyed.end(), IsGrey));
    EXPECT_LT(MaxAlpha(greyed), MaxAlpha(normal)) << "the greyed glyph is not faded";

    BUTTON_IMAGELIST list{};
    ASSERT_TRUE(SendMessageW(button->Handle(), BCM_GETIMAGELIST, 0, reinterpret_cast<LPARAM>(&list)));
    ASSERT_NE(list.himl, nullptr);
    ASSERT_EQ(ImageList_GetImageCount(list.himl), 6) << "one image per button state";
    for (int state = PBS_NORMAL; state <= PBS_DEFAULTED + 1; ++state) {  // the last is "stylus hot"
        win::UniqueIcon icon(ImageList_GetIcon(list.himl, state - 1, ILD_NORMAL));
        const std::vector<std::uint32_t> pixels = IconPixels(icon.get());
        ASSERT_FALSE(pixels.empty()) << "state " << state;
        EXPECT_EQ(std::all_of(pixels.begin(), pixels.end(), IsGrey), state == PBS_DISABLED) << "state " << state;
    }
}

// In a high-contrast theme the glyph keeps the theme's contrast: the badge in the text
// colour, the check mark in the button face, whatever colours the user chose; the alpha
// (the badge's shape) is kept.
TEST(GlyphButton, InAHighContrastThemeTheGlyphTakesTheThemesColours) {
    const vcl::GlyphPixels glyph = vcl::LoadGlyph(GetModuleHandleW(nullptr), L"CHECKBADGE", 16);
    ASSERT_EQ(glyph.size, 16);
    const auto rgb = [](COLORREF c) { return (std::uint32_t{GetRValue(c)} << 16) | (std::uint32_t{GetGValue(c)} << 8) | GetBValue(c); };
    const struct {
        const char* theme;
        COLORREF ink, paper;
    } themes[] = {{"black", RGB(255, 255, 255), RGB(0, 0, 0)},
                  {"white", RGB(0, 0, 0), RGB(255, 255, 255)},
                  {"#1, disabled", RGB(0, 255, 0), RGB(0, 0, 0)}};
    for (const auto& t : themes) {
        SCOPED_TRACE(t.theme);
        const vcl::GlyphPixels drawn = vcl::InSystemColours(glyph, t.ink, t.paper);
        ASSERT_EQ(drawn.argb.size(), glyph.argb.size());
        size_t ink = 0, paper = 0;
        for (size_t i = 0; i < glyph.argb.size(); ++i) {
            EXPECT_EQ(drawn.argb[i] >> 24, glyph.argb[i] >> 24) << "pixel " << i;
            if ((glyph.argb[i] >> 24) < 255) continue;
            const std::uint32_t before = glyph.argb[i] & 0xFFFFFF, after = drawn.argb[i] & 0xFFFFFF;
            if (before == 0xFFFFFF) {
                EXPECT_EQ(after, rgb(t.paper)) << "check mark pixel " << i;
            }
            const std::uint32_t darkest = std::min({before >> 16, (before >> 8) & 0xFF, before & 0xFF});
            if (darkest <= 40) {  // the badge's greens; their edges towards the check are blended
                EXPECT_EQ(after, rgb(t.ink)) << "badge pixel " << i;
            }
            ink += after == rgb(t.ink), paper += after == rgb(t.paper);
        }
        EXPECT_GT(ink, 60u) << "the badge is gone";
        EXPECT_GT(paper, 10u) << "the check mark is gone";
    }
}

}  // namespace
