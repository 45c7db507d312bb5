// Adding the system's trusted root certificates to a TLS client context, after its default verification
// paths, so that servers are verified against the roots the system trusts as well.
#pragma once

#include <boost/asio/ssl/context.hpp>
#include <spdlog/logger.h>

#include <memory>

#include "windows/desktop/common/root_store_contents.h"

namespace com::velmora::client::ui {

// Adds each certificate of `store` that is valid at the store's reading time (both bounds strict) to the
// context's certificate store; a certificate that cannot be read or that the store refuses is skipped without
// a word. A store that did not open leaves the context as it was. With a logger, the failed open is logged at
// error level and the failed close at debug level; nothing else is logged.
void add_root_store_certificates(boost::asio::ssl::context& context, const Root_Store_Contents& store,
                                 const std::shared_ptr<spdlog::logger>& logger);

#ifdef _WIN32
// The same for the system store "ROOT" as it is now; each TLS context reads the store afresh.
void add_system_root_certificates(boost::asio::ssl::context& context, const std::shared_ptr<spdlog::logger>& logger);
#endif

}  // namespace com::velmora::client::ui
