// Reading a bridge message: nlohmann::json::parse against our reader, for a 2 MiB download
// chunk (one ~2.8 MB base64 string) and for a small everyday command. The floor for the chunk
// is copying its base64 text into a fresh string.
// Run: build-test/bench/json_read_bench
#include <benchmark/benchmark.h>
#include <glib.h>

#include <cstdlib>
#include <random>
#include <string>
#include <string_view>

#include "../deskview/src/json_read.hpp"

namespace {

constexpr std::size_t kMaxDepth = 128;

std::string chunk_message() {
  std::string raw(2 * 1024 * 1024, '\0');
  std::mt19937 rng(7);
  for (auto& c : raw) c = static_cast<char>(rng());
  gchar* b64 = g_base64_encode(reinterpret_cast<const guchar*>(raw.data()), raw.size());
  std::string text = std::string(R"({"c":"talvo_pelmak_chunk","a":{"data":")") + b64 + "\"}}";
  g_free(b64);
  return text;
}

const std::string& chunk() {
  static const std::string text = chunk_message();
  return text;
}

const std::string& small() {
  static const std::string text =
      R"({"k":"3f9c2a71d04e8b56a1c7e9f203b4d685","c":"plugin:event|emit","a":{"event":"talvo://score",)"
      R"("payload":{"match":10452,"home":"Esteghlal","away":"Persepolis","score":[2,1],"live":true,)"
      R"("minute":78.5,"note":"پایان نیمه اول\n"}}})";
  return text;
}

void BM_Nlohmann(benchmark::State& state, const std::string& (*message)()) {
  const std::string& text = message();
  for (auto _ : state) {
    auto v = deskview::json::parse(text, nullptr, false);
    if (v.is_discarded()) std::abort();
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_Reader(benchmark::State& state, const std::string& (*message)()) {
  const std::string& text = message();
  for (auto _ : state) {
    auto v = deskview::detail::read_json(text, kMaxDepth);
    if (!v) std::abort();
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_CopyChunkData(benchmark::State& state) {
  const std::string_view text = chunk();
  const std::size_t from = text.find(R"("data":")") + 8;
  const std::string_view data = text.substr(from, text.size() - 3 - from);
  for (auto _ : state) {
    std::string copy(data);
    benchmark::DoNotOptimize(copy);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

BENCHMARK(BM_CopyChunkData)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Nlohmann, chunk_2MiB, chunk)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Reader, chunk_2MiB, chunk)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Nlohmann, small, small);
BENCHMARK_CAPTURE(BM_Reader, small, small);

}  // namespace
