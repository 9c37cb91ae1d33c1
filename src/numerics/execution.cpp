#include "numerics/execution.h"

#include <tbb/blocked_range.h>
#include <tbb/global_control.h>
#include <tbb/info.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <pthread.h>

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <cstdlib>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "numerics/fault.h"

namespace caustix {

namespace {

std::size_t requested_threads() {
  const char* text = std::getenv("CAUSTIX_NUM_THREADS");
  if (text != nullptr) {
    std::string_view value(text);
    std::size_t n = 0;
    auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), n);
    if (error == std::errc() && end == value.data() + value.size() && n > 0) return n;
  }
  // oneTBB's default follows the affinity mask and the cgroup CPU quota.
  const int available = tbb::info::default_concurrency();
  return available > 0 ? static_cast<std::size_t>(available) : 1;
}

struct Job;

struct Pool {
  std::size_t size = 1;  // threads that compute a call, the caller included
  tbb::task_arena* arena = nullptr;  // size - 1 workers; none when size is 1
  // Lifts oneTBB's process-wide worker limit (the processor count) when a
  // larger pool is asked for; never set to lower it.
  tbb::global_control* lift = nullptr;
  std::string failure;  // why creation failed; empty when it succeeded
  // The jobs that helpers are enqueued for, one entry per helper task. The
  // tasks themselves carry nothing: a helper takes its job from here, under
  // the mutex, so that every handover is ordered by it.
  std::mutex mutex;
  std::deque<std::shared_ptr<Job>> waiting;

  void help();
};

// Set in a child process forked from one whose pool had started. The
// pool's threads do not exist in the child and oneTBB's shared state may
// have been copied mid-update (another thread may have been handing out
// work): the child never touches the pool and computes on the calling
// thread instead. Inherited by the child's own children.
std::atomic<bool> forked_from_pool{false};

void after_fork_in_child() noexcept { forked_from_pool.store(true, std::memory_order_relaxed); }

Pool* create_pool() noexcept {
  auto* pool = new Pool;
  try {
    pool->size = requested_threads();
    if (pool->size > 1) {
      pthread_atfork(nullptr, nullptr, after_fork_in_child);
      if (pool->size > static_cast<std::size_t>(tbb::info::default_concurrency())) {
        pool->lift = new tbb::global_control(tbb::global_control::max_allowed_parallelism, pool->size);
      }
      // The arena's own limit: size - 1 workers, one slot kept for the
      // thread that starts it below.
      pool->arena = new tbb::task_arena(static_cast<int>(pool->size), 1);
      pool->arena->initialize();
      // Start the workers now, so that threads that cannot be started fail
      // the creation of the pool rather than some later call. The only time
      // a caller enters the arena: nothing else can run in it yet.
      pool->arena->execute([&] {
        tbb::parallel_for(std::size_t{0}, 64 * pool->size, [](std::size_t) {});
      });
    }
  } catch (const std::exception& error) {
    pool->failure = error.what();
  } catch (...) {
    pool->failure = "unknown error";
  }
  return pool;
}

// Created once, by the first thread that needs it (a function-local static:
// thread-safe initialisation, others wait), and never destroyed: workers
// may still be running when static destructors would run at exit.
Pool& the_pool() {
  static Pool* pool = create_pool();
  if (!pool->failure.empty()) {
    raise_fault("The global thread pool has not been initialized.: " + pool->failure);
  }
  return *pool;
}

// True on a thread while it computes a chunk: a map started there runs on
// that thread.
thread_local bool inside_chunk = false;

class ChunkScope {
 public:
  ChunkScope() noexcept : outer_(std::exchange(inside_chunk, true)) {}
  ~ChunkScope() { inside_chunk = outer_; }

 private:
  bool outer_;
};

// One call's chunks, shared by the caller and its helpers. A helper holds
// it by a shared pointer: it may start after the call has returned, and
// then touches nothing but this object.
struct Job {
  std::size_t count, chunk, chunks;
  void (*body)(void*, std::size_t, std::size_t);
  void* context;
  Execution* execution;
  // The next chunk to hand out. Closing the job moves it beyond every chunk,
  // so that a thread that comes later takes none.
  std::atomic<std::size_t> next{0};
  // Helpers between taking a chunk and finishing it.
  std::atomic<std::size_t> running{0};
  std::mutex mutex;
  std::condition_variable idle;
  std::exception_ptr fault;  // the first one; under mutex

  static constexpr std::size_t closed = std::numeric_limits<std::size_t>::max() / 2;

  void compute(std::size_t index) {
    const ChunkScope scope;
    const std::size_t begin = index * chunk;
    body(context, begin, std::min(begin + chunk, count));
  }

  void record(std::exception_ptr error) {
    {
      const std::lock_guard lock(mutex);
      if (!fault) fault = std::move(error);
    }
    execution->stop();
  }

  // A helper's loop. The counter `running` is raised before a chunk is
  // taken: a caller that has closed the job and seen it at zero knows that
  // every later taker gets no chunk (and so never touches the call's
  // context or its Execution).
  void help() {
    for (;;) {
      running.fetch_add(1);
      const std::size_t index = next.fetch_add(1);
      const bool work = index < chunks && !execution->stopped();
      if (work) {
        try {
          compute(index);
        } catch (...) {
          record(std::current_exception());
        }
      }
      if (running.fetch_sub(1) == 1) {
        const std::lock_guard lock(mutex);
        idle.notify_all();
      }
      if (!work) return;
    }
  }
};

void Pool::help() {
  std::shared_ptr<Job> job;
  {
    const std::lock_guard lock(mutex);
    job = std::move(waiting.front());
    waiting.pop_front();
  }
  job->help();
}

}  // namespace

std::size_t pool_size() {
  if (forked_from_pool.load(std::memory_order_relaxed)) return 1;
  return the_pool().size;
}

bool Execution::run(std::size_t count, std::size_t chunk, Body body, void* context) {
  if (count == 0) return !stopped();
  chunk = std::max<std::size_t>(chunk, 1);
  const std::size_t chunks = (count - 1) / chunk + 1;
  const bool serial = !parallel_ || chunks < 2 || inside_chunk || forked_from_pool.load(std::memory_order_relaxed);
  if (serial) {
    for (std::size_t i = 0; i < chunks; ++i) {
      if (stop_requested()) break;
      const ChunkScope scope;
      body(context, i * chunk, std::min((i + 1) * chunk, count));
    }
    return !stopped();
  }
  Pool& pool = the_pool();
  if (pool.arena == nullptr) {
    parallel_ = false;
    return run(count, chunk, body, context);
  }
  auto job = std::make_shared<Job>();
  job->count = count;
  job->chunk = chunk;
  job->chunks = chunks;
  job->body = body;
  job->context = context;
  job->execution = this;
  const std::size_t helpers = std::min(pool.size - 1, chunks - 1);
  {
    const std::lock_guard lock(pool.mutex);
    pool.waiting.insert(pool.waiting.end(), helpers, job);
  }
  for (std::size_t h = 0; h < helpers; ++h) pool.arena->enqueue([] { the_pool().help(); });
  // The caller takes chunks like a helper, and asks the poll between them.
  try {
    while (!stop_requested()) {
      const std::size_t index = job->next.fetch_add(1);
      if (index >= chunks) break;
      job->compute(index);
    }
  } catch (...) {
    job->record(std::current_exception());
  }
  // No chunk is handed out any more; wait for the helpers' last ones,
  // asking the poll meanwhile (a long chunk then stops at its next question).
  job->next.store(Job::closed);
  {
    std::unique_lock lock(job->mutex);
    while (job->running.load() != 0) {
      job->idle.wait_for(lock, interval_ > Clock::duration::zero() ? interval_ : std::chrono::milliseconds(100));
      lock.unlock();
      stop_requested();
      lock.lock();
    }
    if (job->fault) std::rethrow_exception(job->fault);
  }
  return !stopped();
}

}  // namespace caustix
