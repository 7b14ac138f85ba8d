// Recognition figures: the folder scan over 10,000 files in 500 folders
// (warm cache), the batch's own cost per file with FFmpeg and the service
// replaced by the cheapest stand-ins (a shell script and an instant local
// answer, whose own costs are measured apart), and the memory a 3-hour WAV
// upload adds while it streams from disk. For images: the batch's cost per
// 12-megapixel JPEG with a region (the region cut alone measured apart), and
// the resident memory along a 1,000-image run.
#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include "core/events.hpp"
#include "core/process.hpp"
#include "recognition/folder_scan.hpp"
#include "recognition/ocr_batch.hpp"
#include "recognition/ocr_crop.hpp"
#include "recognition/speech_batch.hpp"
#include "recognition/speech_request.hpp"

namespace fs = std::filesystem;

namespace {

fs::path fresh_dir(const char* name) {
    const fs::path dir = fs::temp_directory_path() / fmt::format("tavro-bench-{}-{}", name, ::getpid());
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

void touch(const fs::path& p) { std::ofstream(p).put('x'); }

void BM_ScanTenThousandFiles(benchmark::State& state) {
    static const fs::path root = [] {
        const fs::path dir = fresh_dir("scan");
        for (int f = 0; f < 500; ++f) {
            const fs::path sub = dir / fmt::format("d{:02}", f % 25) / fmt::format("folder{:03}", f);
            fs::create_directories(sub);
            for (int i = 0; i < 20; ++i) {
                touch(sub / fmt::format("clip{:02}.{}", i, i % 3 == 0 ? "mp4" : i % 3 == 1 ? "wav" : "txt"));
            }
        }
        return dir;
    }();
    const tavro::SubtitleScanRequest request{{root.string()}, false, true, true};
    (void)tavro::scan_media_files(request);  // warm the cache
    std::size_t rows = 0;
    for (auto _ : state) rows = tavro::scan_media_files(request)->size();
    state.counters["files"] = 10000;
    state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_ScanTenThousandFiles)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// A loopback server that reads each request whole, throws the bytes away and
// answers a fixed JSON text; it never holds a body in memory.
class DiscardingServer {
public:
    explicit DiscardingServer(std::string answer) : answer_(std::move(answer)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(fd_, 16);
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~DiscardingServer() {
        stop_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
    }
    std::string url(std::string_view path = "/asr") const { return fmt::format("http://127.0.0.1:{}{}", port_, path); }

private:
    void serve() {
        while (!stop_) {
            const int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) return;
            handle(c);
            ::close(c);
        }
    }
    void handle(int c) {
        std::string head;
        char buf[65536];
        std::size_t length = 0;
        std::size_t body_seen = 0;
        for (;;) {
            const ssize_t n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0) return;
            if (length == 0 && head.find("\r\n\r\n") == std::string::npos) {
                head.append(buf, static_cast<std::size_t>(n));
                const auto end = head.find("\r\n\r\n");
                if (end == std::string::npos) continue;
                const auto at = head.find("Content-Length: ");
                length = at == std::string::npos ? 0 : std::stoull(head.substr(at + 16));
                body_seen = head.size() - end - 4;
            } else {
                body_seen += static_cast<std::size_t>(n);
            }
            if (body_seen >= length) break;
        }
        const std::string reply = fmt::format(
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
            answer_.size(), answer_);
        ::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
    }

    std::string answer_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

constexpr const char* kAnswer = R"({"text":"你好。","segments":[{"text":"你好","start_ms":0,"end_ms":800}]})";

// Stands in for FFmpeg: creates its last argument (the WAV) and exits.
fs::path fake_ffmpeg(const fs::path& dir) {
    const fs::path script = dir / "ffmpeg";
    std::ofstream(script) << "#!/bin/sh\nfor last; do :; done\nprintf 'RIFF' > \"$last\"\n";
    fs::permissions(script, fs::perms::owner_all);
    return script;
}

class NullSink final : public tavro::EventSink {
public:
    void send(tavro::PageEvent, std::string) noexcept override {}
};

void BM_BatchPerFile(benchmark::State& state) {
    const fs::path dir = fresh_dir("batch");
    DiscardingServer server(kAnswer);
    const fs::path ffmpeg = fake_ffmpeg(dir);
    std::vector<tavro::SubtitleFileItem> rows;
    for (int i = 0; i < 50; ++i) {
        const fs::path media = dir / fmt::format("m{}.wav", i);
        touch(media);
        rows.push_back({media.string(), dir.string(), media.filename().string(),
                        (dir / fmt::format("m{}.srt", i)).string(), "pending", 0, ""});
    }
    NullSink sink;
    tavro::SpeechBatchEnv env;
    env.events = &sink;
    env.cancel_requested = std::make_shared<std::atomic<bool>>(false);
    env.ffmpeg = ffmpeg;
    const tavro::SpeechBatchSettings settings{server.url(), "auto", 30, true, true, true};
    for (auto _ : state) (void)tavro::run_speech_batch(rows, settings, env);
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(rows.size()));
    fs::remove_all(dir);
}
BENCHMARK(BM_BatchPerFile)->Unit(benchmark::kMillisecond)->Iterations(3);

// What the stand-ins alone cost per file: one run of the script ...
void BM_FakeFfmpegAlone(benchmark::State& state) {
    const fs::path dir = fresh_dir("ffmpeg");
    const fs::path ffmpeg = fake_ffmpeg(dir);
    for (auto _ : state) (void)tavro::run_process({ffmpeg.string(), "-i", "x", (dir / "out.wav").string()});
    fs::remove_all(dir);
}
BENCHMARK(BM_FakeFfmpegAlone)->Unit(benchmark::kMillisecond)->Iterations(50);

// ... and one request with its answer.
void BM_RequestAlone(benchmark::State& state) {
    const fs::path dir = fresh_dir("request");
    DiscardingServer server(kAnswer);
    const fs::path wav = dir / "a.wav";
    touch(wav);
    auto client = tavro::make_http_client(tavro::http_profiles::recognition_batch);
    for (auto _ : state)
        (void)tavro::recognize_speech(**client, {server.url(), "auto", true, 30}, wav);
    fs::remove_all(dir);
}
BENCHMARK(BM_RequestAlone)->Unit(benchmark::kMillisecond)->Iterations(50);

std::int64_t peak_rss_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmHWM:")) return std::stoll(line.substr(6));
    return 0;
}

// 3 hours of 16 kHz mono 16-bit audio (345 MB, a sparse file) uploaded once.
void BM_UploadThreeHourWav(benchmark::State& state) {
    const fs::path dir = fresh_dir("upload");
    const fs::path wav = dir / "long.wav";
    const std::uintmax_t bytes = 3ull * 3600 * 16000 * 2 + 44;
    { std::ofstream(wav).put('R'); }
    fs::resize_file(wav, bytes);
    DiscardingServer server(kAnswer);
    auto client = tavro::make_http_client(tavro::http_profiles::recognition_batch);
    std::ofstream("/proc/self/clear_refs") << "5";  // start the peak from here
    const std::int64_t before = peak_rss_kib();
    for (auto _ : state) (void)tavro::recognize_speech(**client, {server.url(), "auto", true, 30}, wav);
    state.counters["file_MB"] = static_cast<double>(bytes) / 1e6;
    state.counters["added_peak_MB"] = static_cast<double>(peak_rss_kib() - before) / 1024.0;
    fs::remove_all(dir);
}
BENCHMARK(BM_UploadThreeHourWav)->Unit(benchmark::kMillisecond)->Iterations(1);

// A photo-like picture: smooth gradients with a little grain, saved as JPEG
// at quality 90 (a 4000×3000 one is about the size a phone writes).
fs::path make_photo(const fs::path& dir, int width, int height) {
    const fs::path jpg = dir / fmt::format("photo_{}x{}.jpg", width, height);
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
    guchar* px = gdk_pixbuf_get_pixels(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    unsigned seed = 1;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            seed = seed * 1103515245u + 12345u;
            const int grain = static_cast<int>((seed >> 16) % 9) - 4;
            guchar* p = px + y * stride + x * 3;
            p[0] = static_cast<guchar>(std::clamp(x * 255 / width + grain, 0, 255));
            p[1] = static_cast<guchar>(std::clamp(y * 255 / height + grain, 0, 255));
            p[2] = static_cast<guchar>(std::clamp(((x + y) / 16 % 2) * 60 + 100 + grain, 0, 255));
        }
    }
    gdk_pixbuf_save(pixbuf, jpg.c_str(), "jpeg", nullptr, "quality", "90", nullptr);
    g_object_unref(pixbuf);
    return jpg;
}

constexpr const char* kOcrAnswer = R"({"markdown":"# 标题\n\n① 甲 ② 乙\n\nA. 一 B. 二","model":"m","elapsed_sec":0.1,"new_tokens":9})";

tavro::OcrFileItem ocr_row(const fs::path& image, const fs::path& md, std::optional<tavro::CropRect> crop) {
    return {image.string(), image.parent_path().string(), image.filename().string(), md.string(),
            fs::path(md).replace_extension("docx").string(), crop, "pending", 0, ""};
}

// Runs `count` rows of the same photo with the same region in every
// iteration: one image per row, Markdown output only, against an instant
// local answer, each step reported to `events`.
void run_photo_batch(benchmark::State& state, const fs::path& photo, int count, tavro::CropRect region,
                     tavro::EventSink& events) {
    DiscardingServer server(kOcrAnswer);
    std::vector<tavro::OcrFileItem> rows;
    for (int i = 0; i < count; ++i)
        rows.push_back(ocr_row(photo, photo.parent_path() / fmt::format("p{}.md", i), region));
    tavro::OcrBatchEnv env;
    env.events = &events;
    env.cancel_requested = std::make_shared<std::atomic<bool>>(false);
    const tavro::OcrBatchSettings settings{server.url("/ocr"), true, 4096, true, true, false, false};
    for (auto _ : state) (void)tavro::run_ocr_batch(rows, settings, env);
}

// Ten 12-megapixel photos with a region.
void BM_OcrBatchPerImage12MpWithRegion(benchmark::State& state) {
    const fs::path dir = fresh_dir("ocr");
    const fs::path photo = make_photo(dir, 4000, 3000);
    constexpr int kRows = 10;
    NullSink sink;
    run_photo_batch(state, photo, kRows, {1500, 1000, 1200, 800}, sink);
    state.SetItemsProcessed(state.iterations() * kRows);
    state.counters["jpeg_MB"] = static_cast<double>(fs::file_size(photo)) / 1e6;
    fs::remove_all(dir);
}
BENCHMARK(BM_OcrBatchPerImage12MpWithRegion)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The region cut alone: decode, upright, cut, PNG.
void BM_OcrRegionCut12Mp(benchmark::State& state) {
    const fs::path dir = fresh_dir("cut");
    const fs::path photo = make_photo(dir, 4000, 3000);
    for (auto _ : state) (void)tavro::crop_image_to_png(photo, {1500, 1000, 1200, 800}, dir / "cut.png");
    fs::remove_all(dir);
}
BENCHMARK(BM_OcrRegionCut12Mp)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

std::int64_t rss_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmRSS:")) return std::stoll(line.substr(6));
    return 0;
}

// Notes the resident memory each time another 100 images are done.
class RssSampler final : public tavro::EventSink {
public:
    void send(tavro::PageEvent event, std::string payload) noexcept override {
        if (event != tavro::PageEvent::ocr_progress || payload.find(R"("status":"done")") == std::string::npos) return;
        if (++done_ % 100 == 0) samples.push_back(rss_kib());
    }
    std::vector<std::int64_t> samples;

private:
    int done_ = 0;
};

// 1,000 images of 2 megapixels with a region: memory after 100, 500 and 1,000.
void BM_OcrThousandImagesMemory(benchmark::State& state) {
    const fs::path dir = fresh_dir("ocr1000");
    const fs::path photo = make_photo(dir, 1600, 1200);
    RssSampler sampler;
    run_photo_batch(state, photo, 1000, {400, 300, 800, 600}, sampler);
    if (sampler.samples.size() >= 10) {
        state.counters["rss_MB_at_100"] = static_cast<double>(sampler.samples[0]) / 1024.0;
        state.counters["rss_MB_at_500"] = static_cast<double>(sampler.samples[4]) / 1024.0;
        state.counters["rss_MB_at_1000"] = static_cast<double>(sampler.samples[9]) / 1024.0;
    }
    fs::remove_all(dir);
}
BENCHMARK(BM_OcrThousandImagesMemory)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
