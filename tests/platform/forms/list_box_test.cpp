// Tests of the list box: byte-exact lines, their sort order, the batch of adds and the failures.
#include "platform/forms/list_box.h"

#include "catalogue/window_line.h"
#include "offscreen_application.h"

#include <QAbstractItemModel>
#include <QCoreApplication>
#include <QLocale>
#include <QScrollBar>
#include <QTest>

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace tamvirel::forms {
namespace {

using testing::TestApplication;

// A form holding one list, made with the locale the test chooses (the list takes its
// collation from the default locale when it is made).
class ListBoxTest : public ::testing::Test {
  protected:
    void Make(const QLocale& locale) {
        QLocale::setDefault(locale);
        form_ = std::make_unique<TForm>(
            TestApplication(), TFormDesign{QStringLiteral("List"), {10, 10, 300, 300}, {}});
        list_ = new TListBox(*form_, TListBoxDesign{{8, 8, 200, 200}, 13, 0, QStringLiteral("L")});
        list_->OnClick = [this] { ++clicks_; };
    }
    void SetUp() override { Make(QLocale(QLocale::English, QLocale::UnitedStates)); }
    void TearDown() override { QLocale::setDefault(QLocale::system()); }

    std::vector<std::string> Lines() const {
        std::vector<std::string> lines;
        for (int i = 0; i < list_->Count(); ++i) {
            lines.push_back(list_->Item(i));
        }
        return lines;
    }

    std::unique_ptr<TForm> form_;
    TListBox* list_ = nullptr;
    int clicks_ = 0;
};

TEST_F(ListBoxTest, GivesEachLineBackByteForByteAndShowsItDecoded) {
    const std::vector<std::string> lines = {
        std::string("Nul\0inside", 10),
        "\xff\xfe not UTF-8",
        "Árvíztűrő tükörfúrógép",
        std::string(254, 'x') + std::string(114, ' ') + "4294967295",
        "",
        "  spaces  ",
        // Lines whose runs of spaces and trailing digits the list holds apart from the rest.
        "123",
        "  0042",
        "Build 42" + std::string(114, ' ') + "123",
        "ends in spaces  " + std::string(114, ' ') + "7",
        "1 2 3 ",
        std::string(300, ' ') + "9",
    };
    for (const std::string& line : lines) {
        list_->Add(line);
    }
    std::vector<std::string> sorted = Lines();
    std::vector<std::string> expected = lines;
    std::sort(sorted.begin(), sorted.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(sorted, expected);

    QCoreApplication::processEvents();
    const QAbstractItemModel& model = *list_->model();
    ASSERT_EQ(model.rowCount(), static_cast<int>(lines.size()));
    for (int row = 0; row < model.rowCount(); ++row) {
        std::string bytes = list_->Item(row);
        // A window line's gap (HandleGap spaces) or a longer one, and the number after it, are
        // out of view and not drawn.
        const std::size_t digits = bytes.find_last_not_of("0123456789") + 1;
        const std::size_t head = bytes.find_last_not_of(' ', digits - 1) + 1;
        if (digits > 0 && digits < bytes.size() && head <= digits && digits - head >= HandleGap) {
            bytes.resize(head);
        }
        EXPECT_EQ(model.index(row, 0).data(Qt::DisplayRole).toString(),
                  QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size())));
    }
}

TEST_F(ListBoxTest, DrawsALineWithoutTheNumberThatItsGapPushesOutOfView) {
    const std::string gap(114, ' ');
    struct Case {
        std::string line;
        QString shown;
    } const cases[] = {
        {"Notepad" + gap + "482", "Notepad"},
        {"Build 42" + gap + "123", "Build 42"},
        {"  padded  " + gap + "5", "  padded"},
        {gap + "7", ""},
        {"abc 12", "abc 12"},  // one space hides nothing
        {"no number" + gap, "no number" + QString(114, ' ')},
    };
    for (const Case& c : cases) {
        list_->Add(c.line);
    }
    QCoreApplication::processEvents();
    const QAbstractItemModel& model = *list_->model();
    for (const Case& c : cases) {
        int row = 0;
        while (row < list_->Count() && list_->Item(row) != c.line) {
            ++row;
        }
        ASSERT_LT(row, list_->Count()) << c.line;
        EXPECT_EQ(model.index(row, 0).data(Qt::DisplayRole).toString(), c.shown) << c.line;
    }
}

struct OrderCase {
    const char* name;
    QLocale locale;
    std::vector<std::string> sorted;
};

TEST_F(ListBoxTest, SortsCaseInsensitivelyByTheLocaleWithTheWholeLineBreakingTies) {
    // Titles collate first; a trailing number (and the gap before it) only breaks ties, byte by
    // byte with the rest of the line, so "Apple...20" comes before "Apple...3" and "apple...1",
    // while "alom...9" comes before "Álom...1".
    const std::string gap(114, ' ');
    const OrderCase cases[] = {
        {"en_US",
         QLocale(QLocale::English, QLocale::UnitedStates),
         {"alom" + gap + "9", "Álom" + gap + "1", "Apple" + gap + "20", "Apple" + gap + "3",
          "apple" + gap + "1", "banana", "Ecset", "éjjel", "Zebra", "zebra"}},
        // The C locale collates nothing beyond code points; the list still sorts accents where
        // a person expects them, not after "z".
        {"C",
         QLocale::c(),
         {"alom" + gap + "9", "Álom" + gap + "1", "Apple" + gap + "20", "Apple" + gap + "3",
          "apple" + gap + "1", "banana", "Ecset", "éjjel", "Zebra", "zebra"}},
        // Hungarian collation: "cs" is a letter of its own after "c", "ö" after "o" and "ó".
        {"hu_HU",
         QLocale(QLocale::Hungarian, QLocale::Hungary),
         {"cukor", "Csoki", "csoki", "ok", "ók", "öt", "Zebra"}},
    };
    for (const OrderCase& c : cases) {
        SCOPED_TRACE(c.name);
        Make(c.locale);
        // Added in reverse and in a shuffled order: the order comes from the lines alone.
        std::vector<std::string> reversed(c.sorted.rbegin(), c.sorted.rend());
        for (const std::string& line : reversed) {
            list_->Add(line);
        }
        EXPECT_EQ(Lines(), c.sorted);
        list_->Clear();
        std::vector<std::string> shuffled = c.sorted;
        std::rotate(shuffled.begin(), shuffled.begin() + 3, shuffled.end());
        std::swap(shuffled.front(), shuffled.back());
        std::vector<std::string> added;
        for (const std::string& line : shuffled) {
            list_->Add(line);
            added.push_back(line);
            // Read between adds, too: each reader sees every line already at its place.
            std::vector<std::string> expected;
            std::copy_if(c.sorted.begin(), c.sorted.end(), std::back_inserter(expected),
                         [&](const std::string& l) {
                             return std::find(added.begin(), added.end(), l) != added.end();
                         });
            EXPECT_EQ(Lines(), expected);
        }
        EXPECT_EQ(Lines(), c.sorted);
    }
}

TEST_F(ListBoxTest, EqualLinesAreKeptAsSeparateLines) {
    list_->Add("Same");
    list_->Add("Same");
    list_->Add("same");
    EXPECT_EQ(Lines(), (std::vector<std::string>{"Same", "Same", "same"}));
}

TEST_F(ListBoxTest, AnAddIntoASelectedListKeepsTheSameLineSelectedWithoutAClick) {
    list_->Add("b");
    list_->Add("d");
    list_->SetItemIndex(1);
    ASSERT_EQ(list_->Item(list_->ItemIndex()), "d");
    list_->Add("c");
    list_->Add("a");
    EXPECT_EQ(list_->ItemIndex(), 3);
    EXPECT_EQ(list_->Item(3), "d");
    QCoreApplication::processEvents();
    EXPECT_EQ(list_->model()->rowCount(), 4);
    EXPECT_EQ(list_->selectionModel()->selectedIndexes().size(), 1);
    // Lines that sort after it leave it where it is, still selected.
    list_->Add("e");
    EXPECT_EQ(list_->ItemIndex(), 3);
    EXPECT_EQ(clicks_, 0);
}

TEST_F(ListBoxTest, TheViewIsToldOfABatchBeforeTheEventLoopGoesOn) {
    for (int i = 0; i < 500; ++i) {
        list_->Add("line " + std::to_string(i));
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(list_->model()->rowCount(), 500);
    EXPECT_EQ(list_->model()->index(0, 0).data().toString(), QStringLiteral("line 0"));
    EXPECT_EQ(list_->model()->index(499, 0).data().toString(), QStringLiteral("line 99"));
}

TEST_F(ListBoxTest, ClearRemovesEveryLineAndTheSelectionWithoutAClick) {
    list_->Add("one");
    list_->Add("two");
    list_->SetItemIndex(0);
    list_->Clear();
    EXPECT_EQ(list_->Count(), 0);
    EXPECT_EQ(list_->ItemIndex(), -1);
    QCoreApplication::processEvents();
    EXPECT_EQ(list_->model()->rowCount(), 0);
    EXPECT_EQ(clicks_, 0);
}

TEST_F(ListBoxTest, AnIndexThatNamesNoLineFailsWithItsNumber) {
    list_->Add("zero");
    list_->Add("one");
    struct Case {
        int index;
        const char* message;
    };
    for (const Case& c :
         {Case{-1, "List index out of bounds (-1)"}, Case{2, "List index out of bounds (2)"},
          Case{-7, "List index out of bounds (-7)"},
          Case{2147483647, "List index out of bounds (2147483647)"}}) {
        try {
            list_->Item(c.index);
            ADD_FAILURE() << "no failure for " << c.index;
        } catch (const ListError& failure) {
            EXPECT_STREQ(failure.what(), c.message);
        }
    }
    list_->Clear();
    EXPECT_THROW(list_->Item(0), ListError);
}

TEST_F(ListBoxTest, ALineBeyondTheLimitFailsAndLeavesTheLinesBeforeIt) {
    list_->SetLineLimit(3);
    list_->Add("c");
    list_->Add("a");
    list_->Add("b");
    try {
        list_->Add("0");
        ADD_FAILURE() << "the fourth line was taken";
    } catch (const ListError& failure) {
        EXPECT_STREQ(failure.what(), "Unable to insert a line");
    }
    EXPECT_EQ(Lines(), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_THROW(list_->Add("d"), ListError);
    list_->Clear();
    list_->Add("d");
    EXPECT_EQ(Lines(), (std::vector<std::string>{"d"}));
}

// What the user does to a list of three lines, with the line selected before (-1: none), and the
// line selected after it, and whether that counted as a change of the selection (OnClick).
struct UserSelectionCase {
    const char* name;
    int selected_before;
    std::function<void(TListBox&)> act;
    int selected_after;
    int clicks;
};

QPoint CentreOfLine(TListBox& list, int row) {
    return list.visualRect(list.model()->index(row, 0)).center();
}

// A point in the list's empty part, below its last line.
QPoint BelowTheLastLine(TListBox& list) {
    const QRect last = list.visualRect(list.model()->index(list.Count() - 1, 0));
    return QPoint(last.center().x(), last.bottom() + 3 * last.height());
}

void ClickAt(TListBox& list, QPoint place, Qt::KeyboardModifiers modifiers = {}) {
    QTest::mouseClick(list.viewport(), Qt::LeftButton, modifiers, place);
}

void Key(TListBox& list, Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
    QTest::keyClick(&list, key, modifiers);
}

const UserSelectionCase kUserSelectionCases[] = {
    // The user cannot empty the selection: only a new listing does.
    {"ClickBelowTheLastLineKeepsTheSelection", 1,
     [](TListBox& l) { ClickAt(l, BelowTheLastLine(l)); }, 1, 0},
    {"DragFromALineToBelowTheLastLineKeepsThatLineSelected", 0,
     [](TListBox& l) {
         QTest::mousePress(l.viewport(), Qt::LeftButton, {}, CentreOfLine(l, 0));
         QTest::mouseMove(l.viewport(), BelowTheLastLine(l));
         QTest::mouseRelease(l.viewport(), Qt::LeftButton, {}, BelowTheLastLine(l));
     },
     0, 0},
    {"CtrlClickOnTheSelectedLineKeepsIt", 2,
     [](TListBox& l) { ClickAt(l, CentreOfLine(l, 2), Qt::ControlModifier); }, 2, 0},
    {"CtrlSpaceOnTheSelectedLineKeepsIt", 1,
     [](TListBox& l) { Key(l, Qt::Key_Space, Qt::ControlModifier); }, 1, 0},
    {"ClickBelowTheLastLineWithNoneSelectedSelectsNothing", -1,
     [](TListBox& l) { ClickAt(l, BelowTheLastLine(l)); }, -1, 0},
    // Other changes still work.
    {"CtrlClickOnAnotherLineSelectsIt", 0,
     [](TListBox& l) { ClickAt(l, CentreOfLine(l, 1), Qt::ControlModifier); }, 1, 1},
    {"ClickOnALineSelectsIt", -1, [](TListBox& l) { ClickAt(l, CentreOfLine(l, 2)); }, 2, 1},
    // Left and Right step through the one column as Up and Down do.
    {"RightSelectsTheNextLine", 0, [](TListBox& l) { Key(l, Qt::Key_Right); }, 1, 1},
    {"LeftSelectsThePreviousLine", 2, [](TListBox& l) { Key(l, Qt::Key_Left); }, 1, 1},
    {"RightWithNoneSelectedSelectsTheFirstLine", -1, [](TListBox& l) { Key(l, Qt::Key_Right); }, 0,
     1},
    {"LeftOnTheFirstLineStaysThere", 0, [](TListBox& l) { Key(l, Qt::Key_Left); }, 0, 0},
    {"RightOnTheLastLineStaysThere", 2, [](TListBox& l) { Key(l, Qt::Key_Right); }, 2, 0},
};

TEST_F(ListBoxTest, TheUserMovesTheSelectionButCannotEmptyIt) {
    for (const UserSelectionCase& c : kUserSelectionCases) {
        SCOPED_TRACE(c.name);
        Make(QLocale(QLocale::English, QLocale::UnitedStates));
        for (const char* line : {"a", "b", "c"}) {
            list_->Add(line);
        }
        form_->Show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form_.get()));
        list_->setFocus();
        list_->SetItemIndex(c.selected_before);
        ASSERT_EQ(list_->ItemIndex(), c.selected_before);
        ASSERT_GT(list_->viewport()->height(), BelowTheLastLine(*list_).y())
            << "the list has an empty part below its last line";
        clicks_ = 0;
        c.act(*list_);
        EXPECT_EQ(list_->ItemIndex(), c.selected_after);
        EXPECT_EQ(clicks_, c.clicks);
        EXPECT_LE(list_->selectionModel()->selectedIndexes().size(), 1);
    }
}

TEST_F(ListBoxTest, IsOneColumnOfUniformRowsWithoutHorizontalScrolling) {
    list_->Add("A very long line" + std::string(114, ' ') + "123456");
    QCoreApplication::processEvents();
    EXPECT_EQ(list_->selectionMode(), QAbstractItemView::SingleSelection);
    EXPECT_TRUE(list_->uniformItemSizes());
    EXPECT_EQ(list_->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(list_->horizontalScrollBar()->maximum(), 0);
    EXPECT_EQ(list_->sizeHintForRow(0), form_->Scale(13));
    EXPECT_EQ(list_->ItemHeight(), form_->Scale(13));
}

}  // namespace
}  // namespace tamvirel::forms
