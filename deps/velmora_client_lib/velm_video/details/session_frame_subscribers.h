// The side of a session's subscriber manager that its video transformer uses: the current front/back pair,
// announced to the page's renderers, and whether any renderer subscribes.
#pragma once

#include <memory>

namespace com::velmora::video {

class VLFrontBackBuffer;

class I_Session_Frame_Subscribers {
public:
    virtual ~I_Session_Frame_Subscribers() = default;
    virtual void SetSharedBuffer(const std::shared_ptr<VLFrontBackBuffer>& buffer) = 0;
    virtual bool IsEmpty() const = 0;
};

}  // namespace com::velmora::video
