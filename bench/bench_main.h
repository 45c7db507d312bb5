// The benchmarks' main: Google Benchmark's own runs a benchmark that reported an error (SkipWithError: a peer that
// did not start, a step that timed out) to an exit code of 0, so a smoke run and a person running the benchmark by
// hand both took a figure that was never measured for a pass. Here the reporter the run prints with notes each
// errored run, and the process ends with kBenchmarkErrored then.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace velmora_bench {

// The exit code of a run in which a benchmark reported an error (every other benchmark still ran and printed).
inline constexpr int kBenchmarkErrored = 1;

// Prints through `inner` (the reporter of --benchmark_format when none is given) and keeps the names and messages
// of the runs that reported an error.
class Error_Noting_Reporter : public benchmark::BenchmarkReporter {
 public:
  explicit Error_Noting_Reporter(benchmark::BenchmarkReporter* inner = nullptr)
      : m_inner(inner != nullptr ? inner : benchmark::CreateDefaultDisplayReporter()) {}
  bool ReportContext(const Context& context) override { return m_inner->ReportContext(context); }
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) m_errors.push_back(run.benchmark_name() + ": " + run.error_message);
    }
    m_inner->ReportRuns(runs);
  }
  void Finalize() override { m_inner->Finalize(); }
  // "<benchmark>: <message>" of each run that reported an error, in the order they ran.
  const std::vector<std::string>& errors() const { return m_errors; }

 private:
  // Not owned: the library keeps the default display reporter for the life of the process.
  benchmark::BenchmarkReporter* m_inner;
  std::vector<std::string> m_errors;
};

// Runs the benchmarks the command line asks for (benchmark::Initialize has taken its flags) through `inner`;
// answers main's exit code: 0, or kBenchmarkErrored (said on standard error with each error) when any run
// reported one.
inline int run_specified_benchmarks(benchmark::BenchmarkReporter* inner = nullptr) {
  Error_Noting_Reporter reporter(inner);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (reporter.errors().empty()) return 0;
  for (const std::string& error : reporter.errors()) std::fprintf(stderr, "benchmark error: %s\n", error.c_str());
  return kBenchmarkErrored;
}

// Runs the benchmarks asked for on the command line, then `end` (what they share goes before the process does);
// answers main's exit code as run_specified_benchmarks() does (1 also for a flag it does not know).
inline int run_benchmarks(int argc, char** argv, const std::function<void()>& end = {}) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  const int status = run_specified_benchmarks();
  if (end) end();
  benchmark::Shutdown();
  return status;
}

}  // namespace velmora_bench

// In place of BENCHMARK_MAIN(): the same main, ending with kBenchmarkErrored when a benchmark reported an error.
// (Its last declaration takes the semicolon written after it.)
#define VELMORA_BENCHMARK_MAIN()                                                    \
  int main(int argc, char** argv) { return velmora_bench::run_benchmarks(argc, argv); } \
  int main(int, char**)
