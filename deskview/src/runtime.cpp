/*
 * Runs background work on two thread pools and hands work from other threads to the GTK main loop.
 * spawn feeds a pool of fixed size, spawn_blocking_raw one that grows on demand, and post_to_main
 * fills a queue that a single GLib idle callback empties in batches. mark_main_thread has to run
 * before on_main_thread can answer true, and posts are refused until loop_started and again after
 * loop_ended.
 */
#include "deskview/runtime.hpp"

#include <glib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

#include "core.hpp"

namespace deskview::rt {
namespace {

// A pool of threads; a growing one starts a thread whenever no idle one waits, and lets
// idle threads go after a while, so blocking jobs never queue behind each other.
class Pool {
 public:
  Pool(unsigned fixed, unsigned max, bool grow) : max_(max), grow_(grow) {
    for (unsigned i = 0; i < fixed; ++i) start_thread(false);
  }

  void push(std::function<void()> job) {
    std::unique_lock lock(mutex_);
    jobs_.push_back(std::move(job));
    if (grow_ && idle_ == 0 && threads_ < max_) start_thread_locked(true);
    lock.unlock();
    cv_.notify_one();
  }

 private:
  void start_thread(bool may_retire) {
    std::lock_guard lock(mutex_);
    start_thread_locked(may_retire);
  }
  void start_thread_locked(bool may_retire) {
    ++threads_;
    std::thread([this, may_retire] { loop(may_retire); }).detach();
  }
  void loop(bool may_retire) {
    std::unique_lock lock(mutex_);
    for (;;) {
      ++idle_;
      bool got = cv_.wait_for(lock, std::chrono::seconds(may_retire ? 10 : 3600),
                              [this] { return !jobs_.empty(); });
      --idle_;
      if (!got) {
        if (may_retire) {
          // Leaving is decided under the lock with the queue seen empty, so a later push no longer
          // counts this thread as idle.
          --threads_;
          return;
        }
        continue;
      }
      auto job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      try {
        job();
      } catch (const std::exception& e) {
        std::fprintf(stderr, "deskview: a task failed: %s\n", e.what());
      } catch (...) {
        std::fprintf(stderr, "deskview: a task failed\n");
      }
      // The job's captures are destroyed before the lock is taken again, since a destructor among
      // them may push new work and would deadlock on mutex_.
      job = nullptr;
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  unsigned threads_ = 0, idle_ = 0;
  unsigned max_;
  bool grow_;
};

Pool& workers() {
  // Never deleted, so the detached threads cannot outlive their pool. hardware_concurrency may
  // return 0, which max turns into 2 threads; the limit of 0 goes unread because this pool does
  // not grow.
  static Pool* pool = new Pool(std::max(2u, std::thread::hardware_concurrency()), 0, false);
  return *pool;
}
Pool& blocking() {
  static Pool* pool = new Pool(0, 128, true);
  return *pool;
}

std::thread::id g_main_id;
std::mutex g_main_mutex;
bool g_loop_alive = false;
bool g_drain_scheduled = false;
std::deque<std::function<void()>> g_main_queue;

gboolean drain_main_queue(gpointer) {
  std::deque<std::function<void()>> batch;
  {
    // The batch is taken and the flag cleared in one locked step, so a post made while the batch
    // runs schedules a new drain. Running it outside the lock lets the work call post_to_main
    // itself.
    std::lock_guard lock(g_main_mutex);
    batch.swap(g_main_queue);
    g_drain_scheduled = false;
  }
  for (auto& f : batch) {
    try {
      f();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "deskview: main-thread work failed: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "deskview: main-thread work failed\n");
    }
  }
  return G_SOURCE_REMOVE;
}

}  // namespace

void spawn(std::function<void()> task) { workers().push(std::move(task)); }
void spawn_blocking_raw(std::function<void()> job) { blocking().push(std::move(job)); }

bool on_main_thread() { return std::this_thread::get_id() == g_main_id; }

bool post_to_main(std::function<void()> f) {
  std::lock_guard lock(g_main_mutex);
  if (!g_loop_alive) return false;
  g_main_queue.push_back(std::move(f));
  // Three posts in a row add one idle source and run as one batch.
  if (!g_drain_scheduled) {
    g_drain_scheduled = true;
    g_idle_add_full(G_PRIORITY_DEFAULT, drain_main_queue, nullptr, nullptr);
  }
  return true;
}

}  // namespace deskview::rt

namespace deskview::detail {

void mark_main_thread() { rt::g_main_id = std::this_thread::get_id(); }

void loop_started() {
  std::lock_guard lock(rt::g_main_mutex);
  rt::g_loop_alive = true;
}

void loop_ended() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(rt::g_main_mutex);
    // Flag and queue change under one lock, so no post can land in the queue after it was emptied.
    rt::g_loop_alive = false;
    dropped.swap(rt::g_main_queue);
  }
  // Destroying the queued work breaks its promises, so nobody waits for a loop that is gone.
  dropped.clear();
}

}  // namespace deskview::detail
