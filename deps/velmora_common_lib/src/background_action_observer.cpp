#include "velmora_common_lib/src/background_action_observer.h"

#include <vector>

namespace com::velmora3::vl_common {

Background_Action_Observer::Background_Action_Observer() : m_state(std::make_shared<State>())
{
    m_state->registry.max_load_factor(1.0f);
}

Background_Action_Observer::~Background_Action_Observer() = default;

void Background_Action_Observer::register_action(const void* address,
                                                 const std::shared_ptr<IBackground_Action>& action)
{
    std::lock_guard<std::mutex> lock(m_state->registry_mutex);
    m_state->registry.emplace(address, action);
}

void Background_Action_Observer::unregister_from(State& state, const void* address)
{
    std::lock_guard<std::mutex> lock(state.registry_mutex);
    state.registry.erase(address);
}

void Background_Action_Observer::unregister_action(const void* address)
{
    unregister_from(*m_state, address);
}

void Background_Action_Observer::set_running(bool run)
{
    State& state = *m_state;
    std::lock_guard<std::mutex> transition(state.transition_mutex);
    std::vector<std::pair<const void*, std::weak_ptr<IBackground_Action>>> entries;
    {
        std::lock_guard<std::mutex> lock(state.registry_mutex);
        if (state.running == run)
            return;
        state.running = run;
        entries.assign(state.registry.begin(), state.registry.end());
    }
    // The registry lock is released: actions may register or unregister others from start/stop.
    for (auto& [address, weak] : entries) {
        if (auto action = weak.lock()) {
            if (run)
                action->start();
            else
                action->stop();
        }
    }
}

bool Background_Action_Observer::is_running() const
{
    std::lock_guard<std::mutex> lock(m_state->registry_mutex);
    return m_state->running;
}

size_t Background_Action_Observer::action_count() const
{
    std::lock_guard<std::mutex> lock(m_state->registry_mutex);
    return m_state->registry.size();
}

}  // namespace com::velmora3::vl_common
