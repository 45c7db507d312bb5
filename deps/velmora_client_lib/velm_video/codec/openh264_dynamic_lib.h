// The process-wide OpenH264 library loader as the codec registry reads it: its load status. The download,
// the checks and the loading itself build on this class.
#pragma once

#include <mutex>

namespace com::velmora::video::codec {

class OpenH264DynamicLib {
public:
    enum class LoadStatus { NotLoaded = 0, Loading = 1, Loaded = 2, LoadFailed = 3 };

    // The one loader of the process, made on first use (thread-safe).
    static OpenH264DynamicLib& Instance();

    // The current status, read under the loader's lock.
    LoadStatus GetLoadStatus() const;

private:
    OpenH264DynamicLib() = default;

    mutable std::mutex mutex_;
    LoadStatus status_ = LoadStatus::NotLoaded;
};

}  // namespace com::velmora::video::codec
