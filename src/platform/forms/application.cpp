// The application object: start-up, the main form, the event loop and the error box.
#include "platform/forms/application.h"

#include "platform/forms/form.h"

#include <QApplication>
#include <QMessageBox>
#include <QWindow>

namespace tamvirel::forms {

TApplication::TApplication(int& argc, char** argv)
    : title_(TitleFromProgramPath(argc > 0 && argv[0] != nullptr ? argv[0] : "")),
      qt_(std::make_unique<QApplication>(argc, argv)) {
    // The main form's closing ends the program (TForm::closeEvent), not the last visible window:
    // the main form may be hidden through its own line while the program goes on.
    qt_->setQuitOnLastWindowClosed(false);
}

TApplication::~TApplication() = default;

void TApplication::Initialize() {
    if (handle_ != nullptr) {
        return;
    }
    handle_ = std::make_unique<QWindow>();
    handle_->setTitle(title_);
    // create() makes the native window without mapping it: it exists, carries its title and is
    // reported by an enumeration of top-level windows, yet never appears on the screen.
    handle_->create();
}

void TApplication::AdoptForm(std::unique_ptr<TForm> form) {
    if (main_form_ == nullptr) {
        main_form_ = form.get();
        main_form_->SetMainForm(true);
    }
    forms_.push_back(std::move(form));
}

int TApplication::Run() {
    if (main_form_ == nullptr) {
        return 0;
    }
    main_form_->Show();
    return QApplication::exec();
}

void TApplication::Terminate() {
    QApplication::exit(0);
}

QString TApplication::TitleFromProgramPath(std::string_view path) {
    const std::size_t slash = path.find_last_of('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    name = name.substr(0, name.find('.'));
    const QString decoded =
        QString::fromLocal8Bit(name.data(), static_cast<qsizetype>(name.size()));
    if (decoded.isEmpty()) {
        return decoded;
    }
    return decoded.left(1) + decoded.mid(1).toLower();
}

QString TApplication::ErrorBoxText(std::string_view message) {
    QString text = QString::fromUtf8(message.data(), static_cast<qsizetype>(message.size()));
    if (!text.isEmpty() && text.back() > QLatin1Char('.')) {
        text += QLatin1Char('.');
    }
    return text;
}

void TApplication::Dispatch(const std::function<void()>& handler) noexcept {
    try {
        handler();
    } catch (const std::exception& failure) {
        ShowException(failure);
    } catch (...) {
        // Only std::exception is thrown by our code; anything else still stops here, so that the
        // event loop is never left by an exception.
        ShowMessage(ErrorBoxText("Unknown exception"));
    }
}

void TApplication::ShowException(const std::exception& failure) {
    ShowMessage(ErrorBoxText(failure.what()));
}

void TApplication::ShowMessage(const QString& text) {
    QMessageBox box(QMessageBox::Critical, title_, text, QMessageBox::Ok,
                    main_form_ != nullptr && main_form_->isVisible() ? main_form_ : nullptr);
    // A window title or a message may hold '<' and '&': never read as markup.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

}  // namespace tamvirel::forms
