// The program's arguments: what each start asks for, and the texts of
// --help and --version.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/startup.hpp"
#include "shell/command_line.hpp"

namespace tavro {
namespace {

StartRequest read(std::vector<const char*> args) {
    args.insert(args.begin(), "tavro_tts");
    return read_command_line(static_cast<int>(args.size()), args.data());
}

TEST(CommandLine, EachStartAsksForOneThing) {
    const struct {
        std::vector<const char*> args;
        StartRequest expected;
    } cases[] = {
        {{}, StartRequest::window},
        {{"--automation"}, StartRequest::automation},
        {{"--help"}, StartRequest::help},
        {{"--version"}, StartRequest::version},
        {{"--automation", "--help"}, StartRequest::help},
        {{"--version", "--help"}, StartRequest::help},
        {{"--automation", "--version"}, StartRequest::version},
        // anything else is ignored, as before; --automation only alone
        {{"--unknown"}, StartRequest::window},
        {{"--automation", "x"}, StartRequest::window},
    };
    for (const auto& c : cases) {
        std::string line;
        for (const char* a : c.args) line += std::string(a) + " ";
        EXPECT_EQ(read(c.args), c.expected) << line;
    }
}

TEST(CommandLine, UsageNamesEveryOptionAndTheVersionItsNumber) {
    const std::string usage = usage_text("/opt/tavro/tavro_tts");
    EXPECT_TRUE(usage.starts_with("用法：/opt/tavro/tavro_tts [选项]\n")) << usage;
    for (const char* option : {"  --help ", "  --version ", "  --automation "})
        EXPECT_NE(usage.find(option), std::string::npos) << option;
    EXPECT_NE(usage.find("仅供测试"), std::string::npos);
    EXPECT_EQ(version_text(), std::string("Tavro_TTS ") + kAppVersion + "\n");
}

}  // namespace
}  // namespace tavro
