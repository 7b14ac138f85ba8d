/*
 * Derives a voice tone from a description and carries it inside a WAV file as an extra RIFF chunk
 * with id "tvtn". designed_tone shifts the described tone by a stable hash, and with_tone_chunk
 * appends the chunk and fixes the RIFF size. tone_chunk walks the chunks to read the tone back
 * from a body such as "pitch=43;range=60;variant=f2".
 */
#include "standin/designed_voice.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>

namespace tavro::standin {

namespace {

constexpr std::string_view kChunkId = "tvtn";

// FNV-1a: stable across runs and builds, unlike std::hash.
std::uint32_t fingerprint(std::string_view text) {
    std::uint32_t h = 2166136261u;
    for (unsigned char c : text) h = (h ^ c) * 16777619u;
    return h;
}

// Little-endian, as RIFF sizes are. There is no bounds check: the caller keeps at + 4 within the
// bytes.
std::uint32_t read_u32(std::string_view bytes, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
    return v;
}

// Overwrites four existing bytes little-endian, so out must already hold at + 4 bytes.
void put_u32(std::string& out, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Uses the key's first occurrence; digits must follow it at once, and a leading minus is accepted.
std::optional<int> number_after(std::string_view text, std::string_view key) {
    const auto at = text.find(key);
    if (at == std::string_view::npos) return std::nullopt;
    int value = 0;
    const char* begin = text.data() + at + key.size();
    const auto [end, ec] = std::from_chars(begin, text.data() + text.size(), value);
    if (ec != std::errc{} || end == begin) return std::nullopt;
    return value;
}

}  // namespace

VoiceTone designed_tone(std::string_view instruct) {
    VoiceTone tone = tone_from_description(instruct);
    const std::uint32_t h = fingerprint(instruct);
    // h % 21 spans 0..20, giving an offset of -10..+10. For example, pitch 50 with h % 21 == 3
    // becomes 43. The range offset spans -15..+15 the same way, and both results are clamped to
    // 0..100.
    tone.pitch = std::clamp(tone.pitch + static_cast<int>(h % 21) - 10, 0, 100);
    tone.range = std::clamp(tone.range + static_cast<int>((h / 21) % 31) - 15, 0, 100);
    return tone;
}

std::string with_tone_chunk(std::string wav, const VoiceTone& tone) {
    // Only the "RIFF" prefix is checked here; other input is returned unchanged.
    if (wav.size() < 12 || !wav.starts_with("RIFF")) return wav;
    std::string body = "pitch=" + std::to_string(tone.pitch) + ";range=" + std::to_string(tone.range) +
                       ";variant=" + tone.variant;
    if (body.size() % 2 != 0) body.push_back(';');  // RIFF chunks have even sizes
    // The pad byte makes the new chunk start at an even offset.
    if (wav.size() % 2 != 0) wav.push_back('\0');
    wav += kChunkId;
    // Four zero bytes reserve the size field, which the next line fills in.
    wav += std::string(4, '\0');
    put_u32(wav, wav.size() - 4, static_cast<std::uint32_t>(body.size()));
    wav += body;
    // The RIFF size counts everything after its own first 8 bytes.
    put_u32(wav, 4, static_cast<std::uint32_t>(wav.size() - 8));
    return wav;
}

std::optional<VoiceTone> tone_chunk(std::string_view wav) {
    if (wav.size() < 12 || !wav.starts_with("RIFF") || wav.substr(8, 4) != "WAVE") return std::nullopt;
    std::size_t at = 12;
    while (at + 8 <= wav.size()) {
        const std::uint32_t size = read_u32(wav, at + 4);
        // The bound is written as a subtraction so that a huge declared size cannot overflow; the
        // loop condition keeps wav.size() - at - 8 from going negative.
        if (size > wav.size() - at - 8) return std::nullopt;
        if (wav.substr(at, 4) == kChunkId) {
            const std::string_view body = wav.substr(at + 8, size);
            const auto pitch = number_after(body, "pitch=");
            const auto range = number_after(body, "range=");
            const auto variant_at = body.find("variant=");
            if (!pitch || !range || variant_at == std::string_view::npos) return std::nullopt;
            std::string_view variant = body.substr(variant_at + 8);
            // The variant ends at the next ';' or at the end, so a padding ';' is dropped.
            variant = variant.substr(0, variant.find(';'));
            const bool plain = !variant.empty() && variant.size() <= 4 &&
                               std::all_of(variant.begin(), variant.end(), [](char c) {
                                   return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
                               });
            if (!plain) return std::nullopt;
            return VoiceTone{std::clamp(*pitch, 0, 100), std::clamp(*range, 0, 100), std::string(variant)};
        }
        // Skips the chunk header, the body and the pad byte that follows an odd size.
        at += 8 + size + (size % 2);
    }
    return std::nullopt;
}

}  // namespace tavro::standin
