#include "core/log_redaction.hpp"

#include <gtest/gtest.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/ostream_sink.h>

#include <sstream>

namespace tavro {
namespace {

TEST(LogRedaction, HidesUserInformationOfEveryAddress) {
    const struct {
        std::string text, expected;
    } cases[] = {
        {"endpoint=http://user:secret@127.0.0.1:1203/tts", "endpoint=http://***@127.0.0.1:1203/tts"},
        {"https://token@h", "https://***@h"},
        {"a http://u:p@h/x?q=a@b and https://v:w@k#f@g", "a http://***@h/x?q=a@b and https://***@k#f@g"},
        {"http://a:b@c@host/tts", "http://***@host/tts"},
        {"无法连接 TTS 服务：http://用户:密码@主机/tts: timeout", "无法连接 TTS 服务：http://***@主机/tts: timeout"},
        {"http://127.0.0.1:1203/tts", "http://127.0.0.1:1203/tts"},
        {"mail a@b.c, no address", "mail a@b.c, no address"},
        {"ends with http://", "ends with http://"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(redact_url_credentials(c.text), c.expected) << c.text;
}

TEST(LogRedaction, SinkRedactsBeforeWriting) {
    std::ostringstream written;
    auto target = std::make_shared<spdlog::sinks::ostream_sink_mt>(written);
    spdlog::logger logger("redaction-test", make_redacting_sink({target}));
    logger.set_pattern("%v");
    logger.info("开始生成 endpoint={}", "http://me:hunter2@10.0.0.2/tts");
    logger.warn("plain line");
    EXPECT_EQ(written.str(), "开始生成 endpoint=http://***@10.0.0.2/tts\nplain line\n");
}

}  // namespace
}  // namespace tavro
