// Cost of one access check, admitted and refused, and of building the whole application context.
#include <benchmark/benchmark.h>

#include <string>

#include <talvo/build_settings.hpp>

#include "talvo/config.hpp"

namespace {

const deskview::Context& context() {
  static const deskview::Context c = talvo::config::build_context();
  return c;
}

// The page as the bridge hands it over: its address parsed once when the document committed.
const deskview::acl::Origin& home() {
  static const deskview::acl::Origin o = [] {
    deskview::acl::Origin h{false, "https://" + std::string(talvo::settings::platform_host) +
                                       "/app/sports?standalone=1&sv=1.2.0.11"};
    h.parsed = std::make_shared<const deskview::Url>(*deskview::Url::parse(h.url));
    return h;
  }();
  return o;
}

void BM_AccessCheckAdmitted(benchmark::State& state) {
  const auto& acl = *context().acl;
  for (auto _ : state) benchmark::DoNotOptimize(acl.admits("talvo_window_ctl", "main", "main", home()));
}
BENCHMARK(BM_AccessCheckAdmitted);

// A caller that has only the address text: the check parses it.
void BM_AccessCheckAdmittedFromText(benchmark::State& state) {
  const auto& acl = *context().acl;
  const deskview::acl::Origin text{false, home().url};
  for (auto _ : state) benchmark::DoNotOptimize(acl.admits("talvo_window_ctl", "main", "main", text));
}
BENCHMARK(BM_AccessCheckAdmittedFromText);

void BM_AccessCheckRefused(benchmark::State& state) {
  const auto& acl = *context().acl;
  for (auto _ : state) benchmark::DoNotOptimize(acl.admits("plugin:window|set_size", "main", "main", home()));
}
BENCHMARK(BM_AccessCheckRefused);

void BM_BuildContext(benchmark::State& state) {
  for (auto _ : state) {
    auto c = talvo::config::build_context();
    benchmark::DoNotOptimize(c);
  }
}
BENCHMARK(BM_BuildContext)->Unit(benchmark::kMicrosecond);

}  // namespace
