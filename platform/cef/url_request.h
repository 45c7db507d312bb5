// A network request that the application starts itself (from a frame, with the frame's context), and the
// client that hears its progress. The client is called on the thread that started the request.
#pragma once

#include <cstdint>
#include <string>

#include "cef/request.h"

namespace com::velmora::cef {

enum class URL_Request_Status { Unknown, Success, IO_Pending, Canceled, Failed };

class URL_Request;

class URL_Request_Client : public virtual Ref_Counted {
public:
    // The request ended (see its status and error); the last call.
    virtual void on_request_complete(Ref_Ptr<URL_Request> request) = 0;
    virtual void on_upload_progress(Ref_Ptr<URL_Request> request, int64_t current, int64_t total) {}
    // total is -1 when the length is unknown.
    virtual void on_download_progress(Ref_Ptr<URL_Request> request, int64_t current, int64_t total) {}
    virtual void on_download_data(Ref_Ptr<URL_Request> request, const void* data, size_t data_length) = 0;
    // Credentials for an authentication challenge; false supplies none.
    virtual bool get_auth_credentials(bool is_proxy, const std::string& host, int port, const std::string& realm,
                                      const std::string& scheme, std::string& username, std::string& password) {
        return false;
    }
};

class URL_Request : public virtual Ref_Counted {
public:
    virtual Ref_Ptr<Request> request() const = 0;
    virtual Ref_Ptr<URL_Request_Client> client() const = 0;
    virtual URL_Request_Status status() const = 0;
    // An Error_Code; Error_None while running or after success.
    virtual int error() const = 0;
    // Empty until the response headers arrived.
    virtual Ref_Ptr<Response> response() const = 0;
    // Stops the request; the client then hears on_request_complete with status Canceled (unless it ended).
    virtual void cancel() = 0;
};

}  // namespace com::velmora::cef
