// The benchmark program: runs every module benchmark side by side with its
// baseline (bench/paired.h), repeated in random interleaved order, then
// prints one table of ratios, the median over the repetitions, and writes
// the same table as JSON.
//
//   ape_bench [--out=FILE] [--cores=N] [Google Benchmark flags]
//
// Defaults: 5 repetitions, random interleaving, --out=bench.json.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/comparisons.h"
#include "bench/paired.h"

namespace {

// A function-local static is constructed on the first call, so registering works at any point in
// the program, even during static initialization.
std::vector<Comparison>& ComparisonList() {
  static std::vector<Comparison> list;
  return list;
}

std::vector<GrowthCheck>& GrowthList() {
  static std::vector<GrowthCheck> list;
  return list;
}

// Takes its argument by value because it sorts it; the caller's order survives. An even count
// averages the middle pair: 1, 2, 4, 10 gives 3. An empty list gives NaN, which the formatters
// below turn into "-" or null.
double Median(std::vector<double> v) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Keeps the module's and the baseline's time of every repetition of every
// benchmark and shows progress on stderr.
class CollectingReporter : public benchmark::BenchmarkReporter {
 public:
  // Both times come from the same repetition and stay paired, which is what lets a ratio be formed
  // before any median is taken.
  struct Sample {
    double module;
    double baseline;
  };

  // Returning false here would make the library skip the run.
  bool ReportContext(const Context&) override { return true; }

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      // With repetitions on, the library also reports aggregates such as mean and standard
      // deviation; counting those as samples would distort the medians.
      if (run.run_type != Run::RT_Iteration) continue;
      // The function name carries no repetition suffix, so all repetitions gather under one key.
      // Comparison::benchmark must hold exactly this name for its row to find them.
      const std::string name = run.run_name.function_name;
      // A failed repetition leaves a message but no sample, and a later message replaces an
      // earlier one. Samples from repetitions that succeeded are kept.
      if (run.error_occurred) {
        errors_[name] = run.error_message;
        std::fprintf(stderr, "  %-28s error: %s\n", name.c_str(), run.error_message.c_str());
        continue;
      }
      auto m = run.counters.find(kModuleCounter);
      auto b = run.counters.find(kBaselineCounter);
      if (m == run.counters.end() || b == run.counters.end()) continue;
      samples_[name].push_back({m->second.value, b->second.value});
      std::fprintf(stderr, "  %-28s module %14.1f ns  baseline %14.1f ns  ratio %.3f\n", name.c_str(),
                   m->second.value, b->second.value, m->second.value / b->second.value);
    }
  }

  // Medians over the repetitions (NaN when the benchmark did not run): of the
  // module's time, of the baseline's, and of their ratio within each repetition.
  double ModuleMedian(const std::string& name) const { return MedianOf(name, [](const Sample& s) { return s.module; }); }
  double BaselineMedian(const std::string& name) const {
    return MedianOf(name, [](const Sample& s) { return s.baseline; });
  }
  // Not the quotient of the two medians. Pairs 10/10, 20/10 and 60/40 have ratios 1, 2 and 1.5, so
  // this gives 1.5, while the medians 20 and 10 would give 2. A disturbance that slows both halves
  // of a repetition alike cancels out.
  double RatioMedian(const std::string& name) const {
    return MedianOf(name, [](const Sample& s) { return s.module / s.baseline; });
  }

  size_t Repetitions(const std::string& name) const {
    auto it = samples_.find(name);
    return it == samples_.end() ? 0 : it->second.size();
  }

  std::string Error(const std::string& name) const {
    auto it = errors_.find(name);
    return it == errors_.end() ? std::string() : it->second;
  }

 private:
  template <class F>
  double MedianOf(const std::string& name, F value) const {
    auto it = samples_.find(name);
    if (it == samples_.end()) return NAN;
    std::vector<double> v;
    for (const Sample& s : it->second) v.push_back(value(s));
    return Median(v);
  }

  // Keyed by benchmark function name; one name can be in both maps when only some repetitions
  // failed.
  std::map<std::string, std::vector<Sample>> samples_;
  std::map<std::string, std::string> errors_;
};

std::string Time(double ns) {
  char b[32];
  if (std::isnan(ns)) return "-";
  if (ns < 1e3) {
    std::snprintf(b, sizeof b, "%.1f ns", ns);
  } else if (ns < 1e6) {
    std::snprintf(b, sizeof b, "%.2f us", ns / 1e3);
  } else if (ns < 1e9) {
    std::snprintf(b, sizeof b, "%.2f ms", ns / 1e6);
  } else {
    std::snprintf(b, sizeof b, "%.2f s", ns / 1e9);
  }
  return b;
}

std::string Fixed(double v, int digits) {
  if (std::isnan(v)) return "-";
  char b[32];
  std::snprintf(b, sizeof b, "%.*f", digits, v);
  return b;
}

// JSON has no literal for NaN or infinity, so both become null. Other values keep six significant
// digits.
std::string JsonNumber(double v) {
  if (std::isnan(v) || std::isinf(v)) return "null";
  char b[40];
  std::snprintf(b, sizeof b, "%.6g", v);
  return b;
}

std::string JsonString(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// One line of the table and one object in the JSON. NaN marks a figure that does not apply or was
// not measured, so each number starts that way rather than at 0.
struct Row {
  std::string group;
  std::string label;
  double module = NAN;    // ns, or a growth factor
  double baseline = NAN;  // ns, or a growth factor
  double ratio = NAN;
  double perFrame = NAN;  // module ns per frame
  std::string goal;
  std::string verdict;  // "met", "MISSED", "" (no goal), "error: ..."
  bool growth = false;
};

// A group without a title here is printed under its own key.
std::string GroupTitle(const std::string& group) {
  if (group == "open") return "Opening a stream (vs the same host calls + writing the frame table once)";
  if (group == "packet") return "A packet (vs a bare seek + read of the same bytes into the same buffer)";
  if (group == "seek") return "Seeking, random targets (vs one read of the chosen frame's entry)";
  return group;
}

}  // namespace

// Appending may move the elements, so registration must be over before main stores pointers into
// this list.
void AddComparison(Comparison comparison) { ComparisonList().push_back(std::move(comparison)); }
const std::vector<Comparison>& Comparisons() { return ComparisonList(); }
void AddGrowthCheck(GrowthCheck check) { GrowthList().push_back(std::move(check)); }
const std::vector<GrowthCheck>& GrowthChecks() { return GrowthList(); }

// Measures memory, runs the timings, derives the rows, then prints and writes them. Returns 2 for
// an unrecognized flag and 1 when the JSON could not be written; a missed goal shows only in the
// verdicts and does not change the exit code.
int main(int argc, char** argv) {
  std::string out = "bench.json";
  // Only reported in the results; it does not limit the run. The library call may return 0 when
  // the count is unknown, and --cores replaces it.
  unsigned cores = std::thread::hardware_concurrency();
  std::vector<std::string> flags = {argv[0], "--benchmark_repetitions=5", "--benchmark_enable_random_interleaving=true"};
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--out=", 6) == 0) {
      out = argv[i] + 6;
    } else if (std::strncmp(argv[i], "--cores=", 8) == 0) {
      cores = static_cast<unsigned>(std::strtoul(argv[i] + 8, nullptr, 10));
    } else {
      flags.push_back(argv[i]);  // later flags override the defaults above
    }
  }
  // The library wants mutable char pointers. They point into the strings of flags, which must not
  // be changed from here on. Initialize removes the arguments it recognizes and lowers count, so
  // what remains is what the next check reports.
  std::vector<char*> args;
  for (std::string& f : flags) args.push_back(f.data());
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 2;

  std::fprintf(stderr, "memory, through the counting allocation seam\n");
  const std::vector<MemoryFigure> memory = MeasureMemory();

  RegisterOpenBenchmarks();
  RegisterPacketBenchmarks();
  RegisterSeekBenchmarks();
  CollectingReporter reporter;
  std::fprintf(stderr, "timing (median of the repetitions is used)\n");
  // Passing a reporter replaces the library's own console report.
  benchmark::RunSpecifiedBenchmarks(&reporter);

  // The rows.
  std::vector<Row> rows;
  // Growth checks name their two ends by label, so labels need to be unique: a repeated one would
  // leave only the later comparison reachable.
  std::map<std::string, const Comparison*> byLabel;
  size_t repetitions = 0;
  for (const Comparison& c : Comparisons()) {
    byLabel[c.label] = &c;
    Row r;
    r.group = c.group;
    r.label = c.label;
    r.module = reporter.ModuleMedian(c.benchmark);
    r.baseline = reporter.BaselineMedian(c.benchmark);
    r.ratio = reporter.RatioMedian(c.benchmark);
    // The largest sample count among the comparisons, so benchmarks left out by a filter do not
    // lower the figure in the table's heading.
    repetitions = std::max(repetitions, reporter.Repetitions(c.benchmark));
    if (c.frames != 0) r.perFrame = r.module / static_cast<double>(c.frames);
    std::vector<std::string> goals;
    bool met = true;
    // A limit of 0 means no goal. The ratio limit is inclusive, the time limit strict, and both
    // must hold when both are set: 1.1 and 2000 give the goal "ratio <= 1.10, < 2.00 us".
    if (c.maxRatio > 0) {
      goals.push_back("ratio <= " + Fixed(c.maxRatio, 2));
      met = met && r.ratio <= c.maxRatio;
    }
    if (c.maxModuleNs > 0) {
      goals.push_back("< " + Time(c.maxModuleNs));
      met = met && r.module < c.maxModuleNs;
    }
    for (size_t i = 0; i < goals.size(); ++i) r.goal += (i ? ", " : "") + goals[i];
    const std::string error = reporter.Error(c.benchmark);
    // The order matters: an error wins even if other repetitions left samples, and a missing ratio
    // is caught before met is used, since comparisons with NaN are false and would read as a miss.
    // Without a goal, a benchmark that did not run gets an empty verdict.
    if (!error.empty()) {
      r.verdict = "error: " + error;
    } else if (std::isnan(r.ratio)) {
      r.verdict = goals.empty() ? "" : "not run";
    } else if (!goals.empty()) {
      r.verdict = met ? "met" : "MISSED";
    }
    rows.push_back(r);
  }
  for (const GrowthCheck& g : GrowthChecks()) {
    auto from = byLabel.find(g.from);
    auto to = byLabel.find(g.to);
    // A check whose labels are not registered gives no row; one whose benchmarks were registered
    // but did not run gives a "not run" row.
    if (from == byLabel.end() || to == byLabel.end()) continue;
    const Comparison& a = *from->second;
    const Comparison& b = *to->second;
    // Dividing by the growth in frames makes a linear cost come out as 1. From 1,000 to 100,000
    // frames the scale is 100, so a module time going from 2 ms to 220 ms shows as x1.10.
    const double scale = g.perFrame && a.frames != 0 && b.frames != 0
                             ? static_cast<double>(b.frames) / static_cast<double>(a.frames)
                             : 1.0;
    Row r;
    r.group = g.group;
    r.label = g.label;
    r.growth = true;
    r.module = reporter.ModuleMedian(b.benchmark) / reporter.ModuleMedian(a.benchmark) / scale;
    r.baseline = reporter.BaselineMedian(b.benchmark) / reporter.BaselineMedian(a.benchmark) / scale;
    // Growth that the baseline shows too is not held against the module. The scale cancels here,
    // so it affects the two printed factors but not the verdict.
    r.ratio = r.module / r.baseline;
    r.goal = "growth ratio <= " + Fixed(g.allowance, 2);
    r.verdict = std::isnan(r.ratio) ? "not run" : r.ratio <= g.allowance ? "met" : "MISSED";
    rows.push_back(r);
  }

  // Each group's growth rows after its other rows.
  std::map<std::string, size_t> groupOrder;
  // The size is taken before the insertion and a known group is left alone, so groups are numbered
  // by first appearance: open, open, packet gives open 0 and packet 1.
  for (const Row& r : rows) groupOrder.emplace(r.group, groupOrder.size());
  // The sort is stable, so rows keep their registration order within a group. It also makes each
  // group contiguous, which the table relies on to print a title once. Every group is already in
  // the map, so the lookups insert nothing.
  std::stable_sort(rows.begin(), rows.end(), [&groupOrder](const Row& a, const Row& b) {
    const size_t ga = groupOrder[a.group], gb = groupOrder[b.group];
    return ga != gb ? ga < gb : (!a.growth && b.growth);
  });

  // The table.
  char date[32];
  // The date is in UTC, so it does not depend on the machine's time zone.
  const std::time_t now = std::time(nullptr);
  std::strftime(date, sizeof date, "%Y-%m-%d", std::gmtime(&now));
  std::ostringstream table;
  table << "APE module benchmarks, " << date << ", " << cores << " cores; median of " << repetitions
        << " interleaved repetitions\n";
  std::string group;
  char line[256];
  for (const Row& r : rows) {
    if (r.group != group) {
      group = r.group;
      table << "\n" << GroupTitle(group) << "\n";
      // The column widths must match those of the row format below.
      std::snprintf(line, sizeof line, "  %-42s %12s %12s %7s %10s  %-22s %s\n", "", "module", "baseline", "ratio",
                    group == "open" ? "ns/frame" : "", "goal", "");
      table << line;
    }
    const std::string m = r.growth ? "x" + Fixed(r.module, 2) : Time(r.module);
    const std::string b = r.growth ? "x" + Fixed(r.baseline, 2) : Time(r.baseline);
    std::snprintf(line, sizeof line, "  %-42s %12s %12s %7s %10s  %-22s %s\n", r.label.c_str(), m.c_str(), b.c_str(),
                  Fixed(r.ratio, 3).c_str(), std::isnan(r.perFrame) ? "" : Fixed(r.perFrame, 2).c_str(),
                  r.goal.c_str(), r.verdict.c_str());
    table << line;
  }
  table << "\nMemory of one open demuxer (module's own bytes, counting allocation seam)\n";
  std::snprintf(line, sizeof line, "  %-14s %12s %12s %14s %10s %18s  %s\n", "frames", "live bytes", "bytes/frame",
                "tables/frame", "fixed", "growth reading", "");
  table << line;
  bool sameFixed = true;
  // With no figures the loop body does not run, so front() is not called on an empty vector.
  for (const MemoryFigure& m : memory) sameFixed = sameFixed && m.fixedBytes == memory.front().fixedBytes;
  for (const MemoryFigure& m : memory) {
    // Zero live bytes means nothing was measured and counts as a miss. The fixed part must be the
    // same for every frame count, so a single deviating figure marks all rows as missed.
    const bool met = m.liveBytes != 0 && sameFixed && m.growthWhileReading == 0;
    std::snprintf(line, sizeof line, "  %-14u %12llu %12.3f %14llu %10lld %18lld  %s\n", m.frames,
                  static_cast<unsigned long long>(m.liveBytes), m.perFrameBytes,
                  static_cast<unsigned long long>(m.tableBytesPerFrame), static_cast<long long>(m.fixedBytes),
                  static_cast<long long>(m.growthWhileReading), met ? "met" : "MISSED");
    table << line;
  }
  std::fputs(table.str().c_str(), stdout);

  // The same as JSON.
  std::ofstream json(out);
  json << "{\n  \"date\": " << JsonString(date) << ",\n  \"cores\": " << cores
       << ",\n  \"repetitions\": " << repetitions << ",\n  \"rows\": [\n";
  for (size_t i = 0; i < rows.size(); ++i) {
    const Row& r = rows[i];
    json << "    {\"group\": " << JsonString(r.group) << ", \"label\": " << JsonString(r.label)
         << ", \"kind\": " << JsonString(r.growth ? "growth" : "time")
         << ", \"module\": " << JsonNumber(r.module) << ", \"baseline\": " << JsonNumber(r.baseline)
         << ", \"ratio\": " << JsonNumber(r.ratio) << ", \"ns_per_frame\": " << JsonNumber(r.perFrame)
         << ", \"goal\": " << JsonString(r.goal) << ", \"verdict\": " << JsonString(r.verdict) << "}"
         << (i + 1 < rows.size() ? "," : "") << "\n";
  }
  json << "  ],\n  \"memory\": [\n";
  for (size_t i = 0; i < memory.size(); ++i) {
    const MemoryFigure& m = memory[i];
    // The number of packets read appears only here, not in the printed table.
    json << "    {\"frames\": " << m.frames << ", \"live_bytes\": " << m.liveBytes
         << ", \"bytes_per_frame\": " << JsonNumber(m.perFrameBytes)
         << ", \"table_bytes_per_frame\": " << m.tableBytesPerFrame << ", \"fixed_bytes\": " << m.fixedBytes
         << ", \"growth_while_reading\": " << m.growthWhileReading << ", \"packets_read\": " << m.packetsRead << "}"
         << (i + 1 < memory.size() ? "," : "") << "\n";
  }
  json << "  ]\n}\n";
  // A stream that failed to open, or failed in an earlier write, stays failed and ignores later
  // output, so one test at the end covers those cases. The table is already on stdout by then.
  if (!json) {
    std::fprintf(stderr, "could not write %s\n", out.c_str());
    return 1;
  }
  std::fprintf(stderr, "\nwritten to %s\n", out.c_str());
  benchmark::Shutdown();
  return 0;
}
