/*
 * Prints benchmark results as a Markdown table and counts the rows that miss their target. The
 * constructor prints the heading, and Add judges a row and prints it at once. Finish prints the
 * notes and the verdict from that count, so it belongs after the last row.
 */
#include "table.h"

#include <cstdio>

namespace bench {
namespace {

constexpr Unit kTimes{1, "x"};

void PrintLine(const std::string& measure, const std::string& ours, const std::string& reference,
               const std::string& ratio, const std::string& target, const std::string& holds) {
  std::printf("| %-50s | %11s | %11s | %7s | %-12s | %-5s |\n", measure.c_str(), ours.c_str(),
              reference.c_str(), ratio.c_str(), target.c_str(), holds.c_str());
  std::fflush(stdout);
}

std::string Show(double value, Unit unit) {
  value /= unit.size;
  char text[32];
  // The comparison with 100 yields 1 or 0 decimals, for about three digits in all: 9.876 gives
  // 9.88, 98.76 gives 98.8 and 987.6 gives 988.
  std::snprintf(text, sizeof text, "%.*f %s", value < 10 ? 2 : value < 100, value, unit.name);
  return text;
}

std::string Show(Target target, Unit unit) {
  // In the order of Target::Kind, which is the index.
  constexpr const char* kSigns[] = {">=", "<=", "<"};
  char text[32];
  std::snprintf(text, sizeof text, "%s %g %s", kSigns[target.kind], target.bound / unit.size,
                unit.name);
  return text;
}

bool Holds(Target target, double value) {
  // Equality is settled first, so that below both upper bounds can share one comparison: 1.0
  // against a bound of 1.0 meets kAtMost but not kUnder.
  if (value == target.bound) return target.kind != Target::kUnder;
  return (value > target.bound) == (target.kind == Target::kAtLeast);
}

}  // namespace

Table::Table() {
  PrintLine("measure", "ours", "reference", "ratio", "target", "holds");
  PrintLine("---", "---:", "---:", "---:", "---", "---");
}

void Table::Add(const Row& row) {
  // Without a reference this is our figure itself, in the unscaled unit that the bound uses too.
  const double judged = row.ours / row.reference.value_or(1);
  const bool holds = !row.target || Holds(*row.target, judged);
  missed_ += !holds;
  const char* const verdict = holds ? "yes" : "NO";
  PrintLine(row.measure, Show(row.ours, row.unit),
            row.reference ? Show(*row.reference, row.unit) : "",
            row.reference ? Show(judged, kTimes) : "",
            row.target ? Show(*row.target, row.reference ? kTimes : row.unit) : "",
            row.target ? verdict : "");
}

bool Table::Finish() const {
  std::puts("");
  for (const std::string& note : notes_) std::printf("- %s\n", note.c_str());
  if (missed_ == 0) {
    std::puts("\nEvery target holds.");
  } else {
    std::printf("\nTargets missed: %d.\n", missed_);
  }
  return missed_ == 0;
}

}  // namespace bench
