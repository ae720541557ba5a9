/*
 * Times the allocator stack's allocate and free path, its debug fill, and an uncontended queue
 * push and pop.
 */
#include <benchmark/benchmark.h>

#include "core/memory/memory.h"
#include "core/util/thread_safe_queue.h"

namespace {

// One allocate/free pair through the whole locked stack; with several
// threads, the cost of the one global lock.
void BM_AllocateFree(benchmark::State& state) {
  const uint64_t size = static_cast<uint64_t>(state.range(0));
  for (auto _ : state) {
    void* block = Korvath::Memory::Allocate(size);
    benchmark::DoNotOptimize(block);
    Korvath::Memory::Free(block);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AllocateFree)->Arg(64)->Arg(16384)->Threads(1)->Threads(4);

void BM_DebugFreeFill(benchmark::State& state) {
  for (auto _ : state) {
    void* block = Korvath::Memory::AllocateEx(16384, Korvath::Memory::FLAG_DEBUG_FILL, "");
    Korvath::Memory::FreeEx(block, Korvath::Memory::FLAG_DEBUG_FILL, "");
  }
  // Two fills of 16384 bytes per iteration: 0xDD when allocated, 0xBB when freed, the size for the
  // second found by a get-size query.
  state.SetBytesProcessed(state.iterations() * 16384 * 2);
}
BENCHMARK(BM_DebugFreeFill);

void BM_QueuePushPop(benchmark::State& state) {
  Korvath::Util::ThreadSafeQueue<int> queue;
  int out = 0;
  for (auto _ : state) {
    queue.Push(1);
    // Pops what was just pushed, so the queue never holds more than one item.
    queue.TryPop(out);
  }
  benchmark::DoNotOptimize(out);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_QueuePushPop);

}  // namespace
