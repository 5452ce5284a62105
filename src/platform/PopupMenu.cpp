/*
 * Keeps the items in display order and runs a handler when its caption is clicked.
 */
#include "platform/PopupMenu.h"

#include <algorithm>

namespace kestrel {

void PopupMenu::Insert(std::size_t position, std::string caption, std::function<void()> onClick)
{
    // A position past the end appends instead of forming an invalid iterator.
    position = std::min(position, items_.size());
    items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(position), {std::move(caption), std::move(onClick)});
}

void PopupMenu::Popup(int, int)
{
    ++popups_;
}

bool PopupMenu::Click(const std::string& caption)
{
    for (const Item& item : items_) {
        if (item.caption == caption) {
            // An item without a handler still counts as found.
            if (item.onClick)
                item.onClick();
            return true;
        }
    }
    return false;
}

}  // namespace kestrel
