// The main window: the window list, the three command buttons and the contact box.
#pragma once

#include "catalogue/window_manager.h"
#include "platform/forms/application.h"
#include "platform/forms/controls.h"
#include "platform/forms/form.h"
#include "platform/forms/list_box.h"

namespace tamvirel {

using forms::TApplication;
using forms::TButton;
using forms::TListBox;
using forms::TMemo;

// The main window. Its commands run against the window manager it is given.
class TForm1 : public forms::TForm {
  public:
    TForm1(TApplication& application, WindowManager& manager);

    TButton* Button1;
    TListBox* ListBox1;
    TButton* Button2;
    TButton* Button3;
    TMemo* Memo1;

    // "Programok listázása": lists the titled top-level windows.
    void Button1Click();
    // "Eltüntet": hides the window of the selected line.
    void Button2Click();
    // "Megjelenít": shows the window of the selected line.
    void Button3Click();
    // A change of the list's selection: enables "Eltüntet", then "Megjelenít".
    void ListBox1Click();

  private:
    WindowManager& manager_;
};

}  // namespace tamvirel
