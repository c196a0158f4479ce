// The main window: the window list, the three command buttons and the contact box.
#pragma once

#include "catalogue/window_manager.h"
#include "platform/forms/application.h"
#include "platform/forms/controls.h"
#include "platform/forms/form.h"
#include "platform/forms/list_box.h"

namespace tamvirel {

// The main window. Its commands run against the window manager it is given.
class TForm1 : public forms::TForm {
  public:
    TForm1(forms::TApplication& application, WindowManager& manager);

    forms::TButton* Button1;
    forms::TListBox* ListBox1;
    forms::TButton* Button2;
    forms::TButton* Button3;
    forms::TMemo* Memo1;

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
