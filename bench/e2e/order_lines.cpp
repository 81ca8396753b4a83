// Prints the shell input of the order mix: -n place_order lines.
#include <string>

#include "base/output.h"
#include "bench/e2e/flag_values.h"
#include "bench/e2e/order_mix.h"

int main(int argc, char** argv) {
  bench::FlagValues flags(argc, argv, {"n"});
  const int64_t count = flags.number("n", 10000);
  std::string text;
  for (int64_t i = 0; i < count; ++i) text += bench::shellLine(static_cast<uint64_t>(i));
  base::writeOut(text);
  base::exitNow(0);
}
