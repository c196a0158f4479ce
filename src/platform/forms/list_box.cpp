// The list box of the form layer: a sorted list of byte lines with at most one selected line.
#include "platform/forms/list_box.h"

#include "catalogue/window_line.h"
#include "platform/forms/application.h"
#include "platform/forms/line_order.h"

#include <QAbstractListModel>
#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QItemSelectionModel>
#include <QLocale>
#include <QPainter>
#include <QResizeEvent>
#include <QSize>
#include <QStyle>
#include <QStyleOptionFocusRect>
#include <QStyledItemDelegate>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

namespace tamvirel::forms {

namespace {

// Posted to the list once per batch of added lines, so that the batch reaches the view before
// the event loop goes on.
const QEvent::Type kFlushEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

QString Decode(std::string_view bytes) {
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// Paints a row as the style paints an item of text alone (its panel, its text in the style's
// margins, its focus frame), with one drawText of the row's display text. The style's own item
// painting lays the text out twice a row (once to size it, once to draw it) and looks for
// icons, check boxes and fonts that these rows never have. Sizes come from the model.
class RowDelegate : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        QStyleOptionViewItem item(option);
        item.index = index;
        item.features |= QStyleOptionViewItem::HasDisplay;
        const QWidget* widget = item.widget;
        const QStyle* style = widget != nullptr ? widget->style() : QApplication::style();
        painter->save();
        style->drawPrimitive(QStyle::PE_PanelItemViewItem, &item, painter, widget);
        const QPalette::ColorGroup group =
            !item.state.testFlag(QStyle::State_Enabled) ? QPalette::Disabled
            : item.state.testFlag(QStyle::State_Active) ? QPalette::Normal
                                                        : QPalette::Inactive;
        const bool selected = item.state.testFlag(QStyle::State_Selected);
        painter->setPen(
            item.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text));
        painter->setFont(item.font);
        const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
        painter->drawText(item.rect.adjusted(margin, 0, -margin, 0),
                          static_cast<int>(item.displayAlignment) | Qt::TextSingleLine,
                          index.data(Qt::DisplayRole).toString());
        if (item.state.testFlag(QStyle::State_HasFocus)) {
            QStyleOptionFocusRect focus;
            focus.QStyleOption::operator=(item);
            focus.rect = style->subElementRect(QStyle::SE_ItemViewItemFocusRect, &item, widget);
            focus.state |= QStyle::State_KeyboardFocusChange | QStyle::State_Item;
            focus.backgroundColor =
                item.palette.color(group, selected ? QPalette::Highlight : QPalette::Window);
            style->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, painter, widget);
        }
        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override {
        return index.data(Qt::SizeHintRole).toSize();
    }
};

}  // namespace

// The lines, each held once beside what ordering it needs; the display text is decoded when the
// view asks for it and never stored.
class TListBox::Model : public QAbstractListModel {
  public:
    // A line is held as its collated part (the head) and its trailing number, with the number of
    // spaces between them: the whole line's bytes, less the run of HandleGap (114) spaces that
    // a window line carries before its number, rebuilt exactly when asked for. The bytes of every
    // line lie one after another in the model's one store, so that a line costs no allocation
    // of its own.
    struct Line {
        std::uint32_t offset;  // where the head begins in the store
        std::uint32_t head;    // the length of the head
        std::uint32_t digits;  // the length of the trailing digits, which follow the head
        std::uint32_t spaces;  // the spaces between head and digits
        LineOrder::Key key;

        std::size_t Size() const { return std::size_t{head} + spaces + digits; }
    };

    // `item_height` is the rows' height until the list is scaled to its form's font.
    Model(QObject* parent, int item_height)
        : QAbstractListModel(parent),
          collator_(PersonCollator(QLocale())),
          item_height_(item_height) {}

    int rowCount(const QModelIndex& parent) const override {
        return parent.isValid() ? 0 : static_cast<int>(lines_.size());
    }

    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || index.row() >= static_cast<int>(lines_.size())) {
            return {};
        }
        switch (role) {
            case Qt::DisplayRole:
            case Qt::AccessibleTextRole:
                return Shown(lines_[static_cast<std::size_t>(index.row())]);
            case Qt::SizeHintRole:
                // Narrow, so that the list has no horizontal extent: the end of a long line
                // stays out of view.
                return QSize(1, item_height_);
            default:
                return {};
        }
    }

    int ItemHeight() const { return item_height_; }

    // A run of this many spaces before a line's trailing number reaches past the view's width.
    void SetHiddenRun(std::size_t spaces) { hidden_run_ = spaces; }
    std::size_t Size() const { return lines_.size() + pending_.size(); }
    bool HasPending() const { return !pending_.empty(); }
    std::string Bytes(int row) const { return Bytes(lines_[static_cast<std::size_t>(row)]); }

    void SetItemHeight(int height) {
        item_height_ = height;
        if (!lines_.empty()) {
            emit layoutChanged();
        }
    }

    void Clear() {
        pending_.clear();
        beginResetModel();
        lines_.clear();
        lines_.shrink_to_fit();
        store_.clear();
        store_.shrink_to_fit();
        endResetModel();
    }

    // Takes a line into the pending batch. Whatever it needs is allocated here, so that a line
    // that cannot be taken fails here and merging the batch later cannot.
    void Add(std::string&& line) {
        if (order_ == nullptr) {
            order_ = std::make_unique<LineOrder>(collator_);
        }
        // The title of a window line is collated; its gap is held as a count of spaces.
        const WindowLineParts parts = SplitWindowLine(line);
        const std::string_view head = parts.title;
        const std::string_view digits =
            std::string_view(line).substr(head.size() + parts.gap.size());
        if (store_.size() + head.size() + digits.size() > UINT32_MAX) {
            throw std::length_error("the list's store is full");
        }
        const auto offset = static_cast<std::uint32_t>(store_.size());
        Line entry{offset, static_cast<std::uint32_t>(head.size()),
                   static_cast<std::uint32_t>(digits.size()),
                   static_cast<std::uint32_t>(parts.gap.size()), order_->Measure(head)};
        store_.append(head);
        store_.append(digits);
        if (!lines_.empty() && lines_.capacity() < lines_.size() + pending_.size() + 1) {
            lines_.reserve(std::max(lines_.capacity() * 2, lines_.size() + pending_.size() + 1));
        }
        try {
            pending_.push_back(std::move(entry));
        } catch (...) {
            store_.resize(offset);
            throw;
        }
    }

    // Sorts the batch, merges it into the lines and tells the view once. Returns the new row of
    // the line that was at `selected` (-1 for none).
    int Merge(int selected) {
        const auto less = [this](const Line& a, const Line& b) { return Less(a, b); };
        // A merge sort: about half the comparisons of std::sort's, and comparing is the cost.
        std::stable_sort(pending_.begin(), pending_.end(), less);
        if (lines_.empty()) {
            beginInsertRows(QModelIndex(), 0, static_cast<int>(pending_.size()) - 1);
            lines_.swap(pending_);
            endInsertRows();
            pending_.clear();
            return selected;
        }
        if (selected >= 0) {
            // Lines of the batch that sort before the selected one move it down; equal ones go
            // after the lines already there, as a one-at-a-time insertion would put them.
            const Line& line = lines_[static_cast<std::size_t>(selected)];
            selected += static_cast<int>(
                std::lower_bound(pending_.begin(), pending_.end(), line, less) - pending_.begin());
        }
        beginResetModel();
        const auto middle = static_cast<std::ptrdiff_t>(lines_.size());
        // Room was reserved by Add: these moves do not allocate.
        std::move(pending_.begin(), pending_.end(), std::back_inserter(lines_));
        pending_.clear();
        std::inplace_merge(lines_.begin(), lines_.begin() + middle, lines_.end(), less);
        endResetModel();
        return selected;
    }

  private:
    // What the view draws of a line: a trailing number that a run of spaces pushes out of view
    // is left out with that run, so the text laid out and shaped for each row is the part a
    // person can see, not 114 spaces and a number.
    QString Shown(const Line& line) const {
        const bool hidden = line.digits != 0 && line.spaces >= hidden_run_;
        return hidden ? Decode(Head(line)) : Decode(Bytes(line));
    }

    std::string_view Head(const Line& line) const {
        return std::string_view(store_).substr(line.offset, line.head);
    }
    std::string_view Digits(const Line& line) const {
        return std::string_view(store_).substr(line.offset + line.head, line.digits);
    }
    std::string Bytes(const Line& line) const {
        std::string bytes;
        bytes.reserve(line.Size());
        bytes.append(Head(line));
        bytes.append(line.spaces, ' ');
        bytes.append(Digits(line));
        return bytes;
    }
    // The byte at `i` of the whole line.
    char At(const Line& line, std::size_t i) const {
        const std::size_t gap_end = std::size_t{line.head} + line.spaces;
        return i < line.head ? store_[line.offset + i]
               : i < gap_end ? ' '
                             : store_[line.offset + i - line.spaces];
    }

    // The whole lines' bytes in order, as if each were held whole.
    bool BytesLess(const Line& a, const Line& b) const {
        const std::size_t n = std::min(a.Size(), b.Size());
        for (std::size_t i = 0; i < n; ++i) {
            const auto ca = static_cast<unsigned char>(At(a, i));
            const auto cb = static_cast<unsigned char>(At(b, i));
            if (ca != cb) {
                return ca < cb;
            }
        }
        return a.Size() < b.Size();
    }

    bool Less(const Line& a, const Line& b) const {
        const int order = order_->Compare(Head(a), a.key, Head(b), b.key);
        return order != 0 ? order < 0 : BytesLess(a, b);
    }

    // The collation of the locale when the list was made; the order built on it is made with
    // the first line, since finding the ranks of the locale's characters takes a moment.
    QCollator collator_;
    std::unique_ptr<LineOrder> order_;
    std::vector<Line> lines_;
    std::vector<Line> pending_;
    std::string store_;  // the bytes of every line, lines_ and pending_ alike
    int item_height_;
    std::size_t hidden_run_ = SIZE_MAX;
};

TListBox::TListBox(TForm& owner, const TListBoxDesign& design)
    : TControl(design.bounds, design.tab_order),
      model_(nullptr),
      design_item_height_(design.item_height) {
    // Made in the body: the model's construction already sends the list an event.
    model_ = new Model(this, design.item_height);
    setAccessibleName(design.accessible_name);
    setModel(model_);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setItemDelegate(new RowDelegate(this));
    setUniformItemSizes(true);
    setWordWrap(false);
    setTextElideMode(Qt::ElideNone);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setFocusPolicy(Qt::StrongFocus);
    TApplication& application = owner.Application();
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, [this, &application] {
        if (!quiet_ && OnClick) {
            application.Dispatch(OnClick);
        }
    });
    owner.InsertControl(*this);
    UpdateHiddenRun();
}

TListBox::~TListBox() = default;

void TListBox::ScaleChanged(const TForm& form) {
    model_->SetItemHeight(form.Scale(design_item_height_));
    UpdateHiddenRun();
}

int TListBox::ItemHeight() const {
    return model_->ItemHeight();
}

void TListBox::Clear() {
    quiet_ = true;
    model_->Clear();
    quiet_ = false;
}

void TListBox::Add(std::string line) {
    if (model_->Size() >= static_cast<std::size_t>(line_limit_)) {
        throw ListError::UnableToInsert();
    }
    const bool first_of_batch = !model_->HasPending();
    try {
        model_->Add(std::move(line));
    } catch (const std::bad_alloc&) {
        throw ListError::UnableToInsert();
    } catch (const std::length_error&) {
        throw ListError::UnableToInsert();
    }
    if (first_of_batch) {
        QCoreApplication::postEvent(this, new QEvent(kFlushEvent));
    }
}

void TListBox::Flush() const {
    if (model_ == nullptr || !model_->HasPending()) {
        return;
    }
    const QModelIndexList selected = selectionModel()->selectedIndexes();
    const int old_row = selected.isEmpty() ? -1 : selected.front().row();
    const int new_row = model_->Merge(old_row);
    if (old_row >= 0) {
        // The reset dropped the selection; the same line is selected again at its new row.
        quiet_ = true;
        selectionModel()->setCurrentIndex(model_->index(new_row),
                                          QItemSelectionModel::ClearAndSelect);
        quiet_ = false;
    }
}

int TListBox::Count() const {
    Flush();
    return model_->rowCount(QModelIndex());
}

int TListBox::ItemIndex() const {
    Flush();
    const QModelIndexList selected = selectionModel()->selectedIndexes();
    return selected.isEmpty() ? -1 : selected.front().row();
}

std::string TListBox::Item(int index) const {
    Flush();
    if (index < 0 || index >= model_->rowCount(QModelIndex())) {
        throw ListError::IndexOutOfBounds(index);
    }
    return model_->Bytes(index);
}

void TListBox::SetItemIndex(int index) {
    Flush();
    quiet_ = true;
    if (index < 0 || index >= model_->rowCount(QModelIndex())) {
        selectionModel()->clearSelection();
        selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
    } else {
        selectionModel()->setCurrentIndex(model_->index(index),
                                          QItemSelectionModel::ClearAndSelect);
    }
    quiet_ = false;
}

void TListBox::focusInEvent(QFocusEvent* event) {
    QListView::focusInEvent(event);
    // Qt makes the first line current on focus without selecting it; with nothing selected the
    // first arrow key is to select the first line, so no line is left current.
    if (!selectionModel()->hasSelection()) {
        selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
    }
}

QModelIndex TListBox::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) {
    // With no line current Qt goes to the first line whatever the key; End goes to the last.
    if (!currentIndex().isValid() && action == MoveEnd && model_->rowCount(QModelIndex()) > 0) {
        return model_->index(model_->rowCount(QModelIndex()) - 1);
    }
    // In one column there is nothing to the left or right: those keys step through the lines.
    if (action == MoveLeft) {
        action = MoveUp;
    } else if (action == MoveRight) {
        action = MoveDown;
    }
    return QListView::moveCursor(action, modifiers);
}

QItemSelectionModel::SelectionFlags TListBox::selectionCommand(const QModelIndex& index,
                                                               const QEvent* event) const {
    const QItemSelectionModel::SelectionFlags command = QListView::selectionCommand(index, event);
    // Qt lets the user empty a single selection: a press or drag below the last line, and Ctrl
    // with a click or Space on the selected line. Here those leave the selection as it is.
    if (!index.isValid() || command.testFlag(QItemSelectionModel::Deselect) ||
        command.testFlag(QItemSelectionModel::Toggle)) {
        return QItemSelectionModel::NoUpdate;
    }
    return command;
}

void TListBox::UpdateHiddenRun() {
    const int space = std::max(1, fontMetrics().horizontalAdvance(QLatin1Char(' ')));
    // The list's own width, known before it is first shown, bounds what its viewport shows.
    model_->SetHiddenRun(static_cast<std::size_t>(width() / space + 1));
    viewport()->update();
}

void TListBox::resizeEvent(QResizeEvent* event) {
    QListView::resizeEvent(event);
    UpdateHiddenRun();
}

void TListBox::changeEvent(QEvent* event) {
    QListView::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        UpdateHiddenRun();
    }
}

bool TListBox::event(QEvent* event) {
    // Whatever reaches the list (its own flush, a key, a click) finds the batch merged.
    Flush();
    if (event->type() == kFlushEvent) {
        return true;
    }
    return QListView::event(event);
}

}  // namespace tamvirel::forms
