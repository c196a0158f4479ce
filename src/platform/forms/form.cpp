// The form: a top-level window whose controls sit at designed places, scaled to the font.
#include "platform/forms/form.h"

#include "platform/forms/application.h"

#include <QCloseEvent>
#include <QFontMetrics>
#include <QPalette>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace tamvirel::forms {

namespace {

// The design font on a screen of `dpi` pixels per inch: the family if fontconfig has it, else
// what it gives in its place; a negative height counts design pixels, 1/96 inch each.
QFont DesignFont(const TFontDesign& design, int dpi) {
    QFont font(QString::fromUtf8(design.name));
    font.setPixelSize(
        std::max(1, static_cast<int>(std::lround(std::abs(design.height) * dpi / 96.0))));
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
    // The frame's top-left corner goes to the designed place (Qt positions a top-level window
    // by its frame when it is moved before it is shown).
    move(design_.bounds.left, design_.bounds.top);
    UpdateScale();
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

void TForm::UpdateScale() {
    // The font follows the resolution of the form's screen, and the layout follows the font's
    // text height there; a form that goes to another screen is scaled again.
    const int dpi = logicalDpiY();
    if (dpi == dpi_) {
        return;
    }
    dpi_ = dpi;
    const QFont font = DesignFont(design_.font, dpi);
    setFont(font);
    text_height_ = QFontMetrics(font).height();
    ApplyScale();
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
        case QEvent::ScreenChangeInternal:
            UpdateScale();
            break;
        case QEvent::Move:
        case QEvent::Show:
            UpdateScale();
            FitOuterSize();
            break;
        case QEvent::Resize:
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
