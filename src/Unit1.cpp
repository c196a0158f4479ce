// The main window: its layout, its controls and its four event handlers.
#include "Unit1.h"

#include "catalogue/listing.h"
#include "catalogue/show_selected.h"
#include "unit1_layout.h"

namespace tamvirel {

namespace {

// The layout (its places in unit1_layout.h), in design pixels at 96 pixels per inch and text
// height 13; the form scales it to the font's text height on the screen. The font is the form
// layer's own (TFontDesign).
const forms::TFormDesign kForm1Design{
    .caption = QStringLiteral("Tamvirel v0.9"),
    .bounds = kForm1Bounds,
    .font = {},
};

const forms::TButtonDesign kButton1Design{
    .bounds = kButton1Bounds,
    .caption = QStringLiteral("Programok listázása"),
    .tab_order = 0,
    .enabled = true,
};

const forms::TListBoxDesign kListBox1Design{
    .bounds = kListBox1Bounds,
    .item_height = kListBox1ItemHeight,
    .tab_order = 1,
    .accessible_name = QStringLiteral("Ablakok"),
};

const forms::TButtonDesign kButton2Design{
    .bounds = kButton2Bounds,
    .caption = QStringLiteral("Eltüntet"),
    .tab_order = 2,
    .enabled = false,
};

const forms::TButtonDesign kButton3Design{
    .bounds = kButton3Bounds,
    .caption = QStringLiteral("Megjelenít"),
    .tab_order = 3,
    .enabled = false,
};

forms::TMemoDesign Memo1Design() {
    return {
        .bounds = kMemo1Bounds,
        .lines = {QStringLiteral("www.example.org/tamvirel"), QString(), QStringLiteral("e-mail:"),
                  QStringLiteral("tamvirel@example.org")},
        .tab_order = 4,
        .read_only = true,
        .accessible_name = QStringLiteral("Kapcsolat"),
    };
}

}  // namespace

TForm1::TForm1(forms::TApplication& application, WindowManager& manager)
    : TForm(application, kForm1Design),
      Button1(new forms::TButton(*this, kButton1Design)),
      ListBox1(new forms::TListBox(*this, kListBox1Design)),
      Button2(new forms::TButton(*this, kButton2Design)),
      Button3(new forms::TButton(*this, kButton3Design)),
      Memo1(new forms::TMemo(*this, Memo1Design())),
      manager_(manager) {
    Button1->OnClick = [this] { Button1Click(); };
    Button2->OnClick = [this] { Button2Click(); };
    Button3->OnClick = [this] { Button3Click(); };
    ListBox1->OnClick = [this] { ListBox1Click(); };
}

void TForm1::Button1Click() {
    ListTitledWindows(manager_, *ListBox1);
}

void TForm1::Button2Click() {
    ShowSelectedWindow(manager_, *ListBox1, SW_HIDE);
}

void TForm1::Button3Click() {
    ShowSelectedWindow(manager_, *ListBox1, SW_SHOW);
}

void TForm1::ListBox1Click() {
    Button2->SetEnabled(true);
    Button3->SetEnabled(true);
}

}  // namespace tamvirel
