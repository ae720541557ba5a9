// Entry of the benchmark program, which every *_bench.cc joins.
#include <benchmark/benchmark.h>

BENCHMARK_MAIN();
