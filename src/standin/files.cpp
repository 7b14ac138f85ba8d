/*
 * Small file helpers: reading a whole file into a string, an atomic write whose error comes back
 * as text, and random hexadecimal ids.
 */
#include "standin/files.hpp"

#include <fstream>
#include <random>
#include <sstream>

#include "core/atomic_file.hpp"

namespace tavro::standin {

std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream out;
    out << in.rdbuf();
    // Streaming rdbuf() copies through the buffer, and an empty file gives an empty string, not
    // nullopt.
    if (in.bad()) return std::nullopt;
    return std::move(out).str();
}

std::string write_file_atomically(const std::filesystem::path& path, std::string_view bytes) {
    auto written = tavro::write_file_atomically(path, bytes);
    return written ? std::string() : written.error().message();
}

std::string random_hex_id() {
    thread_local std::mt19937_64 rng{std::random_device{}()};
    static constexpr char digits[] = "0123456789abcdef";
    std::string id(32, '0');
    // Each digit takes the low four bits of its own 64-bit draw.
    for (char& c : id) c = digits[rng() & 0xF];
    return id;
}

}  // namespace tavro::standin
