// The list box of the form layer: a sorted list of byte lines with at most one selected line.
#pragma once

#include "catalogue/window_list.h"
#include "platform/forms/form.h"

#include <QCollator>
#include <QListView>
#include <QString>

#include <climits>
#include <functional>
#include <memory>
#include <string>

namespace tamvirel::forms {

struct TListBoxDesign {
    TBounds bounds;
    int item_height = 13;  // a list box's own, in design pixels, when the design gives none
    int tab_order = 0;
    // What a screen reader calls the list, which has no caption.
    QString accessible_name;
};

// A single-selection list that keeps its lines sorted: case-insensitively by the locale's
// collation of each line without its trailing number and the spaces before it (a window line's
// hidden tail), the whole line's bytes breaking ties, so the order is total. Each line's bytes are
// kept exactly as added and given back exactly; they are shown decoded from UTF-8, in one
// column, with no horizontal scrolling. A change of the selection by the user (mouse or
// keyboard) runs OnClick through the application's dispatch. Once a line is selected the user
// can move the selection but never empty it: only Clear (a new listing) leaves no line selected.
// Left and Right move the selection as Up and Down do, the list having a single column.
//
// Lines added one after another are taken in a batch: they are sorted and merged into the list,
// and the view told once, before anything reads the list and before the event loop goes on, so
// that every reader sees each line at its sorted place as if it had been inserted alone.
class TListBox : public QListView, public TControl, public WindowList {
  public:
    TListBox(TForm& owner, const TListBoxDesign& design);
    ~TListBox() override;

    QWidget& Widget() override { return *this; }
    void ScaleChanged(const TForm& form) override;

    // The window list's operations.
    void Clear() override;
    void Add(std::string line) override;
    int ItemIndex() const override;
    std::string Item(int index) const override;

    // The number of lines.
    int Count() const;
    // Selects the line at `index` (-1: none) as the program, not the user: OnClick does not run.
    void SetItemIndex(int index);
    // The item height on the screen: the designed one, scaled.
    int ItemHeight() const;

    // For the tests: the most lines the list takes (by default as many as an int counts); a
    // further Add fails with "Unable to insert a line", as it would once memory runs out.
    void SetLineLimit(int limit) { line_limit_ = limit; }

    std::function<void()> OnClick;

  protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index,
                                                         const QEvent* event) const override;

  private:
    class Model;

    void Flush() const;
    // Tells the model how many spaces reach past the view's width.
    void UpdateHiddenRun();

    Model* model_ = nullptr;  // owned by the view, as its child
    int design_item_height_;
    int line_limit_ = INT_MAX;
    // Set while the program itself changes the selection.
    mutable bool quiet_ = false;
};

}  // namespace tamvirel::forms
