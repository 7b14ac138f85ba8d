// Voice design in the stand-in: the description decides the sound, and a
// voice trained from a designed sample speaks like the sample.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/http_client.hpp"
#include "support/fake_service.hpp"
#include "support/standin_process.hpp"

namespace tavro {
namespace {

using namespace std::chrono_literals;
using test::StandinProcess;

const HttpClient kClient{HttpProfile{30s, false}};

std::string post_ok(const std::string& url, std::vector<HttpPart> form) {
    auto response = kClient.send({HttpMethod::post, url, std::move(form)});
    EXPECT_TRUE(response) << url;
    if (!response) return {};
    EXPECT_EQ(response->status, 200) << response->body;
    return response->body;
}

std::string design(const StandinProcess& standin, const std::string& instruct, const std::string& text) {
    return post_ok(standin.url("/tts/design"), {HttpPart::text("text", text), HttpPart::text("instruct", instruct),
                                                HttpPart::text("language", "Chinese"), HttpPart::text("speed", "1")});
}

// The tone a designed answer carries: the text of its "tvtn" chunk, which
// holds "pitch=<n>;range=<n>;variant=<v>". espeak-ng's samples vary a little
// from run to run, so the tone is what can be compared.
std::string tone_of(const std::string& wav) {
    const auto at = wav.find("tvtn");
    if (at == std::string::npos || at + 8 > wav.size()) return {};
    std::uint32_t size = 0;
    for (int i = 3; i >= 0; --i) size = (size << 8) | static_cast<unsigned char>(wav[at + 4 + i]);
    std::string body = wav.substr(at + 8, size);
    while (body.ends_with(';')) body.pop_back();
    return body;
}

TEST(StandinDesign, DescriptionsDecideTheSound) {
    StandinProcess standin;
    const std::string line = "且将新火试新茶，诗酒趁年华。";
    const std::string first = design(standin, "24岁青年男声，音色温润干净，中音域", line);
    const std::string second = design(standin, "26岁青年男声，轻微低音气泡音，声线松弛慵懒", line);
    ASSERT_GT(first.size(), 1000u);
    ASSERT_GT(second.size(), 1000u);
    // Same words, same broad tone (young male): the rest of the text still
    // gives the two voices different tones; the same text, the same tone.
    EXPECT_TRUE(tone_of(first).starts_with("pitch=")) << tone_of(first);
    EXPECT_NE(tone_of(first), tone_of(second));
    EXPECT_EQ(tone_of(design(standin, "24岁青年男声，音色温润干净，中音域", line)), tone_of(first));
    EXPECT_NE(tone_of(design(standin, "女声，清亮", line)), tone_of(first));

    // The chunk follows the samples; the RIFF size covers it, the data size
    // does not.
    std::uint32_t riff = 0, data = 0;
    for (int i = 3; i >= 0; --i) riff = (riff << 8) | static_cast<unsigned char>(first[4 + i]);
    for (int i = 3; i >= 0; --i) data = (data << 8) | static_cast<unsigned char>(first[40 + i]);
    EXPECT_EQ(riff + 8, first.size());
    EXPECT_EQ(first.find("tvtn"), 44 + data + data % 2);
}

TEST(StandinDesign, AVoiceTrainedFromADesignedSampleKeepsItsTone) {
    StandinProcess standin;
    const std::string instruct = "7岁小女孩，软糯童真，音调偏高";
    const std::string sample = design(standin, instruct, "晚风轻轻吹，星星眨眼睛。");
    const auto train = [&](const std::string& id, const std::string& audio) {
        return post_ok(standin.url("/voices"),
                       {HttpPart::text("voice_id", id), HttpPart::text("x_vector_only_mode", "false"),
                        HttpPart::file("ref_audio", "draft.wav", audio, "application/octet-stream"),
                        HttpPart::text("ref_text", "晚风轻轻吹，星星眨眼睛。")});
    };
    EXPECT_EQ(nlohmann::json::parse(train("女童", sample)).at("voice_id"), "女童");
    EXPECT_FALSE(train("plain", test::tiny_wav(1600)).empty());  // audio without a tone trains as before

    const auto stored = nlohmann::json::parse(test::read_file(standin.data_dir() / "voices.json")).at("voices");
    std::string trained_tone;
    for (const auto& v : stored) {
        if (v.at("voice_id") != "女童") continue;
        trained_tone = "pitch=" + std::to_string(v.at("pitch").get<int>()) + ";range=" +
                       std::to_string(v.at("range").get<int>()) + ";variant=" + v.at("variant").get<std::string>();
    }
    EXPECT_EQ(trained_tone, tone_of(sample));

    // And it speaks.
    const std::string spoken = post_ok(standin.url("/tts"), {HttpPart::text("text", "今天的天空好漂亮。"),
                                                             HttpPart::text("voice_id", "女童"),
                                                             HttpPart::text("language", "Chinese"),
                                                             HttpPart::text("speed", "1")});
    EXPECT_GT(spoken.size(), 1000u);
}

}  // namespace
}  // namespace tavro
