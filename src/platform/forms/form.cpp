// The form: a top-level window whose controls sit at designed places, scaled to the font.
#include "platform/forms/form.h"

#include "platform/forms/application.h"

#include <QCloseEvent>
#include <QFontMetrics>
#include <QPalette>

#include <algorithm>
#include <cstdlib>

namespace tamvirel::forms {

int ScaleDesign(int value, int text_height) {
    const long long product = static_cast<long long>(value) * text_height;
    const long long half = DesignTextHeight / 2;
    return static_cast<int>(product >= 0 ? (product + half) / DesignTextHeight
                                         : -((-product + half) / DesignTextHeight));
}

namespace {

// The design font on this system: the family if fontconfig has it, else what it gives in its
// place; a negative height counts design pixels, which are 1/96 inch, so it becomes points and
// follows the screen's resolution.
QFont DesignFont(const TFontDesign& design) {
    QFont font(QString::fromUtf8(design.name));
    font.setPointSizeF(std::abs(design.height) * 72.0 / 96.0);
    font.setWeight(QFont::Normal);
    font.setItalic(false);
    return font;
}

// The colour of button faces as the background of the whole client area.
void PaintAsButtonFace(QWidget& widget) {
    QPalette palette = widget.palette();
    palette.setColor(QPalette::Window, palette.color(QPalette::Button));
    widget.setPalette(palette);
    widget.setBackgroundRole(QPalette::Window);
    widget.setAutoFillBackground(true);
}

}  // namespace

TForm::TForm(TApplication& application, const TFormDesign& design)
    : application_(application), design_(design), client_(new QWidget) {
    setWindowTitle(design_.caption);
    setAccessibleName(design_.caption);
    setFont(DesignFont(design_.font));
    setFrameShape(QFrame::NoFrame);
    // Only the controls take part in the tab order, never the scrolling frame around them.
    setFocusPolicy(Qt::NoFocus);
    PaintAsButtonFace(*this);
    PaintAsButtonFace(*viewport());
    PaintAsButtonFace(*client_);
    // The client area follows the window's size, but never shrinks below what holds every
    // control: below that, the scroll bars appear and the controls stay where they are.
    setWidgetResizable(true);
    setWidget(client_);
    text_height_ = fontMetrics().height();
    // The frame's top-left corner goes to the designed place (Qt positions a top-level window
    // by its frame when it is moved before it is shown).
    move(design_.bounds.left, design_.bounds.top);
    ApplyScale();
}

TForm::~TForm() = default;

QRect TForm::Scale(const TBounds& bounds) const {
    return QRect(Scale(bounds.left), Scale(bounds.top), Scale(bounds.width), Scale(bounds.height));
}

QSize TForm::OuterSize() const {
    return QSize(Scale(design_.bounds.width), Scale(design_.bounds.height));
}

void TForm::InsertControl(TControl& control) {
    QWidget& widget = control.Widget();
    widget.setParent(client_);
    controls_.push_back(&control);
    std::stable_sort(controls_.begin(), controls_.end(),
                     [](TControl* a, TControl* b) { return a->TabOrder() < b->TabOrder(); });
    for (std::size_t i = 1; i < controls_.size(); ++i) {
        QWidget::setTabOrder(&controls_[i - 1]->Widget(), &controls_[i]->Widget());
    }
    ApplyScale();
    widget.show();
}

void TForm::ApplyScale() {
    QSize extent(0, 0);
    for (TControl* control : controls_) {
        const QRect place = Scale(control->DesignBounds());
        control->Widget().setGeometry(place);
        control->ScaleChanged(*this);
        extent = extent.expandedTo(QSize(place.right() + 1, place.bottom() + 1));
    }
    client_->setMinimumSize(extent);
    const QSize frame = frame_fitted_ ? frameGeometry().size() - size() : QSize(0, 0);
    resize(OuterSize() - frame);
}

void TForm::FitOuterSize() {
    if (frame_fitted_ || !isVisible()) {
        return;
    }
    // The outer size includes the frame when a window manager draws one: once the frame is
    // known, the client area gives up its size.
    const QSize frame = frameGeometry().size() - size();
    if (frame.width() > 0 || frame.height() > 0) {
        frame_fitted_ = true;
        resize(OuterSize() - frame);
    }
}

void TForm::Show() {
    show();
    if (!controls_.empty()) {
        controls_.front()->Widget().setFocus(Qt::OtherFocusReason);
    }
}

bool TForm::event(QEvent* event) {
    const bool handled = QScrollArea::event(event);
    switch (event->type()) {
        case QEvent::FontChange:
        case QEvent::ScreenChangeInternal: {
            // Another screen may give the font another text height: scale again.
            const int height = fontMetrics().height();
            if (height != text_height_) {
                text_height_ = height;
                ApplyScale();
            }
            break;
        }
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
            FitOuterSize();
            break;
        default:
            break;
    }
    return handled;
}

void TForm::closeEvent(QCloseEvent* event) {
    event->accept();
    if (main_form_) {
        application_.Terminate();
    }
}

}  // namespace tamvirel::forms
