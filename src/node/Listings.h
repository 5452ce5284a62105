#pragma once
// What the console lists of the parts of the node that keep their own tables: the SMART circuits
// and the tunnel's routes. Each part answers for itself; the console knows only these.
#include <string>

namespace kestrel {

class CircuitListing {
public:
    virtual ~CircuitListing() = default;
    // One line per circuit in use.
    virtual std::string List() const = 0;
    // Ends that circuit; other numbers end nothing.
    virtual void Reset(int circuit) = 0;
};

class RouteListing {
public:
    virtual ~RouteListing() = default;
    // Appends one line per route to another node.
    virtual void ListRoutes(std::string& text) const = 0;
};

}  // namespace kestrel
