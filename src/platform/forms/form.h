// The form: a top-level window whose controls sit at designed places, scaled to the font.
#pragma once

#include "platform/forms/design.h"

#include <QScrollArea>
#include <QString>

#include <vector>

class QWidget;

namespace tamvirel::forms {

class TApplication;
class TForm;

// A font as designed: a family and a height; a negative height is the character height in
// design pixels (-11 is 8 points at 96 pixels per inch).
struct TFontDesign {
    const char* name = "MS Sans Serif";
    int height = -11;
};

// What a form is made from; controls add their own designs as they are created.
struct TFormDesign {
    QString caption;
    // The place of the window's frame on the screen, and its outer size (frame included).
    TBounds bounds;
    TFontDesign font;
};

// What every control shares: its designed place and its position in the tab order.
class TControl {
  public:
    TControl(const TBounds& bounds, int tab_order) : bounds_(bounds), tab_order_(tab_order) {}
    virtual ~TControl() = default;

    const TBounds& DesignBounds() const { return bounds_; }
    int TabOrder() const { return tab_order_; }
    virtual QWidget& Widget() = 0;

    // Called by the form whenever its scale is set; controls with scaled properties of their
    // own (the list's item height) override it.
    virtual void ScaleChanged(const TForm& form) { (void)form; }

  private:
    TBounds bounds_;
    int tab_order_;
};

// A form window. The controls sit on a client area of the form's button-face colour at their
// scaled places; they keep those places when the window is resized, and when the window is too
// small to show them all, the client area scrolls.
class TForm : public QScrollArea {
  public:
    TForm(TApplication& application, const TFormDesign& design);
    ~TForm() override;

    TApplication& Application() const { return application_; }

    // The parent of the form's controls.
    QWidget& Client() const { return *client_; }

    // The font's text height on the form's screen, and a design value scaled by it.
    int TextHeight() const { return text_height_; }
    int Scale(int value) const { return ScaleDesign(value, text_height_); }
    QRect Scale(const TBounds& bounds) const;

    // The window's outer size the design asks for, scaled.
    QSize OuterSize() const;

    // Places a control created on this form and puts it into the tab order; each control calls
    // this at the end of its construction.
    void InsertControl(TControl& control);

    // Shows the form at its designed place, with the first control of the tab order focused.
    void Show();

    void SetMainForm(bool main) { main_form_ = main; }

  protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    void UpdateScale();
    void ApplyScale();
    void FitOuterSize();

    TApplication& application_;
    TFormDesign design_;
    QWidget* client_;
    std::vector<TControl*> controls_;
    int text_height_ = DesignTextHeight;
    // The screen resolution the font and the layout were last made for.
    int dpi_ = 0;
    bool main_form_ = false;
    // Set once the outer size has been fitted to a frame drawn by a window manager.
    bool frame_fitted_ = false;
};

}  // namespace tamvirel::forms
