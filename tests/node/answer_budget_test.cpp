#include <gtest/gtest.h>

#include <vector>

#include "node/grpc/answer_budget.h"

namespace {

// Answers fit while the total stays within the limit; an answer of any size
// goes when nothing is held; what is given back makes room again.
// Answers fit while the total stays within the limit; an answer of any
// size goes when nothing else is held (a stream's own share aside); what
// is given back makes room again.
TEST(AnswerBudget, AdmitsWithinTheLimitAndAnyAnswerAlone) {
  node::rpc::AnswerBudget budget(100);
  enum Op { Take, Give, Force };
  struct Step {
    Op op;
    int64_t weight;
    int64_t own;  // what the taker holds already
    bool admitted;
    int64_t held;
  };
  const std::vector<Step> steps = {
      {Take, 1000, 0, true, 1000},                            // alone: admitted however large
      {Take, 1, 0, false, 1000},                              // now nothing more fits
      {Give, 1000, 0, true, 0},    {Take, 60, 0, true, 60},   //
      {Take, 40, 0, true, 100},                               // exactly the limit
      {Take, 1, 0, false, 100},    {Give, 60, 0, true, 40},   //
      {Take, 61, 0, false, 40},    {Take, 60, 0, true, 100},  //
      {Give, 100, 0, true, 0},     {Take, 10, 0, true, 10},   // a stream's own share
      {Take, 500, 10, true, 510},                             // alone with it: admitted
      {Take, 500, 10, false, 510},                            // not beside another's
      {Force, 500, 0, true, 1010}, {Give, 1010, 0, true, 0},  // forced whatever is held
  };
  for (size_t i = 0; i < steps.size(); ++i) {
    const Step& s = steps[i];
    if (s.op == Take) {
      EXPECT_EQ(budget.take(s.weight, s.own), s.admitted) << "step " << i;
    } else if (s.op == Give) {
      budget.give(s.weight);
    } else {
      budget.force(s.weight);
    }
    EXPECT_EQ(budget.held(), s.held) << "step " << i;
  }
}

}  // namespace
