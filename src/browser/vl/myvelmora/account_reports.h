// How the account facade answers through a request context: the completion in its slot, wrapped in an
// Answer_Once, and the report to the slot's alternative that the event handlers make.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "myvelmora/account.h"
#include "velmcloud_sync_client_lib/src/lib/account_enums.h"
#include "velmcloud_sync_client_lib/src/lib/payload.h"

namespace com::velmora::client::ui {

// Writes the error line of a report that found no completion of its kind.
void account_report_failed(const char* what);
// The connections the identity could be on: those that were started sharing it (the publisher sends to no
// other).
std::vector<uint64_t> identity_connections(MyVelmora* myvl);
// The page's login code of a login result (1 for the two successes).
uint32_t login_result_code(::com::velmora::account::Error_Common result);

// Calls the completion of alternative N of the context with `values`; a null context is ignored; another
// alternative or an empty completion gets the error line `failed`.
template <size_t N, class... V>
void report_to(const sync::PayloadPtr& payload, const char* failed, V&&... values) {
  if (!payload) return;
  auto* done = std::get_if<N>(&payload->callback());
  if (done == nullptr || !*done) {
    account_report_failed(failed);
    return;
  }
  (*done)(std::forward<V>(values)...);
}

// A fresh request context whose slot holds `done` as alternative N.
template <size_t N, class F>
sync::PayloadPtr context_with(F&& done) {
  auto payload = std::make_shared<::com::velmora::common::Payload>();
  payload->set_callback(::com::velmora::common::Payload::Callback(std::in_place_index<N>, std::forward<F>(done)));
  return payload;
}

}  // namespace com::velmora::client::ui
