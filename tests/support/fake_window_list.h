// A sorted list of lines that can refuse its k-th line, for testing the catalogue without Qt.
#pragma once

#include "catalogue/window_list.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace tamvirel::testing {

class FakeWindowList : public WindowList {
  public:
    void Clear() override {
        lines.clear();
        selected = -1;
        ++clears;
    }

    void Add(std::string line) override {
        ++adds;
        if (refuse_add == adds) {
            throw ListError::UnableToInsert();
        }
        lines.insert(std::upper_bound(lines.begin(), lines.end(), line), std::move(line));
    }

    int ItemIndex() const override { return selected; }

    std::string Item(int index) const override {
        if (index < 0 || index >= static_cast<int>(lines.size())) {
            throw ListError::IndexOutOfBounds(index);
        }
        return lines[static_cast<std::size_t>(index)];
    }

    std::vector<std::string> lines;
    int selected = -1;
    int clears = 0;
    // Counts every Add since construction; when it reaches refuse_add, that Add fails.
    int adds = 0;
    std::optional<int> refuse_add;
};

}  // namespace tamvirel::testing
