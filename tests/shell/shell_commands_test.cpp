// The window's own rows: the test rows exist only while a test drives the
// program, and every row is looked up and decoded like the program's commands.
#include <gtest/gtest.h>

#include <future>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/shell_commands.hpp"
#include "shell/shell_state.hpp"

namespace tavro {
namespace {

std::set<std::string_view> row_names(const ShellState& shell) {
    std::set<std::string_view> names;
    for (const CommandRow& row : shell.commands) names.insert(row.name);
    return names;
}

const std::set<std::string_view> kUserRows = {
    "shell:app_version",   "shell:media_base",     "shell:set_window_theme", "shell:update_check",
    "shell:update_download", "shell:update_cancel", "shell:update_install",  "shell:restart",
    "shell:message_box",   "shell:clipboard_write_text"};

const std::set<std::string_view> kTestRows = {
    "shell:test_queue_dialog_answer", "shell:test_command_log",          "shell:test_launcher_log",
    "shell:test_emit_events",         "shell:test_update_source",        "shell:test_queue_message_answer",
    "shell:test_message_log",         "shell:test_restart_log",          "shell:test_clipboard_text",
    "shell:test_answer_script_dialog", "shell:test_script_dialog_log"};

TEST(ShellCommands, TestRowsExistOnlyUnderAutomation) {
    ShellState user;
    user.commands = shell_rows(user);
    EXPECT_EQ(row_names(user), kUserRows);
    for (std::string_view name : kTestRows) EXPECT_EQ(find_page_command(user, name), nullptr) << name;

    ShellState driven;
    driven.automation = std::make_unique<AutomationHooks>();
    driven.commands = shell_rows(driven);
    std::set<std::string_view> all = kUserRows;
    all.insert(kTestRows.begin(), kTestRows.end());
    EXPECT_EQ(row_names(driven), all);
}

TEST(ShellCommands, RowsRunWhereTheirWorkBelongsAndDecodeLikeCommands) {
    ShellState shell;
    shell.automation = std::make_unique<AutomationHooks>();
    shell.commands = shell_rows(shell);
    // the updater's network and disk steps and the event burst block: a
    // thread of their own each, through the command runtime
    const std::set<std::string_view> own_thread = {"shell:update_check", "shell:update_download",
                                                   "shell:update_install", "shell:test_emit_events"};
    for (const CommandRow& row : shell.commands)
        EXPECT_EQ(row.run, own_thread.contains(row.name) ? RunKind::own_thread : RunKind::caller) << row.name;
    // the program's own commands are found through the same lookup
    ASSERT_NE(find_page_command(shell, "get_defaults"), nullptr);
    EXPECT_EQ(find_page_command(shell, "shell:nothing"), nullptr);

    const CommandRow* clipboard = find_page_command(shell, "shell:clipboard_write_text");
    ASSERT_NE(clipboard, nullptr);
    std::promise<Reply> answer;
    invoke_row(shell.app, *clipboard,
               Request{"shell:clipboard_write_text", nlohmann::json::object(),
                       [&answer](Reply reply) { answer.set_value(std::move(reply)); }});
    EXPECT_EQ(answer.get_future().get(),
              Reply(std::unexpected(std::string("invalid args `text` for command `shell:clipboard_write_text`: "
                                                "command shell:clipboard_write_text missing required key text"))));
}

}  // namespace
}  // namespace tavro
