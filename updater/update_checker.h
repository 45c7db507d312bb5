// Keeps the installation up to date in the background: on its own thread it asks the update service once an
// hour (first 30 seconds after it was made) for its channel's "info.json", compares the published build
// timestamp with the running build's, downloads the differential patch (falling back to the full one), has
// it verified against the installation, and keeps a verified patch as "next.patch" in the configuration
// directory, where it waits for the hand-off to the patch program. While "next.patch" exists, and for an
// installation this user cannot change, it downloads nothing; a "next.patch" that does not fit its channel (one
// prepared before the channel changed) is removed as it starts. No patch of a build the patch program could not
// install (its outcome file) is prepared again, until the service offers another build or check_now asks.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "updater/downloader.h"
#include "updater/update_outcome.h"
#include "updater/update_timer.h"

namespace com::velmora::updater {

enum class Update_State : int32_t { idle = 0, download = 1, validate = 2, finished = 3 };

// How the checker's asking for the patch information went, and the update it named, for the person who reads
// the settings.
struct Check_Outcome {
    bool done = false;       // an answer (or a failure) came since the checker was made
    std::string failure;     // why the last one failed ("Connection refused", "404 Not Found"); empty when it worked
    std::chrono::system_clock::time_point last_success{};   // when one last worked; the epoch: not in this checker
    // Why the newer build the last information named could not be prepared: its patch could not be fetched
    // ("404 Not Found") or was refused ("the update is one of the channel ..."); empty while none failed.
    std::string update_failure;
    // Why the patch program could not install the patch it was handed, while the service offers that build (and
    // from the start, until the first information is read); empty otherwise.
    std::string install_failure;
};

// "info.json" texts longer than this are refused (and their download stops when the body grows past it).
inline constexpr size_t kPatchInfoLimit = kInfoBodyLimit;

struct Update_Checker_Options {
    Download_Settings downloads;
    Update_Timer_Factory timer = steady_update_timer();
    std::chrono::seconds first_check = std::chrono::seconds(30);
    std::chrono::seconds check_interval = std::chrono::seconds(3600);
};

class Update_Checker {
public:
    // Starts the checker's thread, which first judges a pending patch; the first information request follows
    // options.first_check later.
    // `on_state_changed` runs on the checker's thread after each announced change, once the new state is in
    // place. Throws std::system_error "thread constructor failed".
    Update_Checker(std::string channel, uint64_t build_timestamp, std::filesystem::path installation_directory,
                   std::filesystem::path config_directory, std::function<void()> on_state_changed,
                   Update_Checker_Options options = {});
    // Stops and joins the thread; nothing is announced. A download under way is abandoned (its file removed).
    ~Update_Checker();
    Update_Checker(const Update_Checker&) = delete;
    Update_Checker& operator=(const Update_Checker&) = delete;

    // Asks for the patch information at once; the hourly schedule starts again from now. The person asks: a
    // build the patch program could not install is prepared again if the answer offers it. Any thread.
    void check_now();

    const std::string& channel() const { return m_channel; }
    Update_State state() const { return m_state.load(); }
    // The text of the last accepted "info.json" (empty before one). Any thread.
    std::string latest_info() const;
    // How the last request for "info.json" ended, and the update it named. Any thread; a failed request is
    // announced as a state change is (`on_state_changed`), though the state stays idle; an update that could
    // not be prepared is told with the change to idle that ends it.
    Check_Outcome last_check() const;

    // Reads "info.json": a JSON object whose "timestamp" (0 when absent) is an unsigned integer; it is kept
    // with the whole text. False, changing nothing, for anything else (a text over 1 MiB included).
    bool set_patch_info(const std::string& text);

private:
    void arm(std::chrono::steady_clock::duration delay);
    void on_timer(const boost::system::error_code& error);
    // False (logged) for an installation this user cannot change: nothing is downloaded for it.
    bool installation_changeable() const;
    void check_patch_info();
    void download_patch();
    void validate_patch();
    // Why the patch does not fit the installation, judged for `channel`; empty when it does.
    std::string patch_misfit(const std::string& path, const std::string& channel);
    // Removes a "next.patch" that does not fit this checker's channel (and announces that no update waits).
    void judge_pending_patch();
    void change_state(Update_State state);
    // Ends the update under way: keeps why it failed, then announces idle.
    void abandon_update(std::string failure);
    // Keeps the outcome of a request for the patch information; `announce` for one no state change follows.
    void report_check(std::string failure, bool announce);
    void forget_downloaded_patch();
    // The patch program's refusal no longer stands (another build is offered, or the person asks again).
    void forget_refusal();

    const std::string m_channel;
    const uint64_t m_build_timestamp;
    const std::filesystem::path m_installation_directory;
    const std::filesystem::path m_config_directory;
    const std::function<void()> m_on_state_changed;
    const Update_Checker_Options m_options;
    std::atomic<Update_State> m_state{Update_State::idle};
    uint64_t m_latest_timestamp;
    mutable std::mutex m_info_mutex;
    std::string m_latest_info;
    Check_Outcome m_check;
    bool m_use_differential = true;
    std::string m_patch_channel;   // the channel the patch under way was asked from
    std::optional<Refused_Update> m_refused;   // the patch the patch program could not install
    bool m_try_refused_again = false;           // check_now asked since the last information was read
    std::atomic<bool> m_stopped{false};
    boost::asio::io_context m_io;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> m_work;
    std::unique_ptr<I_Update_Timer> m_timer;
    std::chrono::steady_clock::time_point m_next_info_check;
    std::shared_ptr<Downloader> m_downloader;
    std::string m_downloaded_patch;
    std::thread m_thread;
};

}  // namespace com::velmora::updater
