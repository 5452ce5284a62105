#pragma once
// The links the engine reported connected on one TCP connection, as (port, upper-cased call),
// bounded: past the bound the link reported longest ago is forgotten, so that a flood of reports
// never costs the link just made. A link reported again counts as the newest.
#include <cstddef>
#include <list>
#include <map>
#include <string>
#include <utility>

namespace kestrel {

class LinkTable {
public:
    using Link = std::pair<int, std::string>;

    explicit LinkTable(std::size_t bound) : bound_(bound) {}

    // True when the bound made it forget the oldest link.
    bool Report(Link link);
    void Forget(const Link& link);
    bool Holds(const Link& link) const { return index_.count(link) != 0; }
    void Clear();

private:
    std::size_t bound_;
    std::list<Link> order_;  // the oldest report first
    std::map<Link, std::list<Link>::iterator> index_;
};

}  // namespace kestrel
