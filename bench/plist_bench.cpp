// The pieces of the manifest merge in memory, for profiling one at a time:
// reading the XML text, the ordered union, the log description and the XML
// write. The manifests have the shape scripts/bench generates: dictionaries
// of six keys, half of the source's entries equal to the target's.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "migration/plist_merge.h"
#include "plist/plist.h"

namespace {

namespace plist = tarvo::plist;

plist::Value entry(std::int64_t i) {
  plist::Dictionary d;
  d.set("addedDate", plist::Date{700000000.0 + static_cast<double>(i)});
  d.set("favorite", i % 7 == 0);
  d.set("fileName", "Document " + std::to_string(i) + ".pdf");
  d.set("fileSize", plist::Integer::fromSigned(20480 + i * 37 % 1000000));
  d.set("pageCount", plist::Integer::fromSigned(1 + i % 400));
  d.set("title", "Quarterly report number " + std::to_string(i));
  return plist::Value(std::move(d));
}

// Target: entries [0, n); source: [n/2, 3n/2), so half of it is in the target.
plist::Array manifest(std::int64_t first, std::int64_t count) {
  plist::Array a;
  a.reserve(static_cast<std::size_t>(count));
  for (std::int64_t i = first; i < first + count; ++i) a.push_back(entry(i));
  return a;
}

void BM_ParseXml(benchmark::State& state) {
  const std::string xml = plist::writeXml(plist::Value(manifest(0, state.range(0))));
  for (auto _ : state) {
    auto parsed = plist::parseXml(xml);
    benchmark::DoNotOptimize(parsed);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * xml.size()));
}

void BM_Merge(benchmark::State& state) {
  const std::int64_t n = state.range(0);
  const plist::Array target = manifest(0, n);
  const plist::Array source = manifest(n / 2, n);
  for (auto _ : state) {
    state.PauseTiming();
    plist::Array t = target;
    plist::Array s = source;
    state.ResumeTiming();
    plist::Array merged = tarvo::mergePlistArrays(std::move(t), std::move(s));
    benchmark::DoNotOptimize(merged);
    state.PauseTiming();
    merged = {};  // freeing is not the merge's work
    state.ResumeTiming();
  }
}

void BM_Describe(benchmark::State& state) {
  const plist::Array a = manifest(0, state.range(0));
  for (auto _ : state) {
    std::string text = plist::describeOrderedSet(a);
    benchmark::DoNotOptimize(text);
  }
}

void BM_WriteXml(benchmark::State& state) {
  const plist::Value v(manifest(0, state.range(0)));
  for (auto _ : state) {
    std::string xml = plist::writeXml(v);
    benchmark::DoNotOptimize(xml);
  }
}

}  // namespace

BENCHMARK(BM_ParseXml)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Merge)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Describe)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteXml)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
