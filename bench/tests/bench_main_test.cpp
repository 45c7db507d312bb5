// The benchmarks' main ends a run in which a benchmark reported an error with kBenchmarkErrored, after every
// benchmark ran, and a run without one with 0: a smoke run cannot pass on a figure that was never measured.
#include <gtest/gtest.h>

#include "bench_main.h"

namespace {

void measures(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(state.iterations());
}
void errs(benchmark::State& state) {
  state.SkipWithError("the peer did not come up");
  for (auto _ : state) {
  }
}

// The filter names which of them run.
const bool registered = [] {
  benchmark::RegisterBenchmark("BM_Measures", measures)->Iterations(1);
  benchmark::RegisterBenchmark("BM_AlsoMeasures", measures)->Iterations(1);
  benchmark::RegisterBenchmark("BM_Errs", errs)->Iterations(1);
  return true;
}();

// Counts the runs it is shown, to see that the run went on past the error.
class Counting_Reporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    shown += runs.size();
    ConsoleReporter::ReportRuns(runs);
  }
  size_t shown = 0;
};

TEST(BenchMain, ARunWithAnErroredBenchmarkEndsWithItsCodeAndRunsTheOthers) {
  ASSERT_TRUE(registered);
  const struct {
    const char* filter;
    int status;
    size_t runs;
  } cases[] = {
      {"BM_Measures|BM_AlsoMeasures", 0, 2},
      {"BM_Measures|BM_Errs|BM_AlsoMeasures", velmora_bench::kBenchmarkErrored, 3},
      {"BM_Errs", velmora_bench::kBenchmarkErrored, 1},
  };
  for (const auto& c : cases) {
    benchmark::SetBenchmarkFilter(c.filter);
    Counting_Reporter counted;
    EXPECT_EQ(velmora_bench::run_specified_benchmarks(&counted), c.status) << c.filter;
    EXPECT_EQ(counted.shown, c.runs) << c.filter;
  }
}

TEST(BenchMain, TheReporterKeepsEachErrorWithItsBenchmark) {
  benchmark::SetBenchmarkFilter("BM_Measures|BM_Errs");
  velmora_bench::Error_Noting_Reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  EXPECT_EQ(reporter.errors(), std::vector<std::string>{"BM_Errs/iterations:1: the peer did not come up"});
}

}  // namespace
