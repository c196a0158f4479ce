// The application object of the widget tests, on Qt's offscreen platform.
#pragma once

#include "platform/forms/application.h"

#include <QScreen>

#include <functional>
#include <string>

namespace tamvirel::testing {

// The program path the tests' application is started under; its title is "tamvirel".
inline constexpr const char* kTestProgramPath = "/usr/local/bin/tamvirel";

// The one application of a test program, made by its main before any test runs. Its offscreen
// desktop has two screens side by side: the first at 96 pixels per inch, the second at 144, so
// that a form moved to the second gets a larger text height.
forms::TApplication& TestApplication();
QScreen& DenseScreen();

// What an error box showed.
struct ErrorBoxSeen {
    bool shown = false;
    QString text;
    QString caption;
    int icon = 0;
    int buttons = 0;
    Qt::TextFormat format = Qt::AutoText;
};

// Runs `trigger`, which is expected to open a modal error box, records what the box shows and
// presses its OK button. `shown` is false when no box opened before `trigger` returned.
ErrorBoxSeen WatchErrorBox(const std::function<void()>& trigger);

}  // namespace tamvirel::testing
