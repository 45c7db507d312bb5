// Serving requests from the application: scheme handler factories, resource handlers and the callbacks
// through which a handler continues a request later, from any thread.
//
// The layer drives a handler in this order, one call at a time: open; (after the open continued)
// get_response_headers; then any number of skip and read; cancel at any point after open when the request
// is cancelled. skip is asked only for a Range request that the handler answered with 200 (it then has to
// move past the bytes before the range); never after a 206.
#pragma once

#include <cstdint>
#include <string>

#include "cef/request.h"

namespace com::velmora::cef {

class Browser;
class Frame;

// Continues or cancels an open that was left pending.
class Callback : public virtual Ref_Counted {
public:
    virtual void continue_request() = 0;
    virtual void cancel() = 0;
};

// Finishes a deferred read: n > 0 bytes were written to the buffer the read was given, 0 is the end of
// the data, < 0 a failure.
class Resource_Read_Callback : public virtual Ref_Counted {
public:
    virtual void continue_read(int bytes_read) = 0;
};

// Finishes a deferred skip: n > 0 bytes skipped, <= 0 a failure.
class Resource_Skip_Callback : public virtual Ref_Counted {
public:
    virtual void continue_skip(int64_t bytes_skipped) = 0;
};

class Resource_Handler : public virtual Ref_Counted {
public:
    // Starts the request. Return true to take it: with handle_request set it proceeds at once, without it
    // the handler continues (or cancels) the callback later. Return false to cancel the request.
    virtual bool open(Ref_Ptr<Request> request, bool& handle_request, Ref_Ptr<Callback> callback) = 0;
    // Fills the response; response_length is the body length, -1 when unknown. A redirect_url makes the
    // layer follow it instead of reading.
    virtual void get_response_headers(Ref_Ptr<Response> response, int64_t& response_length,
                                      std::string& redirect_url) = 0;
    // Moves past bytes_to_skip bytes. True with bytes_skipped > 0 when done at once; true with 0 when the
    // callback finishes it; false with bytes_skipped < 0 on failure.
    virtual bool skip(int64_t bytes_to_skip, int64_t& bytes_skipped, Ref_Ptr<Resource_Skip_Callback> callback) {
        bytes_skipped = -1;
        return false;
    }
    // Copies up to bytes_to_read bytes to data_out. True with bytes_read > 0: data. True with 0: the
    // callback finishes the read (data_out stays valid until then). False with 0: the end. False with
    // bytes_read < 0: failure.
    virtual bool read(void* data_out, int bytes_to_read, int& bytes_read, Ref_Ptr<Resource_Read_Callback> callback) = 0;
    // The request was cancelled; no further call follows.
    virtual void cancel() = 0;
};

// Makes the handler for one request of a registered scheme; called on the IO thread. Returning an empty
// pointer fails the request.
class Scheme_Handler_Factory : public virtual Ref_Counted {
public:
    virtual Ref_Ptr<Resource_Handler> create(Ref_Ptr<Browser> browser, Ref_Ptr<Frame> frame,
                                             const std::string& scheme_name, Ref_Ptr<Request> request) = 0;
};

// Takes over one request that the client chose to handle itself; called on the IO thread.
class Resource_Request_Handler : public virtual Ref_Counted {
public:
    // The handler that answers the request; empty lets the request go its normal way.
    virtual Ref_Ptr<Resource_Handler> get_resource_handler(Ref_Ptr<Browser> browser, Ref_Ptr<Frame> frame,
                                                           Ref_Ptr<Request> request) {
        return nullptr;
    }
};

}  // namespace com::velmora::cef
