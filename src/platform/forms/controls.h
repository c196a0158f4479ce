// The button and the memo of the form layer.
#pragma once

#include "platform/forms/form.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QString>
#include <QStringList>

#include <functional>

namespace tamvirel::forms {

struct TButtonDesign {
    TBounds bounds;
    QString caption;
    int tab_order = 0;
    bool enabled = true;
};

// A push button. A click, by mouse, Space or Enter, runs OnClick through the application's
// dispatch, so that a failure in it ends in the error box.
class TButton : public QPushButton, public TControl {
  public:
    TButton(TForm& owner, const TButtonDesign& design);

    QWidget& Widget() override { return *this; }

    bool Enabled() const { return isEnabled(); }
    void SetEnabled(bool enabled) { setEnabled(enabled); }

    std::function<void()> OnClick;

  protected:
    void keyPressEvent(QKeyEvent* event) override;
};

struct TMemoDesign {
    TBounds bounds;
    QStringList lines;
    int tab_order = 0;
    bool read_only = true;
    // What a screen reader calls the box, which has no caption.
    QString accessible_name;
};

// A box of text lines; read-only, it can still be selected and copied.
class TMemo : public QPlainTextEdit, public TControl {
  public:
    TMemo(TForm& owner, const TMemoDesign& design);

    QWidget& Widget() override { return *this; }

    QStringList Lines() const;
    bool ReadOnly() const { return isReadOnly(); }
};

}  // namespace tamvirel::forms
