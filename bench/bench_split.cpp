// Sentence splitting must stay linear in the text size: a novel-like text and
// texts built to stress each pass (no cut at all, thousands of one-character
// pieces, alternating long and short pieces that all go through the fold).
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "dubbing/sentence_split.hpp"

namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

std::string novel_text(std::size_t bytes) {
    const char* words[] = {"他", "说", "我们", "明天", "去", "山里", "看看", "那座", "老房子", "，", "雨", "还在", "下"};
    const char* ends[] = {"。", "！", "？", "；", "……", "。\n\n"};
    std::mt19937 rng(7);
    std::string text;
    while (text.size() < bytes) {
        const int n = 2 + static_cast<int>(rng() % 14);
        for (int k = 0; k < n; ++k) text += words[rng() % std::size(words)];
        text += ends[rng() % std::size(ends)];
    }
    return text;
}

std::string repeated(std::string_view unit, std::size_t bytes) {
    std::string text;
    text.reserve(bytes + unit.size());
    while (text.size() < bytes) text += unit;
    return text;
}

void run(benchmark::State& state, const std::string& text) {
    for (auto _ : state) benchmark::DoNotOptimize(tavro::split_sentences(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.counters["MB"] = static_cast<double>(text.size()) / static_cast<double>(kMiB);
}

void BM_Novel1MB(benchmark::State& state) {
    static const std::string text = novel_text(kMiB);
    run(state, text);
}
void BM_NoCut10MB(benchmark::State& state) {
    static const std::string text = repeated("没有任何句末标点的长文本，", 10 * kMiB);
    run(state, text);
}
void BM_OneCharPieces10MB(benchmark::State& state) {
    static const std::string text = repeated("。", 10 * kMiB);
    run(state, text);
}
void BM_LongShortAlternating10MB(benchmark::State& state) {
    // 15-character pieces with a 1-character piece between each pair: every
    // short piece is merged in the fold pass
    static const std::string text = repeated("一二三四五六七八九十一二三四。！", 10 * kMiB);
    run(state, text);
}

BENCHMARK(BM_Novel1MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NoCut10MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneCharPieces10MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LongShortAlternating10MB)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
