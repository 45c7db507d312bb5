// Ids that never repeat within a run: the subscriber ids of the video sessions, from one counter shared by
// all of them (0 stays free: the channel uses it for "every subscriber").
#pragma once

#include <atomic>

namespace com::velmora::video {

template <class T>
class IdGenerator {
public:
    virtual ~IdGenerator() = default;
    virtual T Next() = 0;
};

class IncrementingIdGenerator : public IdGenerator<unsigned long> {
public:
    explicit IncrementingIdGenerator(unsigned long first = 1) : next_(first) {}
    // Safe from any thread.
    unsigned long Next() override { return next_.fetch_add(1); }

private:
    std::atomic<unsigned long> next_;
};

}  // namespace com::velmora::video
