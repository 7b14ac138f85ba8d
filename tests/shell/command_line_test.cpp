// The program's arguments: what each start asks for, and the texts of
// --help and --version.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/startup.hpp"
#include "shell/command_line.hpp"

namespace tavro {
namespace {

// Puts the program name in front as argv[0], as main would receive it, so each case lists only the
// real arguments; the count passed includes that added name.
CommandLine read(std::vector<const char*> args) {
    args.insert(args.begin(), "tavro_tts");
    return read_command_line(static_cast<int>(args.size()), args.data());
}

// Each case gives the arguments, the request they must produce and the argument reported as
// unknown, which defaults to empty. The table shows the precedence: help beats version and misuse
// in any order ("--version", "-h" gives help; "--no-such-option", "--help" gives help with nothing
// unknown), and among several unknown arguments the first is reported ("-x" before "--bad").
TEST(CommandLine, EachStartAsksForOneThing) {
    const struct {
        std::vector<const char*> args;
        StartRequest expected;
        std::string unknown = {};
    } cases[] = {
        {{}, StartRequest::window},
        {{"--automation"}, StartRequest::automation},
        {{"--help"}, StartRequest::help},
        {{"-h"}, StartRequest::help},
        {{"--version"}, StartRequest::version},
        {{"--automation", "--help"}, StartRequest::help},
        {{"--version", "-h"}, StartRequest::help},
        {{"--automation", "--version"}, StartRequest::version},
        // what the program does not know ends the start, before any window
        {{"--no-such-option"}, StartRequest::misuse, "--no-such-option"},
        {{"-x", "--bad"}, StartRequest::misuse, "-x"},
        {{"--automation", "notes.txt"}, StartRequest::misuse, "notes.txt"},
        {{"--version", "--help=yes"}, StartRequest::misuse, "--help=yes"},
        {{""}, StartRequest::misuse, ""},
        // help still answers whatever else is given
        {{"--no-such-option", "--help"}, StartRequest::help},
    };
    for (const auto& c : cases) {
        // A space-joined copy of the arguments, printed with any failure so the failing case can
        // be told apart.
        std::string line;
        for (const char* a : c.args) line += std::string(a) + " ";
        const CommandLine read_line = read(c.args);
        EXPECT_EQ(read_line.request, c.expected) << line;
        EXPECT_EQ(read_line.unknown, c.unknown) << line;
    }
}

TEST(CommandLine, UsageNamesEveryOptionAndTheVersionItsNumber) {
    // The path given is echoed in the first usage line, and each option is looked for with its
    // two-space indent and a trailing space, so a longer option name alone would not match.
    const std::string usage = usage_text("/opt/tavro/tavro_tts");
    EXPECT_TRUE(usage.starts_with("用法：/opt/tavro/tavro_tts [选项]\n")) << usage;
    for (const char* option : {"  -h, --help ", "  --version ", "  --automation "})
        EXPECT_NE(usage.find(option), std::string::npos) << option;
    EXPECT_NE(usage.find("仅供测试"), std::string::npos);
    // The version text is the program name, kAppVersion and a newline, with nothing else.
    EXPECT_EQ(version_text(), std::string("Tavro_TTS ") + kAppVersion + "\n");
}

}  // namespace
}  // namespace tavro
