// The button and the memo of the form layer.
#include "platform/forms/controls.h"

#include "platform/forms/application.h"

#include <QKeyEvent>
#include <QTextDocument>

namespace tamvirel::forms {

TButton::TButton(TForm& owner, const TButtonDesign& design)
    : QPushButton(design.caption), TControl(design.bounds, design.tab_order) {
    setAccessibleName(design.caption);
    setEnabled(design.enabled);
    setFocusPolicy(Qt::StrongFocus);
    TApplication& application = owner.Application();
    connect(this, &QPushButton::clicked, this, [this, &application] {
        if (OnClick) {
            application.Dispatch(OnClick);
        }
    });
    owner.InsertControl(*this);
}

void TButton::keyPressEvent(QKeyEvent* event) {
    // Outside a dialog a Qt button answers Space only; a form's focused button also answers
    // Enter.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier) {
            click();
            return;
        }
    }
    QPushButton::keyPressEvent(event);
}

TMemo::TMemo(TForm& owner, const TMemoDesign& design) : TControl(design.bounds, design.tab_order) {
    setAccessibleName(design.accessible_name);
    setPlainText(design.lines.join(QLatin1Char('\n')));
    setReadOnly(design.read_only);
    if (design.read_only) {
        setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    }
    // A narrow margin, so that the designed height holds its lines as a native box does.
    document()->setDocumentMargin(2);
    setTabChangesFocus(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFocusPolicy(Qt::StrongFocus);
    owner.InsertControl(*this);
}

QStringList TMemo::Lines() const {
    return toPlainText().split(QLatin1Char('\n'));
}

}  // namespace tamvirel::forms
