// The thread on which server connections are destroyed when their last reference goes on one of the library's
// own threads: a host may destroy a connection from inside any callback, and destroying one there would wait
// for the very thread it runs on (its timer thread's join, the receive thread's delivery in progress).
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace com::velmora::clientlib {

class Connection_Teardown {
public:
    // Starts the thread.
    Connection_Teardown();
    // Runs every teardown handed over so far, then joins the thread; later hand-overs are refused.
    ~Connection_Teardown();
    Connection_Teardown(const Connection_Teardown&) = delete;
    Connection_Teardown& operator=(const Connection_Teardown&) = delete;

    // A deleter for a connection made with `new`: on a library thread it hands the deletion to this thread,
    // elsewhere (a host's thread, or once this object is gone) it deletes at once. It may outlive this object.
    template <typename Connection>
    std::function<void(Connection*)> deleter() const {
        return [state = m_state](Connection* connection) {
            if (!hand_over(state, [connection] { delete connection; })) delete connection;
        };
    }

private:
    struct State {
        std::mutex lock;
        std::condition_variable change;
        std::deque<std::function<void()>> queue;
        bool running = false;  // a teardown taken from the queue is under way
        bool stopping = false;
    };
    // False when the work should run on the caller's thread: not a library thread, or no teardown thread.
    static bool hand_over(const std::shared_ptr<State>& state, std::function<void()> work);
    void run();

    std::shared_ptr<State> m_state;
    std::thread m_thread;  // last: starts once the state exists
};

}  // namespace com::velmora::clientlib
