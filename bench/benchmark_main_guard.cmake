# Google Benchmark's own main ends a run whose benchmark reported an error with 0, and its smoke run passed:
# every benchmark ends with VELMORA_BENCHMARK_MAIN() or runs through bench/bench_main.h.
# velmora_benchmark_main_misuse(<text> <out>): <out> is what in <text> calls Google Benchmark's own main or
# runner ("" when nothing does), wherever it stands (indented, after other code on its line), but not as part of
# a longer name such as VELMORA_BENCHMARK_MAIN or run_specified_benchmarks.
function(velmora_benchmark_main_misuse text out)
  set(found "")
  if(text MATCHES "(^|[^A-Za-z0-9_])(BENCHMARK_MAIN[ \t]*\\(|RunSpecifiedBenchmarks)")
    set(found "${CMAKE_MATCH_2}")
  endif()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()
