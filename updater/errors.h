// The updater's exceptions. Each carries only its text; callers tell them apart by type: a Patch_Error means
// the patch or the installation is not as expected, a Missing_Permissions_Error that the updater may not read
// or change a file (running again with more rights may succeed), an Archive_Error that a patch's payload
// cannot be decoded.
#pragma once

#include <stdexcept>

namespace com::velmora::updater {

class Patch_Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Missing_Permissions_Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Archive_Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace com::velmora::updater
