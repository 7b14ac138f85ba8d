/*
 * Turns the program's arguments into a StartRequest and formats the help, version and misuse texts
 * printed for them.
 */
#include "shell/command_line.hpp"

#include <string_view>

#include <fmt/format.h>

#include "core/startup.hpp"

namespace tavro {

CommandLine read_command_line(int argc, const char* const* argv) {
    CommandLine line;
    bool version = false, automation = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // Returns at once, so help wins even after an unknown argument: "--bogus -h" asks for
        // help.
        if (arg == "-h" || arg == "--help") return {StartRequest::help, {}};
        if (arg == "--version") version = true;
        else if (arg == "--automation") automation = true;
        else if (line.request != StartRequest::misuse) line = {StartRequest::misuse, std::string(arg)};
    }
    if (line.request == StartRequest::misuse) return line;
    if (version) return {StartRequest::version, {}};
    // When neither help, misuse nor version applies, --automation alone selects the test window.
    return {automation ? StartRequest::automation : StartRequest::window, {}};
}

std::string usage_text(const char* program_name) {
    return fmt::format(
        "用法：{} [选项]\n"
        "Tavro_TTS 桌面语音工作台。不带选项时打开程序窗口；数据保存在程序旁的 data/ 文件夹。\n"
        "\n"
        "选项：\n"
        "  -h, --help    显示本说明并退出\n"
        "  --version     显示版本号并退出\n"
        "  --automation  仅供测试：让 WebKitWebDriver 驱动程序（不交给已运行的实例，不用于日常使用）\n",
        program_name);
}

std::string version_text() { return fmt::format("Tavro_TTS {}\n", kAppVersion); }

std::string misuse_text(const char* program_name, const std::string& unknown) {
    return fmt::format("未知参数：{}\n{}", unknown, usage_text(program_name));
}

}  // namespace tavro
