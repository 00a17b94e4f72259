#pragma once
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <type_traits>

namespace deskview::rt {

// The async run-time: a worker pool for command tasks and a separate, larger pool for
// blocking work (files, network, child processes).
void spawn(std::function<void()> task);
void spawn_blocking_raw(std::function<void()> job);

template <class F>
auto spawn_blocking(F f) -> std::future<std::invoke_result_t<F>> {
  using R = std::invoke_result_t<F>;
  auto task = std::make_shared<std::packaged_task<R()>>(std::move(f));
  auto fut = task->get_future();
  spawn_blocking_raw([task] { (*task)(); });
  return fut;
}

bool on_main_thread();
// Queues f on the main context; false when the main loop no longer runs.
bool post_to_main(std::function<void()> f);

// Runs f on the main thread and answers its result; at once when already there.
// When the main loop is gone the future carries a std::runtime_error("event loop is gone").
template <class F>
auto run_on_main(F f) -> std::future<std::invoke_result_t<F>> {
  using R = std::invoke_result_t<F>;
  auto task = std::make_shared<std::packaged_task<R()>>(std::move(f));
  auto fut = task->get_future();
  if (on_main_thread()) {
    (*task)();
    return fut;
  }
  if (!post_to_main([task] { (*task)(); })) {
    // the loop has ended: answer an error instead of waiting forever
    auto p = std::make_shared<std::promise<R>>();
    p->set_exception(std::make_exception_ptr(std::runtime_error("event loop is gone")));
    return p->get_future();
  }
  return fut;
}

}  // namespace deskview::rt
