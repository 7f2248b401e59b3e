#include "report_doc.h"

#include <cmath>
#include <cstdio>

#include "support.h"

namespace kt {
namespace bench {

void Doc::row(const std::vector<std::string>& cells) {
  out << "|";
  for (const std::string& cell : cells) out << " " << cell << " |";
  out << "\n";
}

void Doc::header(const std::vector<std::string>& cells) {
  row(cells);
  out << "|";
  for (std::size_t i = 0; i < cells.size(); ++i) out << " --- |";
  out << "\n";
}

std::string fixed(double value, int decimals) {
  if (std::isnan(value)) return "n/a";
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

std::string whole(double value) {
  if (std::isnan(value)) return "n/a";
  char text[64];
  std::snprintf(text, sizeof text, "%.0f", value);
  return text;
}

std::string spread(const Results& r, const std::string& name, const std::string& low,
                   const std::string& high, int decimals) {
  return fixed(r.counter(name, low), decimals) + " to " + fixed(r.counter(name, high), decimals);
}

std::string kib(double bytes) {
  if (std::isnan(bytes)) return "n/a";
  return fixed(bytes / 1024.0, 0) + " KiB";
}

std::string verdict(bool known, bool met) {
  if (!known) return "not run";
  // A quick run's figures come from a few iterations: no verdict.
  if (options().quick) return met ? "(yes)" : "(no)";
  return met ? "yes" : "**no**";
}

}  // namespace bench
}  // namespace kt
