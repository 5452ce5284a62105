#pragma once
// An event slot: the handler an object calls when something happens. An unset slot is skipped.
#include <functional>
#include <utility>

namespace kestrel {

template <typename... Args>
class Event {
public:
    using Handler = std::function<void(Args...)>;

    Event() = default;
    Event& operator=(Handler handler)
    {
        handler_ = std::move(handler);
        return *this;
    }
    explicit operator bool() const { return static_cast<bool>(handler_); }

    template <typename... Actual>
    void operator()(Actual&&... args) const
    {
        if (handler_)
            handler_(std::forward<Actual>(args)...);
    }

private:
    Handler handler_;
};

}  // namespace kestrel
