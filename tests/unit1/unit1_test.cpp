// Tests of the main window: its layout at two text heights, its start state and its handlers.
#include "Unit1.h"

#include "catalogue/window_line.h"
#include "offscreen_application.h"
#include "support/fake_window_manager.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QFontMetrics>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include <cmath>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace tamvirel {
namespace {

using testing::FakeWindowManager;
using testing::TestApplication;
using testing::WatchErrorBox;

// Design values scaled the way the layout promises: by text height / 13, halves rounded up.
int Scaled(int value, int text_height) {
    // Each value is scaled on its own and rounded to the nearest whole pixel; at text height 16
    // the designed width 544 gives 544 * 16 / 13 = 669.54, so 670, and at height 13 every value
    // comes back unchanged.
    return static_cast<int>(std::lround(value * text_height / 13.0));
}

// The four values are scaled separately, so the right edge is not scaled as a whole; at height 16
// the list's QRect(8, 16, 273, 321) becomes (10, 20, 336, 395).
QRect Scaled(const QRect& r, int h) {
    return QRect(Scaled(r.x(), h), Scaled(r.y(), h), Scaled(r.width(), h), Scaled(r.height(), h));
}

// Each test gets a fresh form built on a fake manager that reports four windows, one of them
// without a title, so listing state never leaks between tests.
class Form1Test : public ::testing::Test {
  protected:
    // The untitled 0x600003 is why a listing yields three lines, not four: the listing tests below
    // expect it to be left out.
    Form1Test()
        : manager_({{0x600001, "Jegyzettömb"},
                    {0x600002, "Böngésző"},
                    {0x600003, ""},
                    {0x600004, "Árvíztűrő"}}),
          form_(std::make_unique<TForm1>(TestApplication(), manager_)) {}

    TForm1& Form() { return *form_; }

    // Keyboard and focus tests need the form active. An ASSERT failing here returns only from this
    // helper, so the calling test goes on after the failure is recorded.
    void ShowAndActivate() {
        form_->Show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form_.get()));
    }

    void Click(QWidget* widget) { QTest::mouseClick(widget, Qt::LeftButton); }

    // Clicks the centre of the row on the viewport, so the selection goes through the list's own
    // mouse handling rather than a set index; a row beyond Count() fails before any click.
    void ClickRow(int row) {
        forms::TListBox& list = *form_->ListBox1;
        ASSERT_LT(row, list.Count());
        const QRect place = list.visualRect(list.model()->index(row, 0));
        QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, place.center());
    }

    // Expected lines are built with the same formatter the form uses, so these tests check order
    // and content, not the exact text layout of a line.
    std::string Line(const char* title, HWND handle) { return FormatWindowLine(title, handle); }

    FakeWindowManager manager_;
    std::unique_ptr<TForm1> form_;
};

// `design` is in unscaled units (text height 13), `caption` is compared only for buttons, and
// `enabled` is the state right after construction.
struct ControlRow {
    const char* name;
    QWidget* widget;
    QRect design;
    QString caption;
    bool enabled;
};

// The table's order is also the expected tab order, which the focus-chain test compares against.
std::vector<ControlRow> ControlTable(TForm1& form) {
    return {
        {"Button1", form.Button1, QRect(320, 80, 153, 25), QStringLiteral("Programok listázása"),
         true},
        {"ListBox1", form.ListBox1, QRect(8, 16, 273, 321), QString(), true},
        {"Button2", form.Button2, QRect(312, 176, 75, 25), QStringLiteral("Eltüntet"), false},
        {"Button3", form.Button3, QRect(416, 176, 75, 25), QStringLiteral("Megjelenít"), false},
        {"Memo1", form.Memo1, QRect(320, 240, 169, 65), QString(), true},
    };
}

// Checks the window and every control against the designed table, scaled to the form's text
// height.
void ExpectLayout(TForm1& form, const QPoint& screen_origin) {
    const int h = form.TextHeight();
    EXPECT_EQ(h, QFontMetrics(form.font(), &form).height());
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Tamvirel v0.9"));
    // Only the position is unscaled: the frame's top left is always 70, 60 from the screen's
    // origin. At height 16 the size is 670 by 462, since 375 * 16 / 13 = 461.54.
    EXPECT_EQ(form.frameGeometry(),
              QRect(screen_origin + QPoint(70, 60), QSize(Scaled(544, h), Scaled(375, h))));
    EXPECT_LT(form.size().width(), form.frameGeometry().width()) << "the frame is not counted";
    // The client area must take the button colour, not the window colour.
    EXPECT_EQ(form.Client().palette().color(QPalette::Window),
              form.palette().color(QPalette::Button));
    EXPECT_EQ(form.ListBox1->ItemHeight(), Scaled(13, h));
    for (const ControlRow& row : ControlTable(form)) {
        SCOPED_TRACE(row.name);
        // Every control must sit in Client(), which is the widget the scroll test moves.
        EXPECT_EQ(row.widget->parentWidget(), &form.Client());
        EXPECT_EQ(row.widget->geometry(), Scaled(row.design, h));
        EXPECT_EQ(row.widget->isEnabled(), row.enabled);
        EXPECT_EQ(row.widget->font().family(), QStringLiteral("MS Sans Serif"));
        // Height -11: 11 pixels at 96 pixels per inch, more on a denser screen.
        EXPECT_EQ(row.widget->font().pixelSize(), std::lround(11 * form.logicalDpiY() / 96.0));
        // The cast yields null for the list and the memo, so only the three buttons have their
        // captions checked.
        if (auto* button = qobject_cast<QPushButton*>(row.widget)) {
            EXPECT_EQ(button->text(), row.caption);
        }
    }
}

TEST_F(Form1Test, FollowsTheDesignedLayoutAtTwoTextHeights) {
    ShowAndActivate();
    const int normal = Form().TextHeight();
    ExpectLayout(Form(), QPoint(0, 0));

    // A form opened on the denser screen gets a taller font, and every place and size with it.
    FakeWindowManager manager({});
    TForm1 dense(TestApplication(), manager);
    dense.setScreen(&testing::DenseScreen());
    dense.move(testing::DenseScreen().geometry().topLeft() + QPoint(70, 60));
    dense.Show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dense));
    // Without a taller text height the second layout check would only repeat the first.
    ASSERT_GT(dense.TextHeight(), normal);
    ExpectLayout(dense, testing::DenseScreen().geometry().topLeft());
}

TEST_F(Form1Test, TabsThroughTheControlsInTheirDesignedOrderFromTheFirstButton) {
    ShowAndActivate();
    EXPECT_EQ(QApplication::focusWidget(), Form().Button1);
    std::vector<QWidget*> controls;
    for (const ControlRow& row : ControlTable(Form())) {
        controls.push_back(row.widget);
    }
    std::vector<QWidget*> chain;
    QWidget* w = Form().Button1;
    // Walks the focus chain from the first button, keeping only the table's controls; the size cap
    // stops the walk if the chain never comes back to the first button.
    do {
        if (std::find(controls.begin(), controls.end(), w) != controls.end()) {
            chain.push_back(w);
        }
        w = w->nextInFocusChain();
    } while (w != Form().Button1 && chain.size() < 10);
    EXPECT_EQ(chain, controls);

    // Tab from the first button reaches the list; the disabled buttons are passed over.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), Form().ListBox1);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), Form().Memo1);
}

TEST_F(Form1Test, StartsWithAnEmptyListAndOnlyTheListingButtonEnabled) {
    EXPECT_EQ(Form().ListBox1->Count(), 0);
    EXPECT_EQ(Form().ListBox1->ItemIndex(), -1);
    EXPECT_TRUE(Form().Button1->Enabled());
    EXPECT_FALSE(Form().Button2->Enabled());
    EXPECT_FALSE(Form().Button3->Enabled());
    // Nothing is asked of the manager before the listing button is used.
    EXPECT_TRUE(manager_.visited.empty());
}

TEST_F(Form1Test, TheListingButtonListsTheTitledWindowsSorted) {
    ShowAndActivate();
    Click(Form().Button1);
    EXPECT_EQ(Form().ListBox1->Count(), 3);
    // Árvíztűrő comes first although an order by code points would put Á after J, so the listing
    // must compare titles by letter, not by raw character value.
    EXPECT_EQ(Form().ListBox1->Item(0), Line("Árvíztűrő", 0x600004));
    EXPECT_EQ(Form().ListBox1->Item(1), Line("Böngésző", 0x600002));
    EXPECT_EQ(Form().ListBox1->Item(2), Line("Jegyzettömb", 0x600001));
    // A listing selects nothing, so the hide button stays disabled.
    EXPECT_FALSE(Form().Button2->Enabled());
}

TEST_F(Form1Test, ASelectionByMouseEnablesBothButtonsAndChangesNothingElse) {
    ShowAndActivate();
    Click(Form().Button1);
    ClickRow(1);
    EXPECT_EQ(Form().ListBox1->ItemIndex(), 1);
    EXPECT_TRUE(Form().Button2->Enabled());
    EXPECT_TRUE(Form().Button3->Enabled());
    EXPECT_TRUE(Form().Button1->Enabled());
    EXPECT_EQ(Form().ListBox1->Count(), 3);
    // Selecting a line only enables the buttons; no window is hidden or shown.
    EXPECT_TRUE(manager_.show_calls.empty());
}

TEST_F(Form1Test, ASelectionByArrowKeysEnablesBothButtons) {
    ShowAndActivate();
    QTest::keyClick(Form().Button1, Qt::Key_Space);
    ASSERT_EQ(Form().ListBox1->Count(), 3);
    Form().ListBox1->setFocus();
    QTest::keyClick(Form().ListBox1, Qt::Key_Down);
    EXPECT_EQ(Form().ListBox1->ItemIndex(), 0);
    EXPECT_TRUE(Form().Button2->Enabled());
    EXPECT_TRUE(Form().Button3->Enabled());
    QTest::keyClick(Form().ListBox1, Qt::Key_Down);
    EXPECT_EQ(Form().ListBox1->ItemIndex(), 1);
    QTest::keyClick(Form().ListBox1, Qt::Key_Up);
    EXPECT_EQ(Form().ListBox1->ItemIndex(), 0);
}

TEST_F(Form1Test, ASelectionByTheRightKeyEnablesBothButtons) {
    ShowAndActivate();
    QTest::keyClick(Form().Button1, Qt::Key_Space);
    Form().ListBox1->setFocus();
    QTest::keyClick(Form().ListBox1, Qt::Key_Right);
    EXPECT_EQ(Form().ListBox1->ItemIndex(), 0);
    EXPECT_TRUE(Form().Button2->Enabled());
    EXPECT_TRUE(Form().Button3->Enabled());
}

TEST_F(Form1Test, EndSelectsTheLastLineEvenWithNoneSelectedYet) {
    ShowAndActivate();
    QTest::keyClick(Form().Button1, Qt::Key_Space);
    Form().ListBox1->setFocus();
    QTest::keyClick(Form().ListBox1, Qt::Key_End);
    EXPECT_EQ(Form().ListBox1->ItemIndex(), 2);
    EXPECT_TRUE(Form().Button2->Enabled());
    QTest::keyClick(Form().ListBox1, Qt::Key_Home);
    EXPECT_EQ(Form().ListBox1->ItemIndex(), 0);
}

TEST_F(Form1Test, TheButtonsStayEnabledAfterASecondListingAndThenReportNoSelection) {
    ShowAndActivate();
    Click(Form().Button1);
    ClickRow(0);
    // Return on the first button lists again: the list is emptied and refilled to three lines with
    // no selection, yet the buttons stay enabled from before.
    QTest::keyClick(Form().Button1, Qt::Key_Return);
    EXPECT_EQ(Form().ListBox1->Count(), 3) << "listed again, once";
    EXPECT_EQ(Form().ListBox1->ItemIndex(), -1);
    EXPECT_TRUE(Form().Button2->Enabled());
    EXPECT_TRUE(Form().Button3->Enabled());

    for (QPushButton* button :
         {static_cast<QPushButton*>(Form().Button2), static_cast<QPushButton*>(Form().Button3)}) {
        // With the index at -1 each button reports the list index error in a box captioned
        // "tamvirel" instead of acting on any window.
        const testing::ErrorBoxSeen seen = WatchErrorBox([&] { Click(button); });
        ASSERT_TRUE(seen.shown);
        EXPECT_EQ(seen.text, QStringLiteral("List index out of bounds (-1)"));
        EXPECT_EQ(seen.caption, QStringLiteral("tamvirel"));
    }
    EXPECT_TRUE(manager_.show_calls.empty());
    // The program went on: the next selection and command work.
    ClickRow(2);
    Click(Form().Button2);
    EXPECT_EQ(manager_.show_calls, (std::vector<std::pair<HWND, int>>{{0x600001, SW_HIDE}}));
}

// Emptying the selection by the user used to end the next command in the index error box.
TEST_F(Form1Test, AClickBelowTheLastLineLeavesTheSelectedLineForTheNextCommand) {
    ShowAndActivate();
    Click(Form().Button1);
    ClickRow(1);
    forms::TListBox& list = *Form().ListBox1;
    const QRect last = list.visualRect(list.model()->index(list.Count() - 1, 0));
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {},
                      QPoint(last.center().x(), last.bottom() + 2 * last.height()));
    const testing::ErrorBoxSeen seen = WatchErrorBox([&] { Click(Form().Button2); });
    EXPECT_FALSE(seen.shown) << seen.text.toStdString();
    EXPECT_EQ(manager_.show_calls, (std::vector<std::pair<HWND, int>>{{0x600002, SW_HIDE}}));
}

TEST_F(Form1Test, HideAndShowActOnTheWindowOfTheSelectedLine) {
    ShowAndActivate();
    Click(Form().Button1);
    ClickRow(1);
    Click(Form().Button2);
    EXPECT_FALSE(manager_.IsShown(0x600002));
    Form().Button3->setFocus();
    // Keypad Enter presses the focused button just as Return does.
    QTest::keyClick(Form().Button3, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_TRUE(manager_.IsShown(0x600002));
    EXPECT_EQ(manager_.show_calls,
              (std::vector<std::pair<HWND, int>>{{0x600002, SW_HIDE}, {0x600002, SW_SHOW}}));
    // Hiding and showing leave the list and its selection as they were.
    EXPECT_EQ(Form().ListBox1->ItemIndex(), 1);
    EXPECT_EQ(Form().ListBox1->Count(), 3);
}

TEST_F(Form1Test, ALineTheListRefusesEndsTheListingInTheErrorBoxKeepingTheLinesBefore) {
    ShowAndActivate();
    // The refused line is the third titled window the manager reports (0x600004); the two kept are
    // those reported before it, shown sorted, even though Árvíztűrő would have sorted first.
    Form().ListBox1->SetLineLimit(2);
    const testing::ErrorBoxSeen seen = WatchErrorBox([&] { Click(Form().Button1); });
    ASSERT_TRUE(seen.shown);
    EXPECT_EQ(seen.text, QStringLiteral("Unable to insert a line."));
    EXPECT_EQ(Form().ListBox1->Count(), 2);
    EXPECT_EQ(Form().ListBox1->Item(0), Line("Böngésző", 0x600002));
    EXPECT_EQ(Form().ListBox1->Item(1), Line("Jegyzettömb", 0x600001));
}

TEST_F(Form1Test, TheMemoHoldsItsFourLinesReadOnlyYetSelectableAndCopyable) {
    ShowAndActivate();
    const QStringList lines = Form().Memo1->Lines();
    ASSERT_EQ(lines.size(), 4);
    EXPECT_TRUE(lines[0].contains(QStringLiteral("example.")));
    EXPECT_EQ(lines[1], QString());
    EXPECT_EQ(lines[2], QStringLiteral("e-mail:"));
    EXPECT_TRUE(lines[3].endsWith(QStringLiteral("@example.org")));
    EXPECT_TRUE(Form().Memo1->ReadOnly());

    Form().Memo1->setFocus();
    // X and Delete must leave the read-only text unchanged.
    QTest::keyClick(Form().Memo1, Qt::Key_X);
    QTest::keyClick(Form().Memo1, Qt::Key_Delete);
    EXPECT_EQ(Form().Memo1->Lines(), lines);
    // Cleared first so that text left on the clipboard cannot pass the copy check.
    QApplication::clipboard()->clear();
    QTest::keyClick(Form().Memo1, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(Form().Memo1, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), lines.join(QLatin1Char('\n')));
}

TEST_F(Form1Test, KeepsTheControlsInPlaceAndScrollsWhenTheWindowIsTooSmall) {
    ShowAndActivate();
    const QRect memo = Form().Memo1->geometry();
    // Smaller than the designed client area, so both scroll bars must appear; qWait(0) lets the
    // resize and layout events run before the checks.
    Form().resize(200, 150);
    QTest::qWait(0);
    EXPECT_TRUE(Form().horizontalScrollBar()->isVisible());
    EXPECT_TRUE(Form().verticalScrollBar()->isVisible());
    EXPECT_GT(Form().horizontalScrollBar()->maximum(), 0);
    EXPECT_EQ(Form().Memo1->geometry(), memo);
    // Scrolling moves Client(), not the controls, so the memo's place relative to its parent stays
    // the same.
    Form().horizontalScrollBar()->setValue(Form().horizontalScrollBar()->maximum());
    EXPECT_EQ(Form().Memo1->geometry(), memo) << "places are kept within the client area";

    Form().resize(900, 700);
    QTest::qWait(0);
    EXPECT_FALSE(Form().horizontalScrollBar()->isVisible());
    EXPECT_FALSE(Form().verticalScrollBar()->isVisible());
    EXPECT_EQ(Form().Memo1->geometry(), memo);
}

TEST_F(Form1Test, ShowsHungarianTextAndNamesEachControlForScreenReaders) {
    const QFontMetrics metrics(Form().Button1->font(), Form().Button1);
    // Every Hungarian accented letter, small and capital, must have a glyph in the buttons' font.
    for (const QChar c : QStringLiteral("áéíóöőúüűÁÉÍÓÖŐÚÜŰ")) {
        EXPECT_TRUE(metrics.inFont(c)) << QString(c).toStdString();
    }
    const struct {
        QWidget* widget;
        QString name;
    } names[] = {
        {Form().Button1, QStringLiteral("Programok listázása")},
        {Form().ListBox1, QStringLiteral("Ablakok")},
        {Form().Button2, QStringLiteral("Eltüntet")},
        {Form().Button3, QStringLiteral("Megjelenít")},
        {Form().Memo1, QStringLiteral("Kapcsolat")},
        {form_.get(), QStringLiteral("Tamvirel v0.9")},
    };
    // Each control and the form itself must carry its accessible name.
    for (const auto& n : names) {
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(n.widget);
        ASSERT_NE(accessible, nullptr);
        EXPECT_EQ(accessible->text(QAccessible::Name), n.name);
    }
}

TEST(Run, ShowsTheMainFormGoesOnWhileItIsHiddenAndEndsWhenItIsClosed) {
    FakeWindowManager manager({});
    TForm1* Form1 = nullptr;
    // CreateForm fills in the pointer and makes the form the application's main form.
    TestApplication().CreateForm(Form1, manager);
    ASSERT_NE(Form1, nullptr);
    ASSERT_EQ(TestApplication().MainForm(), Form1);
    bool was_visible = false;
    bool ran_while_hidden = false;
    // The timers fire only once Run() has started the loop; the captured locals stay alive because
    // Run() returns before the test ends.
    QTimer::singleShot(0, [&] {
        was_visible = Form1->isVisible();
        Form1->hide();
        // Hidden, not closed: the loop still runs this, and only the close ends it.
        QTimer::singleShot(0, [&] {
            ran_while_hidden = true;
            Form1->show();
            Form1->close();
        });
    });
    // Run() returns 0 only after the close, not after the hide.
    EXPECT_EQ(TestApplication().Run(), 0);
    EXPECT_TRUE(was_visible);
    EXPECT_TRUE(ran_while_hidden);
}

}  // namespace
}  // namespace tamvirel
