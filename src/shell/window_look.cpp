/*
 * Keeps the window look as a two-key JSON object {"theme", "background"}. Reading falls back to
 * the default WindowLook when the file is missing, does not parse, or holds a wrong type or an
 * unknown value. Storing writes the same two keys.
 */
#include "shell/window_look.hpp"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/atomic_file.hpp"
#include "core/startup.hpp"

namespace tavro {

namespace fs = std::filesystem;

fs::path window_look_path(const fs::path& user_data_dir) {
    return user_data_dir / kAppIdentifier / "window_look.json";
}

bool is_hex_colour(std::string_view text) {
    return text.size() == 7 && text[0] == '#' &&
           std::all_of(text.begin() + 1, text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

WindowLook read_window_look(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return {};
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Parsing without exceptions: malformed text gives a discarded value, which the object check
    // below turns into the default look.
    const auto json = nlohmann::json::parse(text, nullptr, false);
    if (!json.is_object()) return {};
    const auto theme = json.find("theme");
    const auto background = json.find("background");
    if (theme == json.end() || !theme->is_string() || background == json.end() || !background->is_string())
        return {};
    const auto& name = theme->get_ref<const std::string&>();
    const auto& colour = background->get_ref<const std::string&>();
    // The comparison is case-sensitive, so "Dark" or "DARK" also yields the default look.
    if ((name != "dark" && name != "light") || !is_hex_colour(colour)) return {};
    return WindowLook{.dark = name == "dark", .background = colour};
}

Status store_window_look(const fs::path& file, const WindowLook& look) {
    std::error_code ec;
    // The error code is not checked; the returned Status comes from the write alone.
    fs::create_directories(file.parent_path(), ec);
    const nlohmann::json json = {{"theme", look.dark ? "dark" : "light"}, {"background", look.background}};
    return write_file_atomically(file, json.dump());
}

}  // namespace tavro
