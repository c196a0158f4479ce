// Tests of the application object: its title, the error box and its own top-level window.
#include "platform/forms/application.h"

#include "offscreen_application.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QWindow>

#include <gtest/gtest.h>
#include <stdexcept>
#include <string>

namespace tamvirel::forms {
namespace {

using testing::TestApplication;
using testing::WatchErrorBox;

struct TitleCase {
    const char* path;
    const char* title;
};

TEST(TitleFromProgramPath, IsTheFileNameCutAtItsFirstDotWithAllButTheFirstLowerCased) {
    const TitleCase cases[] = {
        {"/usr/local/bin/tamvirel", "tamvirel"},
        {"tamvirel", "tamvirel"},
        {"./Project1.exe", "Project1"},
        {"C:/Programs/PROJECT1.EXE", "Project1"},
        {"/opt/TamVirel.bin.old", "Tamvirel"},
        {"/home/u/build.d/tamvirel", "tamvirel"},
        {"/usr/bin/.hidden", ""},
        {"/usr/bin/", ""},
        {"", ""},
        {"/x/ÁRVÍZTŰRŐ.bin", "Árvíztűrő"},
    };
    for (const TitleCase& c : cases) {
        EXPECT_EQ(TApplication::TitleFromProgramPath(c.path), QString::fromUtf8(c.title)) << c.path;
    }
    EXPECT_EQ(TestApplication().Title(), QStringLiteral("tamvirel"));
}

struct MessageCase {
    const char* message;
    const char* shown;
};

// '.' is 0x2E: a last character below it is kept as it is, one above it gets a period.
const MessageCase kMessages[] = {
    {"Unable to insert a line", "Unable to insert a line."},
    {"List index out of bounds (-1)", "List index out of bounds (-1)"},
    {"'12a' is not a valid integer value", "'12a' is not a valid integer value."},
    {"Already closed.", "Already closed."},
    {"Stop!", "Stop!"},
    {"Minus -", "Minus -"},
    {"Path /", "Path /."},
    {"Digit 7", "Digit 7."},
    {"Ékezet ű", "Ékezet ű."},
    {"<b>not bold</b> & co", "<b>not bold</b> & co."},
    {"", ""},
};

TEST(ErrorBoxText, AppendsAPeriodOnlyAfterACharacterThatSortsAfterIt) {
    for (const MessageCase& c : kMessages) {
        EXPECT_EQ(TApplication::ErrorBoxText(c.message), QString::fromUtf8(c.shown)) << c.message;
    }
}

TEST(Dispatch, ShowsAFailureInThePlainTextErrorBoxAndGoesOn) {
    for (const MessageCase& c : kMessages) {
        int steps = 0;
        const testing::ErrorBoxSeen seen = WatchErrorBox([&] {
            TestApplication().Dispatch([&] {
                ++steps;
                throw std::runtime_error(c.message);
            });
            ++steps;
        });
        ASSERT_TRUE(seen.shown) << c.message;
        EXPECT_EQ(seen.text, QString::fromUtf8(c.shown));
        EXPECT_EQ(seen.caption, QStringLiteral("tamvirel"));
        EXPECT_EQ(seen.icon, QMessageBox::Critical);
        EXPECT_EQ(seen.buttons, QMessageBox::Ok);
        EXPECT_EQ(seen.format, Qt::PlainText);
        // The handler ended at the failure, and the caller went on after the box.
        EXPECT_EQ(steps, 2);
    }
}

TEST(Dispatch, RunsAHandlerThatSucceedsWithoutABox) {
    bool ran = false;
    const testing::ErrorBoxSeen seen =
        WatchErrorBox([&] { TestApplication().Dispatch([&] { ran = true; }); });
    EXPECT_TRUE(ran);
    EXPECT_FALSE(seen.shown);
}

TEST(Dispatch, StopsEvenAFailureThatIsNoStdException) {
    const testing::ErrorBoxSeen seen =
        WatchErrorBox([&] { TestApplication().Dispatch([] { throw 42; }); });
    ASSERT_TRUE(seen.shown);
    EXPECT_EQ(seen.text, QStringLiteral("Unknown exception."));
}

TEST(Initialize, MakesANativeTopLevelWindowTitledWithTheTitleAndNeverShowsIt) {
    const WId handle = TestApplication().Handle();
    ASSERT_NE(handle, 0u);
    QWindow* own = nullptr;
    for (QWindow* window : QGuiApplication::allWindows()) {
        if (window->handle() != nullptr && window->winId() == handle) {
            own = window;
        }
    }
    ASSERT_NE(own, nullptr);
    EXPECT_TRUE(own->isTopLevel());
    EXPECT_EQ(own->title(), QStringLiteral("tamvirel"));
    EXPECT_FALSE(own->isVisible());
    TestApplication().Initialize();
    EXPECT_EQ(TestApplication().Handle(), handle);
}

// The test program's main hands the application a command line of Qt options; none of them
// may reach Qt, which would mirror the layout, read a style sheet or retitle the windows.
TEST(TApplication, GivesTheToolkitTheProgramsNameAndNoOtherArgument) {
    EXPECT_EQ(QCoreApplication::arguments(),
              QStringList{QString::fromUtf8(testing::kTestProgramPath)});
    EXPECT_EQ(QGuiApplication::layoutDirection(), Qt::LeftToRight);
    EXPECT_TRUE(qApp->styleSheet().isEmpty());
    EXPECT_EQ(TestApplication().Title(), QStringLiteral("tamvirel"));
}

}  // namespace
}  // namespace tamvirel::forms
