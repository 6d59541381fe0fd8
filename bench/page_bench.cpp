// Reading the DVR's page: a value made of '&' (each one a possible character reference) must
// cost about as much as any other text of its size. The anchor scans the same bytes for '<'.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "shell/page_params.h"

namespace {

std::string page_with_value(size_t n, char fill) {
  return "<object><param name=DVR_UK value='" + std::string(n, fill) + "'></object>";
}

void BM_PageParseAmpersands(benchmark::State& state) {
  const std::string page = page_with_value(size_t(state.range(0)), '&');
  for (auto _ : state) {
    auto r = tessomar::shell::parse_page_params(page);
    benchmark::DoNotOptimize(r.params.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(page.size()));
}
BENCHMARK(BM_PageParseAmpersands)->Arg(100000)->Arg(1000000);

void BM_PageParsePlainText(benchmark::State& state) {
  const std::string page = page_with_value(size_t(state.range(0)), 'a');
  for (auto _ : state) {
    auto r = tessomar::shell::parse_page_params(page);
    benchmark::DoNotOptimize(r.params.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(page.size()));
}
BENCHMARK(BM_PageParsePlainText)->Arg(100000)->Arg(1000000);

void BM_PageScanAnchor(benchmark::State& state) {
  const std::string page = page_with_value(size_t(state.range(0)), '&');
  for (auto _ : state) {
    const void* p = std::memchr(page.data() + 1, '<', page.size() - 1);
    benchmark::DoNotOptimize(p);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(page.size()));
}
BENCHMARK(BM_PageScanAnchor)->Arg(100000)->Arg(1000000);

}  // namespace
