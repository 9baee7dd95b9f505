#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <concepts>
#include <functional>
#include <map>
#include <memory>
#include <optional>

// Listeners, streams and observable values: the plumbing behind the client's
// process-wide state (transition flag, tunnel status stream, log streams).
//
// A `Subscription` ends its listener when it is destroyed or cancelled, so a
// screen keeps its subscriptions as members and never gets a call after it is
// gone. A listener may also be tied to a QObject context: once the context is
// destroyed, the listener is skipped.

class Subscription {
public:
    Subscription() = default;
    explicit Subscription(std::function<void()> cancel) : m_cancel(std::move(cancel)) {}
    Subscription(Subscription &&o) noexcept : m_cancel(std::exchange(o.m_cancel, nullptr)) {}
    Subscription &operator=(Subscription &&o) noexcept {
        if (this != &o) {
            cancel();
            m_cancel = std::exchange(o.m_cancel, nullptr);
        }
        return *this;
    }
    Subscription(const Subscription &) = delete;
    Subscription &operator=(const Subscription &) = delete;
    ~Subscription() { cancel(); }

    void cancel() {
        if (auto c = std::exchange(m_cancel, nullptr)) c();
    }
    bool active() const { return static_cast<bool>(m_cancel); }

private:
    std::function<void()> m_cancel;
};

enum class Delivery {
    Immediate, // listeners run inside publish()
    Queued,    // listeners run on a later turn of the event loop, in order
};

// A broadcast channel. With `distinct`, an event equal to the one before it is
// dropped ("repeated event dropped").
template <typename T> class Broadcast {
public:
    using Listener = std::function<void(const T &)>;

    explicit Broadcast(Delivery delivery = Delivery::Immediate, bool distinct = false)
        : m_state(std::make_shared<State>()), m_delivery(delivery), m_distinct(distinct) {}

    [[nodiscard]] Subscription listen(Listener fn, QObject *context = nullptr) {
        const int id = m_state->nextId++;
        m_state->listeners.emplace(id, Entry{std::move(fn), QPointer<QObject>(context), context != nullptr});
        std::weak_ptr<State> weak = m_state;
        return Subscription([weak, id] {
            if (auto s = weak.lock()) s->listeners.erase(id);
        });
    }

    void publish(const T &value) {
        if constexpr (std::equality_comparable<T>) {
            if (m_distinct) {
                if (m_last && *m_last == value) return;
                m_last = value;
            }
        }
        if (m_delivery == Delivery::Immediate) {
            deliver(m_state, snapshotIds(), value);
            return;
        }
        std::weak_ptr<State> weak = m_state;
        auto ids = snapshotIds();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [weak, ids = std::move(ids), value] {
                if (auto s = weak.lock()) deliver(s, ids, value);
            },
            Qt::QueuedConnection);
    }

    int listenerCount() const { return static_cast<int>(m_state->listeners.size()); }

private:
    struct Entry {
        Listener fn;
        QPointer<QObject> context;
        bool hasContext;
    };
    struct State {
        std::map<int, Entry> listeners;
        int nextId = 0;
    };

    std::vector<int> snapshotIds() const {
        std::vector<int> ids;
        ids.reserve(m_state->listeners.size());
        for (const auto &[id, e] : m_state->listeners)
            ids.push_back(id);
        return ids;
    }

    static void deliver(const std::shared_ptr<State> &s, const std::vector<int> &ids, const T &value) {
        for (int id : ids) {
            auto it = s->listeners.find(id);
            if (it == s->listeners.end()) continue; // cancelled meanwhile
            if (it->second.hasContext && !it->second.context) continue;
            auto fn = it->second.fn; // copy: the listener may cancel itself
            fn(value);
        }
    }

    std::shared_ptr<State> m_state;
    Delivery m_delivery;
    bool m_distinct;
    std::optional<T> m_last;
};

// A value whose listeners are told each time it changes; setting the value it
// already has tells nobody.
template <typename T> class Observable {
public:
    explicit Observable(T initial = T{}) : m_value(std::move(initial)) {}

    const T &value() const { return m_value; }
    void set(const T &v) {
        if (v == m_value) return;
        m_value = v;
        m_changes.publish(m_value);
    }

    [[nodiscard]] Subscription listen(typename Broadcast<T>::Listener fn, QObject *context = nullptr) {
        return m_changes.listen(std::move(fn), context);
    }

private:
    T m_value;
    Broadcast<T> m_changes{Delivery::Immediate};
};
