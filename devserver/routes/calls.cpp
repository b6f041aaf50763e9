// The one-to-one call frames of /ws: each goes to the other account of the
// call, with the fields that name its sender rewritten from the socket's
// account, so no client can speak for another.
//
//   call_initiate, call_signal, call_end  caller_id names the sender, callee_id the receiver
//   call_accept, call_decline             they copy the initiation, so the sender is its
//                                         callee and the receiver its caller
#include "core/router.hpp"
#include "core/ws_relay.hpp"

namespace vyr::devserver {

VYR_DEVSERVER_ROUTES(call_routes) {
  for (const char* type : {"call_initiate", "call_signal", "call_end"}) {
    ws_frames().add(type, peer_frame({.to_field = "callee_id",
                                      .sender_id_field = "caller_id",
                                      .sender_name_field = "caller_name",
                                      .event_type = {},
                                      .may_reach = {}}));
  }
  for (const char* type : {"call_accept", "call_decline"}) {
    ws_frames().add(type, peer_frame({.to_field = "caller_id",
                                      .sender_id_field = "callee_id",
                                      .sender_name_field = {},
                                      .event_type = {},
                                      .may_reach = {}}));
  }
}

}  // namespace vyr::devserver
