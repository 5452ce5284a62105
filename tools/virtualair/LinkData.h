#pragma once
// What arrived on each connected-mode link, as one byte stream per link. The engines cut what a
// station sends into frames wherever their frame length ends, so a reply is looked for across those
// cuts, not inside one data message. Header only: the harness may compile agwclient without CMake.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

namespace air {

class LinkData {
public:
    // AGW port, from and to as the engine reports them on the data.
    using Link = std::tuple<int, std::string, std::string>;

    // A link keeps at most this much unread; older bytes go first.
    static constexpr std::size_t MaxUnread = 64 * 1024;

    void Add(const Link& link, std::string_view data)
    {
        std::string& unread = unread_[link];
        unread += data;
        if (unread.size() > MaxUnread)
            unread.erase(0, unread.size() - MaxUnread);
    }

    // The first link (in key order) whose unread data holds text; its data up to the end of the
    // text is then read, so the same text is found again only when it arrives again. An empty text
    // takes whatever one link has unread.
    std::optional<Link> Take(std::string_view text)
    {
        for (auto& [link, unread] : unread_) {
            const std::size_t at = unread.find(text);
            if (at == std::string::npos || unread.empty())
                continue;
            unread.erase(0, text.empty() ? unread.size() : at + text.size());
            return link;
        }
        return std::nullopt;
    }

    std::string_view Unread(const Link& link) const
    {
        auto found = unread_.find(link);
        return found == unread_.end() ? std::string_view() : std::string_view(found->second);
    }

private:
    std::map<Link, std::string> unread_;
};

}  // namespace air
