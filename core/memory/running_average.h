// The mean of the last N samples.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Korvath {
namespace Util {

template <size_t N>
class RunningAverage {
  static_assert(N > 0, "a ring holds at least one sample");

 public:
  // Stores the sample at count mod N and sets the mean over the last
  // min(count, N) samples.
  void AddSample(double sample) {
    ring_[count_ % N] = sample;
    ++count_;
    const uint64_t used = count_ < N ? count_ : N;
    double sum = 0;
    for (uint64_t i = 0; i < used; ++i) sum += ring_[i];
    mean_ = sum / static_cast<double>(used);
  }

  double Mean() const { return mean_; }
  uint64_t Count() const { return count_; }

 private:
  double ring_[N] = {};
  uint64_t count_ = 0;
  double mean_ = 0;
};

}  // namespace Util
}  // namespace Korvath
