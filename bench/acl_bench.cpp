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

const deskview::acl::Origin& home() {
  static const deskview::acl::Origin o{false, "https://" + std::string(talvo::settings::platform_host) +
                                                  "/app/sports?standalone=1&sv=1.2.0.11"};
  return o;
}

void BM_AccessCheckAdmitted(benchmark::State& state) {
  const auto& acl = *context().acl;
  for (auto _ : state) benchmark::DoNotOptimize(acl.admits("talvo_window_ctl", "main", "main", home()));
}
BENCHMARK(BM_AccessCheckAdmitted);

// Two pages taking turns, so every check parses its page's address afresh.
void BM_AccessCheckAdmittedNewAddress(benchmark::State& state) {
  const auto& acl = *context().acl;
  const deskview::acl::Origin other{false, home().url + "&x=1"};
  bool flip = false;
  for (auto _ : state) {
    flip = !flip;
    benchmark::DoNotOptimize(acl.admits("talvo_window_ctl", "main", "main", flip ? home() : other));
  }
}
BENCHMARK(BM_AccessCheckAdmittedNewAddress);

// As the bridge calls it: two pages taking turns, each address parsed once when it committed.
void BM_AccessCheckAdmittedPreparsed(benchmark::State& state) {
  const auto& acl = *context().acl;
  auto with_parsed = [](deskview::acl::Origin o) {
    o.parsed = std::make_shared<const deskview::Url>(*deskview::Url::parse(o.url));
    return o;
  };
  const deskview::acl::Origin a = with_parsed(home()), b = with_parsed({false, home().url + "&x=1"});
  bool flip = false;
  for (auto _ : state) {
    flip = !flip;
    benchmark::DoNotOptimize(acl.admits("talvo_window_ctl", "main", "main", flip ? a : b));
  }
}
BENCHMARK(BM_AccessCheckAdmittedPreparsed);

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
