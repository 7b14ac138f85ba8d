#include "shell/command_line.hpp"

#include <string_view>

#include <fmt/format.h>

#include "core/startup.hpp"

namespace tavro {

StartRequest read_command_line(int argc, const char* const* argv) {
    bool version = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help") return StartRequest::help;
        if (arg == "--version") version = true;
    }
    if (version) return StartRequest::version;
    return argc == 2 && std::string_view(argv[1]) == "--automation" ? StartRequest::automation : StartRequest::window;
}

std::string usage_text(const char* program_name) {
    return fmt::format(
        "用法：{} [选项]\n"
        "Tavro_TTS 桌面语音工作台。不带选项时打开程序窗口；数据保存在程序旁的 data/ 文件夹。\n"
        "\n"
        "选项：\n"
        "  --help        显示本说明并退出\n"
        "  --version     显示版本号并退出\n"
        "  --automation  仅供测试：让 WebKitWebDriver 驱动程序（不交给已运行的实例，不用于日常使用）\n",
        program_name);
}

std::string version_text() { return fmt::format("Tavro_TTS {}\n", kAppVersion); }

}  // namespace tavro
