/*
 * Drives a child server process over two separate channels: commands go out as HTTPS posts to its
 * control path, and its events come back through the Tool_Server_Process in m_server. The plain
 * event query ties the two together by sending a numbered mark and waiting until it shows up among
 * the events; the waiting query polls instead. Taking the port down and up again goes by signal,
 * which also works while no connection can be made.
 */
#include "account_service_process.h"

#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>

#include <stdexcept>
#include <thread>

namespace velmora_test {

Account_Service_Process::Account_Service_Process(const Account_Service_Config& config)
{
    const Test_Pki& pki = test_pki();
    const nlohmann::json json = {{"pb_dir", config.pb_dir},   {"cert", pki.leaf.cert},   {"key", pki.leaf.key},
                                 {"host", "127.0.0.1"},       {"accounts", config.accounts},
                                 {"faults", config.faults},   {"routes", config.routes},
                                 {"basic_auth", config.basic_auth}, {"changes_file", config.changes_file}};
    m_server = std::make_unique<Tool_Server_Process>(kAccountServiceScript, json, config.max_seconds);
}

std::string Account_Service_Process::url(const std::string& path) const
{
    return "https://127.0.0.1:" + std::to_string(port()) + path;
}

const std::string& Account_Service_Process::ca_file() const
{
    return test_pki().ca_file;
}

nlohmann::json Account_Service_Process::control(const nlohmann::json& command) const
{
    // A new client for each call, so no connection from before go_away() is reused.
    httplib::SSLClient client("127.0.0.1", port());
    client.set_ca_cert_path(ca_file().c_str());
    client.enable_server_certificate_verification(true);
    client.set_connection_timeout(20);
    client.set_read_timeout(20);
    const auto result = client.Post("/_control", command.dump(), "application/json");
    // No response at all (refused, timed out, bad certificate) and a status other than 200 end in
    // the same std::runtime_error, the type read_up_to_now() catches.
    if (!result || result->status != 200)
        throw std::runtime_error("account service control failed: " + command.dump());
    return nlohmann::json::parse(result->body);
}

std::vector<nlohmann::json> Account_Service_Process::events(const std::string& name) const
{
    read_up_to_now();
    return m_server->events(name);
}

void Account_Service_Process::read_up_to_now() const
{
    // Ids start at 1 and each call takes its own, so two threads asking at once wait for different
    // marks, and an event without an id, read as 0, matches neither.
    const long mark = ++m_marks;
    try {
        control({{"op", "mark"}, {"id", mark}});
    } catch (const std::runtime_error&) {
        return;  // away (the port refuses): nothing new can come
    }
    if (!m_server->wait_for("mark", std::chrono::seconds(20),
                            [mark](const nlohmann::json& event) { return event.value("id", 0L) == mark; }))
        throw std::runtime_error("account service: its mark " + std::to_string(mark) + " never came back");
}

void Account_Service_Process::fault(const std::string& path, const nlohmann::json& fault, int count) const
{
    control({{"op", "fault"}, {"path", path}, {"fault", fault}, {"count", count}});
}

nlohmann::json Account_Service_Process::account_state(const std::string& account_uuid) const
{
    const nlohmann::json state = control({{"op", "state"}});
    // A uuid that is not in the reply gives an empty object, not an exception.
    for (const auto& account : state["accounts"]) {
        if (account["uuid"] == account_uuid)
            return account;
    }
    return nlohmann::json::object();
}

std::vector<nlohmann::json> Account_Service_Process::wait_events(const std::string& name, size_t count,
                                                                 const std::function<bool(const nlohmann::json&)>& match,
                                                                 std::chrono::milliseconds wait) const
{
    const auto deadline = std::chrono::steady_clock::now() + wait;
    // Each round filters the whole list again. On timeout the matches so far are returned: with
    // count 2 and one match the caller gets one event, so it has to check the size itself.
    while (true) {
        std::vector<nlohmann::json> found;
        for (const auto& event : m_server->events(name)) {
            if (!match || match(event))
                found.push_back(event);
        }
        if (found.size() >= count || std::chrono::steady_clock::now() >= deadline)
            return found;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

namespace {

// Sends `signal_number` to the service and waits for one more `event` than it told before.
void signal_and_wait(const Tool_Server_Process& server, int signal_number, const std::string& event)
{
    // Counted before the signal goes out. After one earlier go_away() there is 1 "away" event, so
    // the loop needs a 2nd; counting after kill() could include the new event and wait for one
    // that never comes.
    const size_t before = server.events(event).size();
    if (kill(server.pid(), signal_number) != 0)
        throw std::runtime_error("account service: cannot signal it for " + event);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (server.events(event).size() <= before) {
        if (std::chrono::steady_clock::now() >= deadline) {
            // Whether it still runs (looked at without reaping it: its stop() does that) and what it said last.
            siginfo_t info{};
            // With WNOHANG a child that still runs gives si_pid 0, and one that has ended gives
            // its pid. si_status is then its exit code or the number of the signal that ended it.
            const bool ended = waitid(P_PID, static_cast<id_t>(server.pid()), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                               info.si_pid == server.pid();
            const auto all = server.events();
            throw std::runtime_error("account service: no " + event + " event within 20 s; the service " +
                                     (ended ? "has ended (status " + std::to_string(info.si_status) + ")" : "still runs") +
                                     "; its last event: " + (all.empty() ? std::string("none") : all.back().dump().substr(0, 600)));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace

void Account_Service_Process::go_away() const
{
    signal_and_wait(*m_server, SIGUSR1, "away");
}

void Account_Service_Process::come_back() const
{
    signal_and_wait(*m_server, SIGUSR2, "back");
}

}  // namespace velmora_test
