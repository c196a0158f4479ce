// The application object of the widget tests, on Qt's offscreen platform.
#include "offscreen_application.h"

#include <QAbstractButton>
#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace tamvirel::testing {

namespace {

forms::TApplication* the_application = nullptr;

// Two screens for the offscreen platform; window frames are simulated, as a manager draws them.
std::string WriteScreenConfiguration() {
    const std::string path =
        "/tmp/tamvirel-offscreen-" + std::to_string(static_cast<long>(::getpid())) + ".json";
    std::ofstream(path) << R"({"windowFrameMargins": true, "screens": [
 {"name": "normal", "x": 0, "y": 0, "width": 1600, "height": 1200,
  "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1},
 {"name": "dense", "x": 1600, "y": 0, "width": 2400, "height": 1800,
  "logicalDpi": 144, "logicalBaseDpi": 96, "dpr": 1}]})";
    return path;
}

// The offscreen platform warns on every window that it keeps no size hints; nothing else is
// dropped.
QtMessageHandler default_handler = nullptr;
void QuietHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (message.contains(QLatin1String("propagateSizeHints")) ||
        message.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR"))) {
        return;
    }
    default_handler(type, context, message);
}

}  // namespace

forms::TApplication& TestApplication() {
    return *the_application;
}

QScreen& DenseScreen() {
    for (QScreen* screen : QGuiApplication::screens()) {
        if (screen->name() == QLatin1String("dense")) {
            return *screen;
        }
    }
    throw std::runtime_error("the offscreen platform has no dense screen");
}

ErrorBoxSeen WatchErrorBox(const std::function<void()>& trigger) {
    ErrorBoxSeen seen;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || !box->isVisible()) {
            return;
        }
        seen.shown = true;
        seen.text = box->text();
        seen.caption = box->windowTitle();
        seen.icon = box->icon();
        seen.buttons = box->standardButtons();
        seen.format = box->textFormat();
        box->button(QMessageBox::Ok)->click();
    });
    poll.start();
    trigger();
    poll.stop();
    return seen;
}

}  // namespace tamvirel::testing

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // The tests choose their platform themselves, whatever the caller's environment says: no
    // display is needed, and a 144-dpi screen enlarges fonts instead of scaling pixels.
    const std::string configuration = tamvirel::testing::WriteScreenConfiguration();
    ::setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + configuration).c_str(), 1);
    ::setenv("QT_ENABLE_HIGHDPI_SCALING", "0", 1);
    ::unsetenv("QT_SCALE_FACTOR");
    ::unsetenv("QT_FONT_DPI");
    tamvirel::testing::default_handler = qInstallMessageHandler(tamvirel::testing::QuietHandler);
    // Qt's own options after the program's name: the application must keep them from Qt.
    std::string program = tamvirel::testing::kTestProgramPath;
    char reverse[] = "-reverse";
    char title_option[] = "-qwindowtitle";
    char title[] = "Idegen";
    char style_option[] = "-stylesheet";
    char style[] = "/nonexistent/tamvirel.qss";
    char* qt_argv[] = {program.data(), reverse, title_option, title, style_option, style, nullptr};
    const int qt_argc = 6;
    int result = 1;
    {
        tamvirel::forms::TApplication application(qt_argc, qt_argv);
        std::remove(configuration.c_str());
        application.Initialize();
        tamvirel::testing::the_application = &application;
        result = RUN_ALL_TESTS();
        tamvirel::testing::the_application = nullptr;
    }
    return result;
}
