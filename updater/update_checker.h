// Keeps the installation up to date in the background: on its own thread it asks the update service once an
// hour (first 30 seconds after it was made) for its channel's "info.json", compares the published build
// timestamp with the running build's, downloads the differential patch (falling back to the full one), has
// it verified against the installation, and keeps a verified patch as "next.patch" in the configuration
// directory, where it waits for the hand-off to the patch program. While "next.patch" exists, and for an
// installation this user cannot change, it downloads nothing.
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
#include "updater/update_timer.h"

namespace com::velmora::updater {

enum class Update_State : int32_t { idle = 0, download = 1, validate = 2, finished = 3 };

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
    // Starts the checker's thread; the first information request follows options.first_check later.
    // `on_state_changed` runs on the checker's thread after each announced change, once the new state is in
    // place. Throws std::system_error "thread constructor failed".
    Update_Checker(std::string channel, uint64_t build_timestamp, std::filesystem::path installation_directory,
                   std::filesystem::path config_directory, std::function<void()> on_state_changed,
                   Update_Checker_Options options = {});
    // Stops and joins the thread; nothing is announced. A download under way is abandoned (its file removed).
    ~Update_Checker();
    Update_Checker(const Update_Checker&) = delete;
    Update_Checker& operator=(const Update_Checker&) = delete;

    // Asks for the patch information at once; the hourly schedule starts again from now. Any thread.
    void check_now();

    const std::string& channel() const { return m_channel; }
    Update_State state() const { return m_state.load(); }
    // The text of the last accepted "info.json" (empty before one). Any thread.
    std::string latest_info() const;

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
    bool verify_patch(const std::string& path);
    void change_state(Update_State state);
    void forget_downloaded_patch();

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
    bool m_use_differential = true;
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
