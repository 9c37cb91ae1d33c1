// How a call's work runs: which threads compute it, and when the calling
// thread is asked whether to stop. Every scheduling decision of a call is
// made here; an operation only describes its work, as units cut into
// chunks:
//
//   execution.for_each_chunk(count, chunk, body)
//
// calls body(begin, end) once for every chunk [begin, end) of [0, count)
// (chunk units each, the last one shorter), in any order and on any of the
// call's threads. A chunk writes only its own results, so nothing depends
// on which thread computed what or how many there were. Long serial phases
// (preparing a table) and long units (one separation over a huge table) ask
// stop_requested() every so often.
//
// An Execution is one of two kinds:
// - serial (default-constructed): every chunk on the calling thread, in
//   order, and it never stops. For calls too short to gain from more (they
//   stay attached to the interpreter) and for the native tests.
// - a long call's (the constructor with a poll): the calling thread computes
//   chunks itself and, when the pool has more than one thread, the pool's
//   workers take chunks too. Only the calling thread asks the poll (which
//   runs the caller's signal handlers), at most once per `interval`: between
//   its chunks, from long units that it computes, and while it waits for the
//   workers' last chunks. It never runs inside a pool task, and no pool task
//   ever waits: chunks are handed out by a counter, so a thread only ever
//   computes the chunks of its own call (each call is isolated from the
//   others), and a call completes even when no worker comes. Once the poll
//   has said stop, every thread leaves at its next chunk (a long unit at its
//   next question) and for_each_chunk returns false.
//
// A fault (an exception) thrown by a chunk stops the other threads at their
// next chunk and is thrown again in the caller once no thread is computing
// for the call. A map started inside a chunk runs on that thread, serially.
//
// The pool: process-wide, created by the first long call that can use it
// (from a thread that has released the interpreter) and never destroyed. Its
// size, the number of threads that compute a call (the caller and size - 1
// workers), is CAUSTIX_NUM_THREADS when that holds a positive whole number,
// otherwise the processors available to the process (its affinity mask,
// limited by a cgroup CPU quota). A size of 1 makes no pool: the caller
// computes alone. The limit is the pool's own (a oneTBB task arena): other
// users of oneTBB in the process are not limited by it. A pool that cannot
// start its threads is an internal fault whose message begins "The global
// thread pool has not been initialized."; creation is not retried. A child
// process forked after the pool started never uses it (its threads are
// gone, and its state may have been copied mid-update): there the caller
// computes alone, with the same results.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <thread>
#include <type_traits>

namespace caustix {

// The number of threads that compute a long call (creates the pool if
// needed; call it only where entering the pool is allowed).
std::size_t pool_size();

class Execution {
 public:
  // Returns true when the computation should stop. Called by the calling
  // thread only.
  using Poll = bool (*)(void* context) noexcept;
  using Clock = std::chrono::steady_clock;

  // Serial: the calling thread alone, never stopping.
  Execution() noexcept = default;

  // A long call: the calling thread and, if `parallel`, the pool. The poll
  // is asked at most once per interval: often enough for Ctrl-C, seldom
  // enough that attaching to the interpreter again (which waits for a
  // thread running Python to let go) costs little.
  Execution(bool parallel, Poll poll, void* context,
            Clock::duration interval = std::chrono::milliseconds(100)) noexcept
      : parallel_(parallel), poll_(poll), context_(context), interval_(interval), next_(Clock::now() + interval),
        owner_(std::this_thread::get_id()) {}

  Execution(const Execution&) = delete;
  Execution& operator=(const Execution&) = delete;

  // Calls body(begin, end) for each chunk; false when the call was stopped
  // (some chunks were then not computed).
  template <class Body>
  bool for_each_chunk(std::size_t count, std::size_t chunk, Body&& body) {
    return run(
        count, chunk,
        [](void* context, std::size_t begin, std::size_t end) {
          (*static_cast<std::remove_reference_t<Body>*>(context))(begin, end);
        },
        &body);
  }

  // Whether the computation should stop: on the calling thread, asks the
  // poll when the interval has passed; elsewhere reads the answer so far.
  bool stop_requested() noexcept {
    if (poll_ == nullptr) return false;
    if (stopped_.load(std::memory_order_acquire)) return true;
    if (std::this_thread::get_id() != owner_) return false;
    const Clock::time_point now = Clock::now();
    if (now < next_) return false;
    next_ = now + interval_;
    if (!poll_(context_)) return false;
    stop();
    return true;
  }

  // Whether a stop was requested, without asking the poll.
  bool stopped() const noexcept { return stopped_.load(std::memory_order_acquire); }

  // Makes every thread leave the call at its next chunk.
  void stop() noexcept { stopped_.store(true, std::memory_order_release); }

 private:
  using Body = void (*)(void* context, std::size_t begin, std::size_t end);
  bool run(std::size_t count, std::size_t chunk, Body body, void* context);

  bool parallel_ = false;
  Poll poll_ = nullptr;
  void* context_ = nullptr;
  Clock::duration interval_{};
  Clock::time_point next_{};  // read and written by the owner only
  std::thread::id owner_{};
  std::atomic<bool> stopped_{false};
};

}  // namespace caustix
