#include "numerics/execution.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <cmath>
#include <numeric>
#include <stdexcept>
#include <thread>
#include <vector>

#include "numerics/fault.h"

namespace caustix {
namespace {

bool never(void*) noexcept { return false; }

// An execution of a long call whose poll never stops it.
struct LongCall {
  Execution execution{true, &never, nullptr};
};

TEST(Execution, VisitsEveryIndexExactlyOnce) {
  for (const bool parallel : {false, true}) {
    for (std::size_t count : {0u, 1u, 2u, 3u, 1000u, 100003u}) {
      for (std::size_t chunk : {1u, 7u, 1024u}) {
        Execution serial;
        LongCall call;
        Execution& execution = parallel ? call.execution : serial;
        std::vector<std::atomic<int>> visits(count);
        EXPECT_TRUE(execution.for_each_chunk(count, chunk, [&](std::size_t begin, std::size_t end) {
          ASSERT_LT(begin, end);
          ASSERT_LE(end - begin, chunk);
          ASSERT_LE(end, count);
          for (std::size_t i = begin; i < end; ++i) visits[i].fetch_add(1);
        }));
        for (std::size_t i = 0; i < count; ++i) ASSERT_EQ(visits[i].load(), 1) << "index " << i;
      }
    }
  }
}

TEST(Execution, AChunksFaultReachesTheCaller) {
  LongCall call;
  std::atomic<int> chunks{0};
  const auto run = [&] {
    call.execution.for_each_chunk(100000, 16, [&](std::size_t begin, std::size_t end) {
      chunks.fetch_add(1);
      if (begin <= 4242 && 4242 < end) raise_fault("fault at 4242");
    });
  };
  EXPECT_THROW(run(), InternalFault);
  EXPECT_GT(chunks.load(), 0);
  // The pool is still usable afterwards.
  LongCall next;
  std::atomic<long> total{0};
  next.execution.for_each_chunk(1000, 10, [&](std::size_t begin, std::size_t end) {
    total.fetch_add(static_cast<long>(end - begin));
  });
  EXPECT_EQ(total.load(), 1000);
}

// A poll that says stop from its third question on.
bool third_time(void* context) noexcept { return ++*static_cast<int*>(context) >= 3; }

TEST(Execution, StopsWhenThePollSaysSo) {
  int questions = 0;
  Execution execution(true, &third_time, &questions, std::chrono::microseconds(1));
  std::atomic<std::size_t> computed{0};
  const bool complete = execution.for_each_chunk(1 << 20, 1, [&](std::size_t, std::size_t) {
    std::this_thread::sleep_for(std::chrono::microseconds(50));
    computed.fetch_add(1);
  });
  EXPECT_FALSE(complete);
  EXPECT_TRUE(execution.stopped());
  EXPECT_EQ(questions, 3);
  EXPECT_LT(computed.load(), std::size_t{1} << 20);
  // A serial execution never asks and never stops.
  Execution serial;
  EXPECT_FALSE(serial.stop_requested());
}

TEST(Execution, LongUnitsOfHelpersSeeTheStop) {
  // Every chunk a worker takes waits for the stop: the caller must ask its
  // poll while it waits for them, or this never ends.
  int questions = 0;
  Execution execution(true, &third_time, &questions, std::chrono::milliseconds(1));
  const auto caller = std::this_thread::get_id();
  std::atomic<int> waited{0};
  execution.for_each_chunk(64, 1, [&](std::size_t, std::size_t) {
    if (std::this_thread::get_id() == caller) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return;
    }
    waited.fetch_add(1);
    while (!execution.stop_requested()) std::this_thread::yield();
  });
  // A helper that took a chunk returned only at the stop. (On a busy
  // machine the poll may say stop before any helper has run: then the call
  // stops without one.)
  if (waited.load() > 0) {
    EXPECT_TRUE(execution.stopped());
  }
}

TEST(Execution, AMapInsideAChunkRunsOnItsThread) {
  LongCall call;
  constexpr std::size_t outer = 64, inner = 5000;
  std::vector<long> sums(outer);
  call.execution.for_each_chunk(outer, 1, [&](std::size_t begin, std::size_t) {
    const auto thread = std::this_thread::get_id();
    std::vector<long> values(inner);
    LongCall nested;
    nested.execution.for_each_chunk(inner, 100, [&](std::size_t b, std::size_t e) {
      EXPECT_EQ(std::this_thread::get_id(), thread);
      for (std::size_t i = b; i < e; ++i) values[i] = static_cast<long>(i * begin);
    });
    sums[begin] = std::accumulate(values.begin(), values.end(), 0L);
  });
  for (std::size_t k = 0; k < outer; ++k) EXPECT_EQ(sums[k], static_cast<long>(k * inner * (inner - 1) / 2));
}

TEST(Execution, ConcurrentCallersShareThePool) {
  std::vector<std::thread> callers;
  std::vector<double> results(8);
  for (std::size_t t = 0; t < results.size(); ++t) {
    callers.emplace_back([&, t] {
      LongCall call;
      std::vector<double> values(20000);
      call.execution.for_each_chunk(values.size(), 100, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) values[i] = static_cast<double>(i + t);
      });
      results[t] = std::accumulate(values.begin(), values.end(), 0.0);
    });
  }
  for (auto& caller : callers) caller.join();
  for (std::size_t t = 0; t < results.size(); ++t) {
    EXPECT_EQ(results[t], 20000.0 * 19999.0 / 2 + 20000.0 * static_cast<double>(t));
  }
}

// The interpreter as the calls see it: a lock that an attached thread holds.
// A short call computes attached (serially); a long one releases the lock,
// computes on the pool and takes the lock again for each poll; a collector
// stops the world now and then by taking the lock. Every thread must finish.
struct Interpreter {
  std::mutex lock;
};

bool poll_attached(void* context) noexcept {
  const std::lock_guard attached(static_cast<Interpreter*>(context)->lock);
  return false;
}

TEST(Execution, LongAndShortCallsAndPausesNeverDeadlock) {
  for (int round = 0; round < 100; ++round) {
    Interpreter interpreter;
    std::atomic<bool> done{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
      threads.emplace_back([&] {
        Execution execution(true, &poll_attached, &interpreter, std::chrono::microseconds(20));
        std::vector<double> values(4096);
        execution.for_each_chunk(values.size(), 64, [&](std::size_t begin, std::size_t end) {
          for (std::size_t i = begin; i < end; ++i) values[i] = std::sqrt(static_cast<double>(i));
          // A short call made from inside a chunk of a long one: serial.
          Execution nested(true, &never, nullptr);
          nested.for_each_chunk(8, 1, [](std::size_t, std::size_t) {});
        });
      });
    }
    threads.emplace_back([&] {
      while (!done.load()) {
        const std::lock_guard attached(interpreter.lock);
        Execution serial;
        std::vector<double> values(256);
        serial.for_each_chunk(values.size(), 16, [&](std::size_t begin, std::size_t end) {
          for (std::size_t i = begin; i < end; ++i) values[i] = static_cast<double>(i);
        });
      }
    });
    threads.emplace_back([&] {
      while (!done.load()) {
        const std::lock_guard paused(interpreter.lock);
        std::this_thread::yield();
      }
    });
    threads[0].join();
    threads[1].join();
    done.store(true);
    threads[2].join();
    threads[3].join();
  }
}

TEST(Execution, PoolHasAtLeastOneThread) { EXPECT_GE(pool_size(), 1u); }

}  // namespace
}  // namespace caustix
