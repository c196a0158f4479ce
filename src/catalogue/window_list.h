// The window list's operations: the system's only store of window lines.
#pragma once

#include <stdexcept>
#include <string>

namespace tamvirel {

// Raised by a window list for a line it cannot take or an index that names no line.
class ListError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;

    // "Unable to insert a line"
    static ListError UnableToInsert();
    // "List index out of bounds (<index>)"
    static ListError IndexOutOfBounds(int index);
};

// A list of lines kept in ascending sort order, with at most one selected line.
class WindowList {
  public:
    virtual ~WindowList() = default;

    // Removes every line and the selection.
    virtual void Clear() = 0;

    // Adds a line at its place in the sort order; throws ListError::UnableToInsert() when the
    // list cannot take it.
    virtual void Add(std::string line) = 0;

    // The index of the selected line, -1 when none is selected.
    virtual int ItemIndex() const = 0;

    // The text of the line at `index`, byte for byte as it was added; throws
    // ListError::IndexOutOfBounds(index) when no line has that index.
    virtual std::string Item(int index) const = 0;
};

}  // namespace tamvirel
