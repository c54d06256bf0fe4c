#pragma once

// A change notification without Qt: the core's models tell whoever draws them that they changed, and
// the views subscribe. A subscription ends when its handle goes, whichever of the two goes first, so a
// window destroyed before the model, or a model destroyed before its window, leaves nothing dangling.
//
// Notify runs the handlers in the order they subscribed, on the caller's thread. A handler may end its
// own or another subscription while it runs; one added during a notification hears the next one.

#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace hv {

class Subscription {
public:
    Subscription() = default;
    explicit Subscription(std::function<void()> end) : m_end(std::move(end)) {}
    ~Subscription() { reset(); }
    Subscription(Subscription&& other) noexcept : m_end(std::move(other.m_end)) { other.m_end = nullptr; }
    Subscription& operator=(Subscription&& other) noexcept {
        if (this != &other) {
            reset();
            m_end = std::move(other.m_end);
            other.m_end = nullptr;
        }
        return *this;
    }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;

    void reset() {
        if (m_end)
            m_end();
        m_end = nullptr;
    }

private:
    std::function<void()> m_end;
};

template <class... Args> class Notifier {
public:
    using Handler = std::function<void(Args...)>;

    Notifier() : m_handlers(std::make_shared<Handlers>()) {}
    Notifier(const Notifier&) = delete;
    Notifier& operator=(const Notifier&) = delete;

    [[nodiscard]] Subscription Subscribe(Handler handler) {
        const int id = m_next++;
        (*m_handlers)[id] = std::move(handler);
        std::weak_ptr<Handlers> handlers = m_handlers;
        return Subscription([handlers, id] {
            if (auto alive = handlers.lock())
                alive->erase(id);
        });
    }

    void Notify(Args... args) const {
        // A copy of the ids, so that handlers may come and go while they run.
        std::vector<int> ids;
        ids.reserve(m_handlers->size());
        for (const auto& entry : *m_handlers)
            ids.push_back(entry.first);
        for (int id : ids) {
            auto it = m_handlers->find(id);
            if (it == m_handlers->end())
                continue;
            Handler handler = it->second;
            handler(args...);
        }
    }

private:
    using Handlers = std::map<int, Handler>;
    std::shared_ptr<Handlers> m_handlers;
    int m_next = 1;
};

// A notifier for a state that changes in steps: each change opens a scope, and the subscribers hear
// once, when the outermost scope ends, however many steps the change took. A reset that reloads a
// whole list tells its views once, not once per entry.
class ChangeNotifier : public Notifier<> {
public:
    class Scope {
    public:
        explicit Scope(ChangeNotifier& notifier) : m_notifier(notifier) { ++m_notifier.m_depth; }
        ~Scope() {
            if (--m_notifier.m_depth == 0)
                m_notifier.Notify();
        }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        ChangeNotifier& m_notifier;
    };

    [[nodiscard]] Scope Change() { return Scope(*this); }

private:
    int m_depth = 0;
};

} // namespace hv
