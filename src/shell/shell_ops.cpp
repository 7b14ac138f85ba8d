/*
 * Dispatches "shell:" operations by name through a chain of checks. The updater's operations come
 * first, then version, media base and theme. The test-only operations come last and match only
 * when the automation piece they use exists; otherwise they fall through to the not-found answer.
 * Answers are JSON text, from json_text or the literal "null", or an error text.
 */
#include "shell/shell_ops.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <cstdint>
#include <thread>

#include "core/startup.hpp"
#include "shell/update_ops.hpp"
#include "shell/window_look_apply.hpp"

namespace tavro {

namespace {

// Compact output; bytes that are not valid UTF-8 are replaced with U+FFFD instead of making dump
// throw.
std::string json_text(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string invalid_args(std::string_view key, std::string_view op, std::string_view cause) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, op, cause);
}

}  // namespace

void run_shell_op(ShellState& shell, const std::string& op, const nlohmann::json& args, Responder respond) {
    if (run_update_op(shell, op, args, respond)) return;
    if (op == "shell:app_version") return respond(json_text(kAppVersion));
    if (op == "shell:media_base")
        return respond(json_text(shell.media ? shell.media->base_url() : std::string()));
    if (op == "shell:set_window_theme") {
        // Non-object args leave theme at end(), which the next check rejects, so the later finds
        // always run on an object.
        const auto theme = args.is_object() ? args.find("theme") : args.end();
        if (!args.is_object() || theme == args.end() || !theme->is_string())
            return respond(std::unexpected(invalid_args("theme", op, "expected \"light\" or \"dark\"")));
        // The page's background colour comes along so the next start paints
        // it from the first frame.
        const auto background = args.find("background");
        // A present background must be a "#rrggbb" string, and JSON null is rejected too. Both
        // checks run before the look changes.
        if (background != args.end() && !(background->is_string() && is_hex_colour(background->get<std::string>())))
            return respond(std::unexpected(invalid_args("background", op, "expected a colour \"#rrggbb\"")));
        WindowLook look = shell.look;
        look.dark = theme->get<std::string>() == "dark";
        if (background != args.end()) look.background = background->get<std::string>();
        const bool changed = look != shell.look;
        apply_window_look(shell, look);
        if (changed) {
            if (auto stored = store_window_look(shell.look_file, look); !stored)
                spdlog::warn("could not keep the window look for the next start: {}", stored.error().chain());
        }
        // Answered null even when storing failed; that failure is only logged.
        return respond(std::string("null"));
    }
    if (op == "shell:test_queue_dialog_answer" && shell.test_dialogs) {
        const auto answer = args.is_object() ? args.find("answer") : args.end();
        if (answer == args.end() || !(answer->is_string() || answer->is_null()))
            return respond(std::unexpected(invalid_args("answer", op, "expected a string or null")));
        // JSON null queues no text and a string queues that text; every other type was rejected
        // above.
        shell.test_dialogs->queue_answer(answer->is_null() ? std::nullopt
                                                           : std::optional<std::string>(answer->get<std::string>()));
        return respond(std::string("null"));
    }
    if (op == kCommandLogOp && shell.command_log) return respond(json_text(shell.command_log->entries()));
    if (op == kLauncherLogOp && shell.launcher_log) return respond(json_text(shell.launcher_log->entries()));
    if (op == "shell:test_emit_events" && shell.automation) {
        // Sends `count` "tts-progress" events from a worker thread, as a run
        // would, then answers: for measuring and checking event delivery.
        // With `perSecond` they are spread at that pace, as a long run sends
        // them; without it they go out at once.
        const auto count = args.is_object() ? args.find("count") : args.end();
        // Only non-negative integers pass; e.g. -1, 2.5 or "3" are rejected.
        if (count == args.end() || !count->is_number_unsigned())
            return respond(std::unexpected(invalid_args("count", op, "expected a count")));
        const auto pace = args.find("perSecond");
        if (pace != args.end() && !(pace->is_number_unsigned() && pace->get<std::uint64_t>() > 0))
            return respond(std::unexpected(invalid_args("perSecond", op, "expected a positive count")));
        // 0 stands for unpaced.
        const std::uint64_t per_second = pace == args.end() ? 0 : pace->get<std::uint64_t>();
        // The thread gets the events handle and respond by value, and never reads shell.
        std::thread([events = shell.app.events, n = count->get<std::uint64_t>(), per_second,
                     respond = std::move(respond)] {
            const auto start = std::chrono::steady_clock::now();
            for (std::uint64_t i = 0; i < n; ++i) {
                if (per_second > 0)
                    std::this_thread::sleep_until(start + std::chrono::microseconds(i * 1'000'000 / per_second));
                // overallProgress runs as (i+1)/n: for n = 4 it is 0.25, 0.5, 0.75, 1.0.
                const nlohmann::json payload = {
                    {"taskId", "bench"}, {"status", "running"}, {"overallProgress", n ? double(i + 1) / double(n) : 1.0},
                    {"currentIndex", i}, {"total", n}, {"message", ""}, {"audioPath", nullptr},
                    {"mergedPath", nullptr}, {"taskProgress", nullptr}};
                events->send("tts-progress", payload.dump());
            }
            // The answer follows the last event; with count 0 it comes at once.
            respond(std::string("null"));
        }).detach();
        // No answer is given here; the thread gives it.
        return;
    }
    // Test operations without automation also end here.
    respond(std::unexpected(command_not_found_text(op)));
}

}  // namespace tavro
