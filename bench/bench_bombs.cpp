// Compressed bombs against the readers' limits: a 255 KB .docx whose
// document.xml declares 256 MiB, the same with its sizes lying (1000 bytes),
// one of 60 MB of "&amp;" (inside the XML limit, past the text limit), and a
// 30,000 × 30,000 PNG of about 110 KB to crop. Each must be refused within a
// moment; "peak_rss_mb" is the process's resident peak during the run (the
// peak is reset after the bomb is made), which must stay flat, well under
// 300 MB. Prints the machine's load with them.
#include <benchmark/benchmark.h>

#include <archive.h>
#include <archive_entry.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "dubbing/text_import.hpp"
#include "recognition/ocr_crop.hpp"

namespace fs = std::filesystem;

namespace {

const fs::path& work_dir() {
    static const fs::path dir = [] {
        const fs::path d = fs::temp_directory_path() / fmt::format("tavro-bench-bombs-{}", ::getpid());
        fs::create_directories(d);
        return d;
    }();
    return dir;
}

double peak_rss_mb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmHWM:")) return std::stod(line.substr(6)) / 1024.0;
    return 0.0;
}

// Resets VmHWM to the current resident size (Linux 4.0 and later), so the
// peak read afterwards belongs to the run, not to making the bomb.
void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

double load_average() {
    double load = 0.0;
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &load) != 1) load = 0.0;
        std::fclose(f);
    }
    return load;
}

// A zip with one word/document.xml of `body` repeated `times` times inside a
// text run, deflated; `declared` rewrites both headers' uncompressed size.
fs::path docx_bomb(const char* name, std::string_view body, std::size_t times, std::uint32_t declared = 0) {
    const fs::path path = work_dir() / name;
    if (fs::exists(path)) return path;
    const std::string head = "<w:document><w:body><w:p><w:t>";
    const std::string tail = "</w:t></w:p></w:body></w:document>";
    archive* zip = archive_write_new();
    archive_write_set_format_zip(zip);
    archive_write_open_filename(zip, path.c_str());
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, "word/document.xml");
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    archive_entry_set_size(entry, static_cast<la_int64_t>(head.size() + body.size() * times + tail.size()));
    archive_write_header(zip, entry);
    archive_write_data(zip, head.data(), head.size());
    std::string block;
    for (int i = 0; i < 4096; ++i) block += body;
    for (std::size_t done = 0; done < times; done += 4096) archive_write_data(zip, block.data(), block.size());
    archive_write_data(zip, tail.data(), tail.size());
    archive_entry_free(entry);
    archive_write_close(zip);
    archive_write_free(zip);
    if (declared == 0) return path;
    std::string bytes;
    {
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    auto put32 = [&](std::size_t at) {
        for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((declared >> (8 * i)) & 0xFF);
    };
    for (std::size_t pos = 0; (pos = bytes.find("PK\x03\x04", pos)) != std::string::npos; pos += 4) put32(pos + 22);
    for (std::size_t pos = 0; (pos = bytes.find("PK\x01\x02", pos)) != std::string::npos; pos += 4) put32(pos + 24);
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

void put_be32(std::string& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
}

void put_chunk(std::string& png, const std::string& type_and_data) {
    put_be32(png, static_cast<std::uint32_t>(type_and_data.size() - 4));
    png += type_and_data;
    const auto* bytes = reinterpret_cast<const Bytef*>(type_and_data.data());
    put_be32(png, static_cast<std::uint32_t>(crc32(0, bytes, static_cast<uInt>(type_and_data.size()))));
}

// A whole, valid PNG of side × side one-bit grey pixels, all black.
fs::path png_bomb(std::uint32_t side) {
    const fs::path path = work_dir() / fmt::format("bomb_{}.png", side);
    if (fs::exists(path)) return path;
    std::string png = "\x89PNG\r\n\x1a\n";
    std::string ihdr = "IHDR";
    put_be32(ihdr, side);
    put_be32(ihdr, side);
    ihdr += std::string("\x01\x00\x00\x00\x00", 5);
    put_chunk(png, ihdr);
    const std::size_t row = 1 + (side + 7) / 8;
    const std::string raw(row * side, '\0');
    uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
    std::string packed(packed_size, '\0');
    compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size, reinterpret_cast<const Bytef*>(raw.data()),
              static_cast<uLong>(raw.size()), 9);
    packed.resize(packed_size);
    put_chunk(png, "IDAT" + packed);
    put_chunk(png, "IEND");
    std::ofstream(path, std::ios::binary) << png;
    return path;
}

void report(benchmark::State& state, const fs::path& file, bool refused) {
    state.counters["file_kb"] = static_cast<double>(fs::file_size(file)) / 1024.0;
    state.counters["refused"] = refused ? 1 : 0;
    state.counters["peak_rss_mb"] = peak_rss_mb();
    state.counters["load"] = load_average();
}

void import_bomb(benchmark::State& state, const fs::path& file) {
    bool refused = false;
    reset_peak_rss();
    for (auto _ : state) refused = !tavro::read_text_document(file);
    report(state, file, refused);
}

void BM_DocxDeclaring256MiB(benchmark::State& state) {
    import_bomb(state, docx_bomb("declared.docx", "a", std::size_t{256} << 20));
}
void BM_DocxLyingAbout256MiB(benchmark::State& state) {
    import_bomb(state, docx_bomb("lying.docx", "a", std::size_t{256} << 20, 1000));
}
void BM_Docx60MBOfAmpersands(benchmark::State& state) {
    import_bomb(state, docx_bomb("amp.docx", "&amp;", 12'000'000));
}

void BM_CropPng30000Square(benchmark::State& state) {
    const fs::path png = png_bomb(30000);
    bool refused = false;
    reset_peak_rss();
    for (auto _ : state)
        refused = !tavro::crop_image_to_png(png, tavro::CropRect{0, 0, 100, 100}, work_dir() / "cut.png");
    report(state, png, refused);
}

void with_spread(benchmark::internal::Benchmark* b) {
    b->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
    b->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });
    b->ComputeStatistics("max", [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); });
}

BENCHMARK(BM_DocxDeclaring256MiB)->Apply(with_spread);
BENCHMARK(BM_DocxLyingAbout256MiB)->Apply(with_spread);
BENCHMARK(BM_Docx60MBOfAmpersands)->Apply(with_spread);
BENCHMARK(BM_CropPng30000Square)->Apply(with_spread);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    fs::remove_all(work_dir(), ec);
    return 0;
}
