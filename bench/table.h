#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace bench {

// How a figure is shown: divided by `size`, with `name` behind it.
struct Unit {
  double size;
  const char* name;
};

// A bound on the ratio to the reference or, in a row without one, on our figure.
struct Target {
  enum Kind { kAtLeast, kAtMost, kUnder } kind;
  double bound;
};

struct Row {
  std::string measure;
  Unit unit;
  double ours;
  std::optional<double> reference = {};
  std::optional<Target> target = {};
};

// Prints a Markdown table to standard output, each row as it comes, and the notes below it.
class Table {
 public:
  Table();

  void Add(const Row& row);
  void Note(std::string text) { notes_.push_back(std::move(text)); }
  // Whether every target holds.
  bool Finish() const;

 private:
  std::vector<std::string> notes_;
  int missed_ = 0;
};

}  // namespace bench
