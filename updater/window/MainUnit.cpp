// The window's layout and the two handlers that keep the path and the button consistent.
#include "updater/window/MainUnit.h"

#include "updater/window/control_ids.h"
#include "updater/platform/vcl/accessibility.h"

#include "common/text/path_rules.h"

TForm3* Form3 = nullptr;

TForm3::TForm3() : vcl::TForm(ardvane::kMainWindowClass) {
    SetCaption(L"Update");
    SetFont(L"Tahoma", -11);
    SetClientSize(723, 305);

    // Created in tab order: the path edit, the button, the list; labels take no focus.
    fpath = Add<jvcl::TJvFilenameEdit>(ardvane::kPathEdit, ardvane::kBrowseButton);
    fpath->Filter = L"Quillmere |Quillmere.exe";
    fpath->FilterIndex = 0;
    fpath->SetAcceptFiles(true);
    fpath->SetBounds(112, 40, 369, 21);

    ImageList1 = Add<vcl::TImageList>(16);
    ImageList1->AddGlyphResource(L"CHECKBADGE");
    ActionManager1 = Add<vcl::TActionManager>();
    ActionManager1->Images = ImageList1;
    Action1 = Add<vcl::TAction>();
    Action1->Caption = L"Install Patch";
    Action1->ImageIndex = 0;
    Action1->OnExecute = [this](vcl::TObject* sender) { Action1Execute(sender); };
    Action1->OnUpdate = [this](vcl::TObject* sender) { Action1Update(sender); };
    ActionManager1->AddAction(Action1);

    BitBtn1 = Add<vcl::TBitBtn>(ardvane::kInstallButton);
    BitBtn1->SetBounds(504, 40, 120, 21);
    BitBtn1->SetAction(Action1);

    ListBox1 = Add<vcl::TListBox>(ardvane::kListBox);
    ListBox1->SetBounds(112, 86, 369, 99);
    ListBox1->SetItemHeight(13);
    ListBox1->OnClick = [this](vcl::TObject* sender) { ListBox1Click(sender); };

    // In the free space below the list; hidden until Install Patch runs.
    ProgressEntry = Add<vcl::TStaticText>(ardvane::kProgressEntry);
    ProgressEntry->SetBounds(112, 200, 369, 13);
    ProgressBar1 = Add<vcl::TProgressBar>(ardvane::kProgressBar);
    ProgressBar1->SetBounds(112, 218, 369, 17);
    vcl::SetVisible(*ProgressEntry, false);
    vcl::SetVisible(*ProgressBar1, false);

    Label1 = AddLabel(ardvane::kLabel1, L"Quillmere 2022 Update", 16, 8);
    Label2 = AddLabel(ardvane::kLabel2, L"Existing location", 16, 43);
    Label3 = AddLabel(ardvane::kLabel3, L"Installations Found", 112, 67);

    // What screen readers announce: the edit and the list by their labels, Install Patch by
    // its caption, the browse button as "Browse" (path edit), the bar by a name of its own
    // and the file being written by its text.
    vcl::LabelFor(*Label2, *fpath);
    vcl::LabelFor(*Label3, *ListBox1);
    (void)vcl::SetAccessibleName(*ProgressBar1, L"Installing");

    OnShow = [this](vcl::TObject* sender) { FormShow(sender); };
    OnCloseQuery = [this] { return !Installing; };
    CenterOnScreen();
}

vcl::TLabel* TForm3::AddLabel(int id, const wchar_t* text, int left, int top) {
    vcl::TLabel* label = Add<vcl::TLabel>(id);
    label->SetCaption(text);
    label->SetBounds(left, top, 0, 0);  // sized to its text
    return label;
}

void TForm3::Action1Update(vcl::TObject*) { Action1->SetEnabled(!Installing && !fpath->FileName().empty()); }

void TForm3::ListBox1Click(vcl::TObject*) {
    const std::wstring exePath = ListBox1->Item(ListBox1->ItemIndex());
    fpath->SetFileName(text::FolderPart(exePath));
}
