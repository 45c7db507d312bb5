#include "updater/update_checker.h"

#include <fstream>
#include <utility>
#include <system_error>

#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <nlohmann/json.hpp>

#include "updater/apply_patch.h"
#include "updater/file_operations.h"
#include "updater/installation_lock.h"
#include "updater/logger.h"
#include "updater/patch_summary.h"
#include "updater/server_config.h"

namespace com::velmora::updater {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::seconds kDownloadPoll(5);
constexpr std::chrono::seconds kShortPoll(1);

// A failed download as the person reads it: a status of the service names itself; any other failure (444) is
// told by its reason alone.
std::string failure_text(const Download_Failed& failed) {
    return failed.code == 444 ? failed.reason : std::to_string(failed.code) + " " + failed.reason;
}

}  // namespace

Update_Checker::Update_Checker(std::string channel, uint64_t build_timestamp,
                               std::filesystem::path installation_directory, std::filesystem::path config_directory,
                               std::function<void()> on_state_changed, Update_Checker_Options options)
    : m_channel(std::move(channel)),
      m_build_timestamp(build_timestamp),
      m_installation_directory(std::move(installation_directory)),
      m_config_directory(std::move(config_directory)),
      m_on_state_changed(std::move(on_state_changed)),
      m_options(std::move(options)),
      m_latest_timestamp(build_timestamp),
      m_refused(read_refused_update(update_outcome_path(m_config_directory))) {
    if (m_refused) m_check.install_failure = m_refused->reason;
    m_work.emplace(m_io.get_executor());
    m_timer = m_options.timer(m_io);
    m_next_info_check = m_timer->now();
    boost::asio::post(m_io, [this] { judge_pending_patch(); });
    arm(m_options.first_check);
    try {
        m_thread = std::thread([this] { m_io.run(); });
    } catch (const std::system_error& e) {
        throw std::system_error(e.code(), "thread constructor failed");
    }
}

Update_Checker::~Update_Checker() {
    m_stopped = true;
    m_io.stop();
    m_thread.join();
    m_downloader.reset();
    forget_downloaded_patch();
}

void Update_Checker::check_now() {
    boost::asio::post(m_io, [this] {
        // The person asks: an update the patch program could not install is tried again.
        m_try_refused_again = true;
        m_next_info_check = m_timer->now();
        m_timer->cancel();
    });
}

std::string Update_Checker::latest_info() const {
    std::lock_guard lock(m_info_mutex);
    return m_latest_info;
}

Check_Outcome Update_Checker::last_check() const {
    std::lock_guard lock(m_info_mutex);
    return m_check;
}

void Update_Checker::report_check(std::string failure, bool announce) {
    {
        std::lock_guard lock(m_info_mutex);
        m_check.done = true;
        if (failure.empty()) m_check.last_success = std::chrono::system_clock::now();
        m_check.failure = std::move(failure);
    }
    if (announce && m_on_state_changed) m_on_state_changed();
}

bool Update_Checker::set_patch_info(const std::string& text) {
    if (text.size() > kPatchInfoLimit) return false;
    const nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
    if (!document.is_object()) return false;
    uint64_t timestamp = 0;
    if (const auto member = document.find("timestamp"); member != document.end()) {
        if (!member->is_number_unsigned()) return false;
        timestamp = member->get<uint64_t>();
    }
    std::lock_guard lock(m_info_mutex);
    m_latest_timestamp = timestamp;
    m_latest_info = text;
    return true;
}

void Update_Checker::arm(Clock::duration delay) {
    const Clock::time_point now = m_timer->now();
    const Clock::time_point at = delay >= Clock::time_point::max() - now ? Clock::time_point::max() : now + delay;
    m_timer->wait_until(at, [this](const boost::system::error_code& error) { on_timer(error); });
}

void Update_Checker::change_state(Update_State state) {
    m_state = state;
    if (m_on_state_changed) m_on_state_changed();
}

void Update_Checker::on_timer(const boost::system::error_code& error) {
    if (error && error != boost::asio::error::operation_aborted) {
        logger()->error("received unexpected '{}' in updater thread", error.message());
        return;
    }
    if (m_stopped) return;
    const bool pending = has_pending_patch(m_config_directory);
    if (!pending) {
        // Nothing that goes wrong in one step may end the checker's thread.
        try {
            if (m_state == Update_State::idle) {
                check_patch_info();
            } else if (m_state == Update_State::finished) {
                change_state(Update_State::idle);
                check_patch_info();
            }
            if (m_state == Update_State::download) download_patch();
            if (m_state == Update_State::validate) validate_patch();
        } catch (const std::exception& e) {
            logger()->error("the update check failed: {}", e.what());
            m_downloader.reset();
            forget_downloaded_patch();
            if (m_state != Update_State::idle) abandon_update(e.what());
        }
    }
    const bool in_flight = static_cast<bool>(m_downloader);
    if (m_state == Update_State::download && in_flight) {
        arm(kDownloadPoll);
    } else if (m_state == Update_State::idle && !in_flight) {
        arm(m_options.check_interval);
    } else {
        arm(pending ? Clock::duration(m_options.check_interval) : Clock::duration(kShortPoll));
    }
}

bool Update_Checker::installation_changeable() const {
    if (is_writable_directory(m_installation_directory)) return true;
    // A client of an installation that others keep (a system-wide one): the patch program could not apply
    // what would be downloaded, and each start would leave another patch behind.
    logger()->warn("not looking for updates: {} cannot be changed by this user", m_installation_directory.string());
    return false;
}

void Update_Checker::check_patch_info() {
    if (m_timer->now() >= m_next_info_check) {
        m_next_info_check += m_options.check_interval;
        if (!installation_changeable()) {
            report_check("this user cannot change the installation", true);
            return;
        }
        m_downloader = start_download(
            m_io, make_info_request(read_update_server_config(m_config_directory, m_channel), kBuildPlatform),
            m_options.downloads);
    }
    if (!download_ready(m_downloader)) return;
    const Download_Result result = take_download_result(m_downloader);
    if (const auto* failed = std::get_if<Download_Failed>(&result)) {
        logger()->warn("download of patch information failed: {}, reason: {}", failed->code, failed->reason);
        report_check(failure_text(*failed), true);
        return;
    }
    const std::string& path = std::get<Download_Success>(result).path;
    const std::optional<std::string> text = read_file_up_to(path, kPatchInfoLimit);
    std::error_code error;
    remove_file(path, error);
    if (error) logger()->warn("unable to delete {}: {}", path, error.message());
    if (text && set_patch_info(*text)) {
        m_use_differential = true;
        const bool newer = m_latest_timestamp > m_build_timestamp;
        // A build the patch program could not install fails there again, whichever of its patches it gets: it
        // stays refused (and its reason on the page) until the service offers another or the person asks again.
        const bool try_again = std::exchange(m_try_refused_again, false);
        const std::string channel = configured_channel(m_config_directory, m_channel);
        const bool refused = newer && !try_again && m_refused && m_refused->refuses(m_latest_timestamp, channel);
        if (m_refused && !refused && (try_again || m_refused->build != 0)) forget_refusal();
        {
            // A new answer: what became of an earlier one's update is no longer the news.
            std::lock_guard lock(m_info_mutex);
            m_check.update_failure.clear();
            m_check.install_failure = refused ? m_refused->reason : std::string();
        }
        if (refused) {
            logger()->warn("build {} is not prepared again: the patch program could not install it: {}",
                           m_latest_timestamp, m_refused->reason);
        }
        report_check({}, false);   // told with the state that follows
        change_state(newer && !refused ? Update_State::download : Update_State::idle);
    } else {
        report_check("the update information could not be read", false);
        change_state(Update_State::idle);
        logger()->warn("parsing of patch information failed");
    }
}

void Update_Checker::download_patch() {
    if (!m_downloader) {
        if (!installation_changeable()) {
            abandon_update("this user cannot change the installation");
            return;
        }
        const uint64_t from = m_use_differential ? m_build_timestamp : 0;
        Update_Server_Config config = read_update_server_config(m_config_directory, m_channel);
        // The patch must name the channel it is asked from (the configuration may name another than the setting).
        m_patch_channel = config.channel;
        m_downloader = start_download(m_io, make_patch_request(std::move(config), kBuildPlatform, from, m_latest_timestamp),
                                      m_options.downloads);
    }
    if (!download_ready(m_downloader)) return;
    const Download_Result result = take_download_result(m_downloader);
    if (const auto* failed = std::get_if<Download_Failed>(&result)) {
        logger()->warn("download of patch failed: {}, reason: {}", failed->code, failed->reason);
        if (failed->code == 404 && m_use_differential) {
            m_use_differential = false;
            download_patch();
            return;
        }
        abandon_update(failure_text(*failed));
        return;
    }
    m_downloaded_patch = std::get<Download_Success>(result).path;
    change_state(Update_State::validate);
}

std::string Update_Checker::patch_misfit(const std::string& path, const std::string& channel) {
    try {
        std::ifstream in(path, std::ios::binary);
        return updater::patch_misfit(in, m_installation_directory, installed_build(m_build_timestamp, channel));
    } catch (const std::exception& e) {
        return std::string("the update cannot be checked: ") + e.what();
    }
}

void Update_Checker::judge_pending_patch() {
    if (m_stopped || !has_pending_patch(m_config_directory)) return;
    const fs::path pending = next_patch_path(m_config_directory);
    const std::string misfit = patch_misfit(pending.string(), configured_channel(m_config_directory, m_channel));
    if (misfit.empty()) return;
    // Prepared for another channel (or for an installation that has changed since): the patch program would
    // refuse it, and while it waits nothing newer is looked for.
    logger()->warn("the prepared update is dropped: {}", misfit);
    std::error_code error;
    remove_file(pending, error);
    if (error) {
        logger()->error("unable to delete {}: {}", pending.string(), error.message());
        return;
    }
    if (m_on_state_changed) m_on_state_changed();
}

void Update_Checker::abandon_update(std::string failure) {
    {
        std::lock_guard lock(m_info_mutex);
        m_check.update_failure = std::move(failure);
    }
    change_state(Update_State::idle);
}

void Update_Checker::validate_patch() {
    // The patch the patch program could not install, offered unchanged, fails there again; so does every patch
    // of its build, which a record that named none now learns.
    const bool refused = m_refused && file_digest(m_downloaded_patch) == m_refused->patch_digest;
    if (refused) {
        logger()->warn("the patch program could not install this patch before: {}", m_refused->reason);
        m_refused->build = m_latest_timestamp;
        m_refused->channel = m_patch_channel;
        write_refused_update(update_outcome_path(m_config_directory), *m_refused);
        {
            std::lock_guard lock(m_info_mutex);
            m_check.install_failure = m_refused->reason;
        }
        forget_downloaded_patch();
        change_state(Update_State::idle);
        return;
    }
    const std::string misfit = patch_misfit(m_downloaded_patch, m_patch_channel);
    if (misfit.empty()) {
        // Saved under a passing name first, so that "next.patch" is never a half-copied file.
        const fs::path destination = next_patch_path(m_config_directory);
        fs::path passing = destination;
        passing += ".part";
        std::error_code error;
        updater::copy_file(m_downloaded_patch, passing, error);
        if (!error) fs::rename(passing, destination, error);
        if (error) {
            std::error_code ignored;
            remove_file(passing, ignored);
            logger()->error("unable to save patch to {}: {}", destination.string(), error.message());
            abandon_update("the update could not be saved: " + error.message());
        } else {
            change_state(Update_State::finished);
        }
    } else if (m_use_differential) {
        logger()->warn("unable to use differential patch, falling back to full patch");
        m_use_differential = false;
        change_state(Update_State::download);
    } else {
        logger()->error("unable to use full patch, aborting");
        abandon_update(misfit);
    }
    forget_downloaded_patch();
}

void Update_Checker::forget_refusal() {
    m_refused.reset();
    forget_refused_update(update_outcome_path(m_config_directory));
}

void Update_Checker::forget_downloaded_patch() {
    if (m_downloaded_patch.empty()) return;
    std::error_code ignored;
    remove_file(m_downloaded_patch, ignored);
    m_downloaded_patch.clear();
}

}  // namespace com::velmora::updater
