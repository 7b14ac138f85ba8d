/*
 * Serves the updater's rows (check, download, cancel and install), linked by numeric handles. A
 * check keeps its offer under a fresh handle and answers it as rid. Download finds the offer by
 * rid, sends progress events tagged with rid, and keeps the verified result under the same handle;
 * install takes that result out and installs it. The shared maps sit behind one mutex, held only
 * around map access and never across network or disk work.
 */
#include "shell/update_commands.hpp"

#include <spdlog/spdlog.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>

#include "core/logging.hpp"
#include "dispatch/replies.hpp"
#include "shell/shell_state.hpp"
#include "updates/update_services.hpp"
#include "updates/updater.hpp"

namespace tavro {

using Json = nlohmann::json;

struct UpdateState {
    std::mutex mutex;  // guards what follows
    // Handles start at 1 and only grow. Nothing here removes an offer, so a rid stays downloadable
    // for the whole run.
    std::uint64_t next_handle = 1;
    std::map<std::uint64_t, UpdateOffer> offers;
    // Held by shared_ptr so an install or shutdown can keep one after it leaves the map.
    std::map<std::uint64_t, std::shared_ptr<DownloadedUpdate>> downloads;
};

std::shared_ptr<UpdateState> make_update_state() { return std::make_shared<UpdateState>(); }

namespace {

// The handle shell:update_check answered as `rid`.
struct UpdateHandleArgs {
    // The default 0 matches no handle, since handles start at 1.
    std::uint32_t rid = 0;
};
constexpr auto kUpdateHandle = args_of(field("rid", &UpdateHandleArgs::rid));

UpdaterSettings updater_settings(const AppHandle& app) {
    return UpdaterSettings::from(app.update_services->source.get(), app.exe_dir);
}

// Handle 3 gives "update:3"; the download registers under that key and cancel finds it by the same
// key.
std::string download_key(std::uint64_t handle) { return "update:" + std::to_string(handle); }

void log_failure(const char* what, const Error& error) {
    if (auto logger = spdlog::get(kLoggerName)) logger->warn("{}：{}", what, error.chain());
}

// Each step below blocks (network, disk) and runs as an own_thread row.

Reply update_check(const AppHandle& app, UpdateState& state) {
    auto checked = check_for_update(updater_settings(app));
    if (!checked) {
        log_failure("检查更新失败", checked.error());
        return std::unexpected(checked.error().message());
    }
    // No newer version answers null.
    if (!*checked) return null_reply();
    const UpdateOffer& offer = **checked;
    std::uint64_t handle = 0;
    {
        std::lock_guard lock(state.mutex);
        handle = state.next_handle++;
        state.offers[handle] = offer;
    }
    return json_value_reply({{"rid", handle},
                             {"version", offer.version},
                             {"currentVersion", offer.current_version},
                             {"notes", offer.notes},
                             {"date", offer.pub_date}});
}

Reply update_download(const AppHandle& app, UpdateState& state, std::uint64_t handle) {
    std::optional<UpdateOffer> offer;
    {
        std::lock_guard lock(state.mutex);
        // The offer is copied out so the lock is released before the long download.
        if (auto it = state.offers.find(handle); it != state.offers.end()) offer = it->second;
    }
    if (!offer) return std::unexpected(std::string("unknown update handle"));
    auto send = [&](Json payload) {
        payload["rid"] = handle;
        app.events->send(PageEvent::update_download, *json_value_reply(payload));
    };
    // An unknown size is sent as contentLength null.
    UpdateProgress progress{
        [&](std::optional<std::uint64_t> total) {
            send({{"event", "Started"}, {"contentLength", total ? Json(*total) : Json(nullptr)}});
        },
        [&](std::uint64_t chunk) { send({{"event", "Progress"}, {"chunkLength", chunk}}); }};
    // Registered until its temporary folder is gone or handed over below.
    const RunningDownloads::Ticket ticket = app.update_services->downloads.begin(download_key(handle));
    UpdaterSettings settings = updater_settings(app);
    // Passing the ticket's flag ties this download to cancels under its key.
    settings.cancel = ticket.flag();
    auto downloaded = download_update(settings, *offer, progress);
    if (!downloaded) {
        log_failure("下载更新失败", downloaded.error());
        return std::unexpected(downloaded.error().message());
    }
    send({{"event", "Finished"}});
    std::lock_guard lock(state.mutex);
    // A second download of the same rid replaces the kept result.
    state.downloads[handle] = std::make_shared<DownloadedUpdate>(std::move(*downloaded));
    return null_reply();
}

Reply update_install(const AppHandle& app, UpdateState& state, std::uint64_t handle) {
    std::shared_ptr<DownloadedUpdate> update;
    {
        std::lock_guard lock(state.mutex);
        if (auto it = state.downloads.find(handle); it != state.downloads.end()) {
            update = it->second;
            // Taken out of the map, so a second install of the same rid is refused; installing
            // runs outside the lock.
            state.downloads.erase(it);
        }
    }
    if (!update) return std::unexpected(std::string("the update has not been downloaded"));
    auto installed = install_update(updater_settings(app), *update);
    if (!installed) log_failure("安装更新失败", installed.error());
    else if (auto logger = spdlog::get(kLoggerName)) logger->info("已安装更新 v{}", update->version);
    return unit_reply(std::move(installed));
}

}  // namespace

std::vector<CommandRow> update_rows(ShellState& shell) {
    using R = RunKind;
    constexpr bool no_state = false;
    // Rows copy the shared_ptr, keeping the state alive as long as any row.
    std::shared_ptr<UpdateState> state = shell.updates;
    // clang-format off
    return {
        command_row("shell:update_check", R::own_thread, no_state, [state](const AppHandle& app) { return update_check(app, *state); }),
        command_row("shell:update_download", R::own_thread, no_state, kUpdateHandle, [state](const AppHandle& app, UpdateHandleArgs a) { return update_download(app, *state, a.rid); }),
        command_row("shell:update_cancel", R::caller, no_state, kUpdateHandle, [](const AppHandle& app, UpdateHandleArgs a) {
            // Cancel needs no UpdateState; it goes only by the key the download registered.
            app.update_services->downloads.cancel(download_key(a.rid));
            return null_reply();
        }),
        command_row("shell:update_install", R::own_thread, no_state, kUpdateHandle, [state](const AppHandle& app, UpdateHandleArgs a) { return update_install(app, *state, a.rid); }),
    };
    // clang-format on
}

void end_update_downloads(ShellState& shell) {
    // Waits at most five seconds for running downloads to stop.
    shell.app.update_services->downloads.cancel_all_and_wait(std::chrono::seconds(5));
    if (!shell.updates) return;
    std::map<std::uint64_t, std::shared_ptr<DownloadedUpdate>> verified;
    {
        std::lock_guard lock(shell.updates->mutex);
        // Swapping empties the map under the lock; the results are destroyed when verified leaves
        // scope, after the lock is released.
        verified.swap(shell.updates->downloads);
    }
    // Their temporary folders go with them (an install that runs keeps its own reference).
}

}  // namespace tavro
