/*
 * Keeps the links in a list ordered by last report, with a map from link to list position for
 * lookup; every change must keep the two in step.
 */
#include "agw/LinkTable.h"

namespace kestrel {

bool LinkTable::Report(Link link)
{
    const auto known = index_.find(link);
    if (known != index_.end()) {
        // splice relinks the node, so the iterator in the map stays valid.
        order_.splice(order_.end(), order_, known->second);
        return false;
    }
    bool forgot = false;
    if (!order_.empty() && order_.size() >= bound_) {
        // The map entry goes first, while the list still holds its key.
        index_.erase(order_.front());
        order_.pop_front();
        forgot = true;
    }
    order_.push_back(std::move(link));
    index_.emplace(order_.back(), std::prev(order_.end()));
    return forgot;
}

void LinkTable::Forget(const Link& link)
{
    const auto known = index_.find(link);
    if (known == index_.end())
        return;
    order_.erase(known->second);
    index_.erase(known);
}

void LinkTable::Clear()
{
    index_.clear();
    order_.clear();
}

}  // namespace kestrel
