// Cost of taking and handing back chunk slots, the work done per fetched
// span: an exact and a best allocation on a map that is partly in use.
#include <benchmark/benchmark.h>

#include "streaming/queue/slot_allocator.h"

namespace {

using Korvath::Storage::SlotAllocator;
using Korvath::Storage::SlotRun;

// Every other slot of the first half held, so the scans cross used slots.
void HoldEveryOtherSlot(SlotAllocator& slots) {
  for (uint32_t i = 0; i < 64; ++i) slots.AllocateExact(1);
  for (uint32_t i = 1; i < 64; i += 2) slots.Release(Korvath::Storage::MakeSlotRun(i, 1));
}

void BM_SlotAllocateExactRelease(benchmark::State& state) {
  SlotAllocator slots;
  HoldEveryOtherSlot(slots);
  const uint32_t n = static_cast<uint32_t>(state.range(0));
  for (auto _ : state) {
    const SlotRun run = slots.AllocateExact(n);
    benchmark::DoNotOptimize(run);
    slots.Release(run);
  }
}
BENCHMARK(BM_SlotAllocateExactRelease)->Arg(1)->Arg(4)->Arg(32);

void BM_SlotAllocateBestShareRelease(benchmark::State& state) {
  SlotAllocator slots;
  HoldEveryOtherSlot(slots);
  const uint32_t n = static_cast<uint32_t>(state.range(0));
  for (auto _ : state) {
    const SlotRun run = slots.AllocateBest(n);
    const SlotRun shared = slots.Share(run, uint64_t{n} * SlotAllocator::kSlotSize);
    slots.Release(shared);
    slots.Release(run);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SlotAllocateBestShareRelease)->Arg(1)->Arg(16)->Arg(64);

}  // namespace
