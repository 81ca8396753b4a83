#include <gtest/gtest.h>

#include <vector>

#include "node/grpc/answer_budget.h"

namespace {

// Answers fit while the total stays within the limit; an answer of any size
// goes when nothing is held; what is given back makes room again.
TEST(AnswerBudget, AdmitsWithinTheLimitAndAnyAnswerAlone) {
  node::rpc::AnswerBudget budget(100);
  struct Step {
    bool take;  // false: give
    int64_t weight;
    bool admitted;
    int64_t held;
  };
  const std::vector<Step> steps = {
      {true, 1000, true, 1000},                                                // alone: admitted however large
      {true, 1, false, 1000},                                                  // now nothing more fits
      {false, 1000, true, 0},   {true, 60, true, 60},  {true, 40, true, 100},  // exactly the limit
      {true, 1, false, 100},    {false, 60, true, 40}, {true, 61, false, 40}, {true, 60, true, 100},
  };
  for (size_t i = 0; i < steps.size(); ++i) {
    const Step& s = steps[i];
    if (s.take) {
      EXPECT_EQ(budget.take(s.weight), s.admitted) << "step " << i;
    } else {
      budget.give(s.weight);
    }
    EXPECT_EQ(budget.held(), s.held) << "step " << i;
  }
}

}  // namespace
