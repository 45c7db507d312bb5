#include "updater/update_timer.h"

#include <boost/asio/steady_timer.hpp>

namespace com::velmora::updater {
namespace {

class Steady_Update_Timer final : public I_Update_Timer {
public:
    explicit Steady_Update_Timer(boost::asio::io_context& io) : m_timer(io) {}
    Clock::time_point now() const override { return Clock::now(); }
    void wait_until(Clock::time_point at, Handler handler) override {
        m_timer.expires_at(at);
        m_timer.async_wait(std::move(handler));
    }
    void cancel() override { m_timer.cancel(); }

private:
    boost::asio::steady_timer m_timer;
};

}  // namespace

Update_Timer_Factory steady_update_timer() {
    return [](boost::asio::io_context& io) { return std::make_unique<Steady_Update_Timer>(io); };
}

}  // namespace com::velmora::updater
