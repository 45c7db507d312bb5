// Alive tokens for work that finishes on another thread after it was started by a server connection handler:
// the work keeps a token and claims it before it touches the handler, which flags every token when it goes
// and waits for claims in progress.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

namespace com::velmora {

class Internal_Alive_Check {
public:
    struct Entry {
        std::atomic<bool> gone{false};  // true once the owner is going
        uint64_t id = 0;
        std::shared_mutex use;  // held shared by a claim; the owner's retire() takes it exclusively
    };

    Internal_Alive_Check() = default;
    Internal_Alive_Check(const Internal_Alive_Check&) = delete;
    Internal_Alive_Check& operator=(const Internal_Alive_Check&) = delete;
    // Retires, if the owner did not do so already.
    ~Internal_Alive_Check();

    // A new token (flag clear) with the next id; the ids wrap to 0 after the largest value. After retire()
    // the token comes flagged.
    std::shared_ptr<Entry> add();
    // Gives a token back (matched by identity); nothing when it is not out.
    void remove(const std::shared_ptr<Entry>& entry);
    size_t outstanding() const;

    // Claims a token for work with its owner: a lock that holds the owner's retire() off while it is held,
    // or an empty (not owning) lock when the owner is gone or going. Touches only the token, so it is safe
    // after the owner was destroyed.
    static std::shared_lock<std::shared_mutex> claim(const std::shared_ptr<Entry>& entry);

    // Flags every token out and waits until no claim on any of them is held; tokens added later come
    // flagged. The owner calls it first thing in its destructor, before anything a claimed work may use goes.
    void retire();

    // The token of one piece of work that finishes on another thread, shared by every copy of the work. The
    // work runs under a claim and gives the token back only when it is done, so the owner's retire() waits
    // for it; work that is dropped without running gives the token back when its last copy goes.
    class Held_Token {
    public:
        explicit Held_Token(Internal_Alive_Check& owner) : m_owner(owner), m_entry(owner.add()) {}
        ~Held_Token();
        Held_Token(const Held_Token&) = delete;
        Held_Token& operator=(const Held_Token&) = delete;

        // Runs `work` once, with the owner kept alive, then gives the token back. False, and nothing runs,
        // when the owner is gone or going or the token was used before.
        template <typename Work>
        bool run(Work&& work) {
            const auto use = claim(m_entry);
            if (!use.owns_lock() || m_used.exchange(true)) return false;
            work();
            m_owner.remove(m_entry);
            return true;
        }

    private:
        Internal_Alive_Check& m_owner;  // touched only under a claim
        const std::shared_ptr<Entry> m_entry;
        std::atomic<bool> m_used{false};
    };
    // A new held token of this owner.
    std::shared_ptr<Held_Token> hold() { return std::make_shared<Held_Token>(*this); }

private:
    mutable std::mutex m_aliveMutex;
    std::vector<std::shared_ptr<Entry>> m_entries;
    uint64_t m_nextId = 0;
    bool m_retired = false;
};

}  // namespace com::velmora
