// The application object: start-up, the main form, the event loop and the error box.
#include "platform/forms/application.h"

#include "platform/forms/form.h"
#include "platform/forms/pending_work.h"
#include "platform/forms/x11_application_window.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QIcon>
#include <QMessageBox>
#include <QWindow>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace tamvirel::forms {

namespace {

// How Qt's xcb platform begins the warning it gives when its connection to the X server breaks
// (the server went away); it then calls exit(1) from inside the event loop. Qt offers no hook
// for this moment but its message handler.
constexpr char kConnectionBroke[] = "The X11 connection broke";

// How Qt begins the warning it gives when XDG_RUNTIME_DIR is unset (a session without a login
// manager, as root in CI); it then uses a private directory of its own making, checked for its
// owner and mode, so nothing is wrong that the user could mend. Its warnings about that
// directory's permissions begin differently and go through.
constexpr char kRuntimeDirUnset[] = "QStandardPaths: XDG_RUNTIME_DIR not set";

// How Qt begins the warning it gives for every title whose script its font engine cannot shape
// with the font's OpenType tables (Thaana, say); the text is drawn all the same. It is Qt's note
// about its fonts, not the program's output.
constexpr char kOpenTypeMissing[] = "OpenType support missing";

// The program file's name: `path` without its directory.
std::string_view FileNameOf(std::string_view path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The program file's name, which begins the program's own line, and the handler that was in place
// before ours.
std::string program_name;
QtMessageHandler previous_handler = nullptr;

// Says in one line of the program's own that the display is lost, and ends the process there:
// nothing can be shown any more, and exit() would run the destructors of static objects while
// Qt's threads still use them. Qt may warn of a request that failed (a shared-memory segment for
// a paint, say) before it notices why and says so, hence the look at its connection. Every other
// message goes on to the previous handler.
void HandleQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtWarningMsg && (message.startsWith(QLatin1String(kConnectionBroke)) ||
                                 X11ApplicationWindow::ToolkitConnectionBroken())) {
        const char* display = std::getenv("DISPLAY");
        std::fprintf(stderr, "%s: lost the connection to the X display \"%s\"\n",
                     program_name.c_str(), display != nullptr ? display : "");
        std::fflush(stderr);
        std::_Exit(EXIT_FAILURE);
    }
    if (type == QtWarningMsg && message.startsWith(QLatin1String(kRuntimeDirUnset))) {
        return;
    }
    // Qt indents this one.
    if (message.trimmed().startsWith(QLatin1String(kOpenTypeMissing))) {
        return;
    }
    if (previous_handler != nullptr) {
        previous_handler(type, context, message);
    }
}

// Puts the handler in place, then starts Qt, which connects to the display.
std::unique_ptr<QApplication> StartToolkit(int& argc, char** argv) {
    program_name = FileNameOf(argv[0]);
    const QtMessageHandler previous = qInstallMessageHandler(HandleQtMessage);
    if (previous != HandleQtMessage) {
        previous_handler = previous;
    }
    // The form scales itself to its font's text height on the screen, and its place on the
    // screen is in screen pixels. Qt's own device-pixel scaling (from Xft.dpi) would put that
    // place in scaled pixels, where a factor such as 1.5 cannot even reach it (70 / 1.5 is no
    // whole number).
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    return std::make_unique<QApplication>(argc, argv);
}

// The program's icon at every size the program carries (":/icons/<size>x<size>/tamvirel.png",
// rendered from the installed SVG at build time); a null icon in a program built without them.
QIcon ProgramIcon() {
    QIcon icon;
    const QDir sizes(QStringLiteral(":/icons"));
    for (const QString& size : sizes.entryList(QDir::Dirs)) {
        const QString file = sizes.filePath(size + QStringLiteral("/tamvirel.png"));
        if (QFile::exists(file)) {
            icon.addFile(file);
        }
    }
    return icon;
}

}  // namespace

TApplication::TApplication(int argc, char** argv)
    : title_(TitleFromProgramPath(argc > 0 && argv[0] != nullptr ? argv[0] : "")),
      program_path_(argc > 0 && argv[0] != nullptr ? argv[0] : ""),
      toolkit_argv_{program_path_.data(), nullptr},
      qt_(StartToolkit(toolkit_argc_, toolkit_argv_)) {
    // The main form's closing ends the program (TForm::closeEvent), not the last visible window:
    // the main form may be hidden through its own line while the program goes on.
    qt_->setQuitOnLastWindowClosed(false);
    // Every window of the program carries its icon: on X11 as _NET_WM_ICON at each size the
    // package installs (EWMH 5.9), which panels and switchers show. Wayland compositors look the
    // icon up by the desktop entry that the application id names (tamvirel.desktop).
    QGuiApplication::setDesktopFileName(QStringLiteral("tamvirel"));
    QApplication::setWindowIcon(ProgramIcon());
}

TApplication::~TApplication() {
    pending_work_.reset();
    qInstallMessageHandler(previous_handler);
}

void TApplication::WatchPendingWork(PendingWork work) {
    pending_work_ = std::make_unique<PendingWorkDriver>(std::move(work));
}

void TApplication::Initialize() {
    if (x11_window_ != nullptr || handle_ != nullptr) {
        return;
    }
    x11_window_ = X11ApplicationWindow::Adopt(title_, [this] { Terminate(); });
    if (x11_window_ != nullptr) {
        return;
    }
    handle_ = std::make_unique<QWindow>();
    handle_->setTitle(title_);
    // create() makes the native window without mapping it: it exists, carries its title and is
    // reported by an enumeration of top-level windows, yet never appears on the screen.
    handle_->create();
}

WId TApplication::Handle() const {
    if (x11_window_ != nullptr) {
        return x11_window_->Handle();
    }
    return handle_ != nullptr ? handle_->winId() : 0;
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
    std::string_view name = FileNameOf(path);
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
    if (pending_work_ != nullptr && pending_work_->MustWait()) {
        try {
            pending_work_->Hold([this, handler] { Dispatch(handler); });
            return;
        } catch (...) {
            // Out of memory to hold it: it runs now, as it would without pending work.
        }
    }
    if (pending_work_ != nullptr) {
        pending_work_->HandlerBegins();
    }
    try {
        handler();
    } catch (const std::exception& failure) {
        ShowException(failure);
    } catch (...) {
        // Only std::exception is thrown by our code; anything else still stops here, so that the
        // event loop is never left by an exception.
        ShowMessage(ErrorBoxText("Unknown exception"));
    }
    if (pending_work_ != nullptr) {
        pending_work_->HandlerEnds();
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
