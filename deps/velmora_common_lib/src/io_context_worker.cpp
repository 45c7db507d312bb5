#include "velmora_common_lib/src/io_context_worker.h"

#include <system_error>

#include "velmora_common_lib/src/custom_thread_helpers.h"

namespace com::velmora {

IoContextWorker::IoContextWorker() : m_guard(boost::asio::make_work_guard(m_context))
{
    try {
        m_thread = std::thread([this] {
            const Library_Thread_Scope libraryThread;
            set_current_thread_name("vl-io-worker");
            m_context.run();
        });
    } catch (const std::system_error& error) {
        throw std::system_error(error.code(), "thread constructor failed");
    }
}

IoContextWorker::~IoContextWorker()
{
    m_guard.reset();
    m_thread.join();
}

}  // namespace com::velmora
