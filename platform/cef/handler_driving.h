// For engines that drive the application's resource handlers: the callbacks a handler gets for deferred
// answers, and the Range rule. Each callback answers once (later calls do nothing) and carries the token
// of the step it belongs to, so an answer that comes after the step ended (cancelled, timed out) is
// recognised and dropped by the job.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "cef/resource_handler.h"

namespace com::velmora::cef {

// Job: post_open(bool proceed, uint64_t token), post_read(int bytes, uint64_t token) and
// post_skip(int64_t bytes, uint64_t token), callable from any thread.
template <class Job>
class Open_Once final : public Callback {
public:
    Open_Once(Ref_Ptr<Job> job, uint64_t token) : m_job(std::move(job)), m_token(token) {}
    void continue_request() override {
        if (!m_used.exchange(true)) m_job->post_open(true, m_token);
    }
    void cancel() override {
        if (!m_used.exchange(true)) m_job->post_open(false, m_token);
    }

private:
    Ref_Ptr<Job> m_job;
    const uint64_t m_token;
    std::atomic<bool> m_used{false};
};

template <class Job>
class Read_Once final : public Resource_Read_Callback {
public:
    Read_Once(Ref_Ptr<Job> job, uint64_t token) : m_job(std::move(job)), m_token(token) {}
    void continue_read(int bytes_read) override {
        if (!m_used.exchange(true)) m_job->post_read(bytes_read, m_token);
    }

private:
    Ref_Ptr<Job> m_job;
    const uint64_t m_token;
    std::atomic<bool> m_used{false};
};

template <class Job>
class Skip_Once final : public Resource_Skip_Callback {
public:
    Skip_Once(Ref_Ptr<Job> job, uint64_t token) : m_job(std::move(job)), m_token(token) {}
    void continue_skip(int64_t bytes_skipped) override {
        if (!m_used.exchange(true)) m_job->post_skip(bytes_skipped, m_token);
    }

private:
    Ref_Ptr<Job> m_job;
    const uint64_t m_token;
    std::atomic<bool> m_used{false};
};

// The first byte a "bytes=N-..." Range asks for; -1 without a usable one.
inline int64_t range_request_start(const std::string& value) {
    if (value.rfind("bytes=", 0) != 0) return -1;
    std::string rest = value.substr(6);
    size_t dash = rest.find('-');
    if (dash == std::string::npos || dash == 0) return -1;
    std::string digits = rest.substr(0, dash);
    if (digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 18) return -1;
    return std::strtoll(digits.c_str(), nullptr, 10);
}

}  // namespace com::velmora::cef
