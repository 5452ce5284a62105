#pragma once
// The tray's popup menu: captions with click handlers. Without a screen, popping it up only
// records where it was asked for; a front end (signals, tests) clicks items by caption.
#include <functional>
#include <string>
#include <vector>

namespace kestrel {

class PopupMenu {
public:
    struct Item {
        std::string caption;
        std::function<void()> onClick;
    };

    void Insert(std::size_t position, std::string caption, std::function<void()> onClick);
    void Popup(int x, int y);
    // False when there is no item of that caption.
    bool Click(const std::string& caption);

    const std::vector<Item>& Items() const { return items_; }
    int PopupCount() const { return popups_; }

private:
    std::vector<Item> items_;
    int popups_ = 0;
};

}  // namespace kestrel
