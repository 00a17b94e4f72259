// The download chunk path (strict decode, slot lock, reopen, append, close) for 2 MiB
// chunks, beside a plain base64 decode (GLib's) and a write to an already open file of the
// same bytes. Target: the chunk path within 1.2x of the plain baseline.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "downloads/downloads.hpp"
#include "pelmak/package_slot.hpp"

namespace {

namespace fs = std::filesystem;
constexpr std::size_t kChunk = 2 * 1024 * 1024;
constexpr int kChunksPerFile = 32;  // start a fresh file every 32 chunks

// A private TMPDIR for the run, removed at exit.
struct Scratch {
  fs::path dir;
  std::string encoded;
  Scratch() {
    std::string tmpl = (fs::temp_directory_path() / "chunk-bench-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    dir = tmpl;
    ::setenv("TMPDIR", dir.c_str(), 1);
    std::string raw(kChunk, '\0');
    std::mt19937 rng(7);
    for (auto& c : raw) c = static_cast<char>(rng());
    gchar* b64 = g_base64_encode(reinterpret_cast<const guchar*>(raw.data()), raw.size());
    encoded = b64;
    g_free(b64);
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};
Scratch& scratch() {
  static Scratch s;
  return s;
}

void chunk_once(talvo::PackageSlot& slot, const std::string& data) {
  auto r = talvo::pelmak_chunk(slot, data);
  if (!r) std::abort();
}

void plain_once(int fd, const std::string& data) {
  gsize len = 0;
  guchar* bytes = g_base64_decode(data.c_str(), &len);
  if (::write(fd, bytes, len) != static_cast<ssize_t>(len)) std::abort();
  g_free(bytes);
}

// The same decoder as the chunk path, without the slot: isolates the lock, reopen and close.
void strict_once(int fd, const std::string& data) {
  auto bytes = talvo::decode_base64_chunk(data);
  if (!bytes || ::write(fd, bytes->data(), bytes->size()) != static_cast<ssize_t>(bytes->size())) std::abort();
}

void BM_ChunkPath(benchmark::State& state) {
  const std::string& data = scratch().encoded;
  talvo::PackageSlot slot;
  int n = 0;
  for (auto _ : state) {
    if (n++ % kChunksPerFile == 0) {
      state.PauseTiming();
      if (!talvo::pelmak_begin(slot, "bench.deb", std::nullopt)) std::abort();
      state.ResumeTiming();
    }
    chunk_once(slot, data);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kChunk));
}
BENCHMARK(BM_ChunkPath)->Unit(benchmark::kMillisecond);

void BM_PlainDecodeWrite(benchmark::State& state) {
  const std::string& data = scratch().encoded;
  const fs::path file = scratch().dir / "plain.bin";
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  int n = 0;
  for (auto _ : state) {
    if (n++ % kChunksPerFile == 0) {
      state.PauseTiming();
      if (::ftruncate(fd, 0) != 0) std::abort();
      state.ResumeTiming();
    }
    plain_once(fd, data);
  }
  ::close(fd);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kChunk));
}
BENCHMARK(BM_PlainDecodeWrite)->Unit(benchmark::kMillisecond);

// All three in the same loop, alternating, so that they see the same machine state; reports
// each in MiB/s, the ratio chunk / plain, and chunk / same-decoder-without-slot.
void BM_ChunkVsPlain(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const std::string& data = scratch().encoded;
  talvo::PackageSlot slot;
  const fs::path file = scratch().dir / "plain2.bin";
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  Clock::duration chunk_time{}, plain_time{}, strict_time{};
  int n = 0;
  for (auto _ : state) {
    if (n++ % kChunksPerFile == 0) {
      if (!talvo::pelmak_begin(slot, "bench2.deb", std::nullopt)) std::abort();
      if (::ftruncate(fd, 0) != 0) std::abort();  // holds both baselines' bytes
    }
    const auto t0 = Clock::now();
    chunk_once(slot, data);
    const auto t1 = Clock::now();
    plain_once(fd, data);
    const auto t2 = Clock::now();
    strict_once(fd, data);
    const auto t3 = Clock::now();
    chunk_time += t1 - t0;
    plain_time += t2 - t1;
    strict_time += t3 - t2;
  }
  ::close(fd);
  const double mib = static_cast<double>(state.iterations()) * kChunk / (1024.0 * 1024.0);
  const double chunk_s = std::chrono::duration<double>(chunk_time).count();
  const double plain_s = std::chrono::duration<double>(plain_time).count();
  state.counters["chunk_MiB/s"] = mib / chunk_s;
  state.counters["plain_MiB/s"] = mib / plain_s;
  const double strict_s = std::chrono::duration<double>(strict_time).count();
  state.counters["ratio"] = chunk_s / plain_s;
  state.counters["slot_overhead"] = chunk_s / strict_s;
}
BENCHMARK(BM_ChunkVsPlain)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
