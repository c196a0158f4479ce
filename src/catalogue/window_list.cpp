// The window list's failure messages, shared by every list.
#include "catalogue/window_list.h"

namespace tamvirel {

ListError ListError::UnableToInsert() {
    return ListError("Unable to insert a line");
}

ListError ListError::IndexOutOfBounds(int index) {
    return ListError("List index out of bounds (" + std::to_string(index) + ")");
}

}  // namespace tamvirel
