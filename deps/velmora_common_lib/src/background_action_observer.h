// Keeps the background actions of one client library instance and switches all of them on or off together.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace com::velmora3::vl_common {

// A piece of background work that can be paused and resumed as a whole.
class IBackground_Action {
public:
    virtual ~IBackground_Action() = default;
    // Pauses the work. Called by the observer without its registry lock held.
    virtual void stop() = 0;
    // Resumes the work. Called by the observer without its registry lock held.
    virtual void start() = 0;
};

// Registry of weakly referenced actions plus a running flag (initially true). It never owns an action.
// Thread-safe; an action's start/stop may create or destroy other actions, but must not call set_running.
class Background_Action_Observer {
public:
    Background_Action_Observer();
    ~Background_Action_Observer();
    Background_Action_Observer(const Background_Action_Observer&) = delete;
    Background_Action_Observer& operator=(const Background_Action_Observer&) = delete;

    // Adds `action` under `address`; an address already present keeps its first entry. The action is neither
    // started nor stopped.
    void register_action(const void* address, const std::shared_ptr<IBackground_Action>& action);

    // Removes the entry of `address`, if any.
    void unregister_action(const void* address);

    // Sets the running flag; on a change calls start() (true) or stop() (false) once on every registered action
    // that still exists. Repeated requests for the present state do nothing. Calls are serialised.
    void set_running(bool run);

    // The running flag.
    bool is_running() const;

    // The number of registered entries.
    size_t action_count() const;

    // Makes a T from `args`, registers it and returns it. The returned reference's deleter unregisters the
    // object before deleting it, so the action stays registered exactly as long as it lives (an observer that
    // is already gone is not touched). If registering throws, the object is unregistered and deleted first.
    template <typename T, typename... Args>
    std::shared_ptr<T> create_and_register(Args&&... args)
    {
        std::weak_ptr<State> state = m_state;
        T* raw = new T(std::forward<Args>(args)...);
        std::shared_ptr<T> action(raw, [state](T* object) {
            if (auto alive = state.lock())
                unregister_from(*alive, object);
            delete object;
        });
        register_action(raw, action);
        return action;
    }

private:
    struct State {
        mutable std::mutex registry_mutex;  // guards `running` and `registry`
        std::mutex transition_mutex;        // serialises set_running, including the calls into the actions
        bool running = true;
        std::unordered_map<const void*, std::weak_ptr<IBackground_Action>> registry;
    };

    static void unregister_from(State& state, const void* address);

    // Shared so that deleters of actions outliving the observer can tell it is gone.
    std::shared_ptr<State> m_state;
};

}  // namespace com::velmora3::vl_common
