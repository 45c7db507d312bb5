// The client's version texts as other programs are told them: the short form follows "Velmora Client/" in the
// file transfers' User-Agent, the long form adds the build. Kept scrambled in the program and unscrambled on
// each call.
#pragma once

#include <string>

namespace com::velmora::client::ui::clientlib {

// False: the short form ("0.1.0"); true: the long form ("0.1.0 [Build: ...]"). Never fails.
std::string versionText(bool longForm);

}  // namespace com::velmora::client::ui::clientlib
