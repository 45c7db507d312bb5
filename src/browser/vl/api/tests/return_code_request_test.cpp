// Requests under return codes: each continuation runs exactly once, whether the library refuses the request,
// the server answers it, or its connection goes away; equal requests that share a code send once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/return_code_request.h"

namespace com::velmora::client::ui {
namespace {

// Records what a continuation was answered with. The text and the properties are dropped, so the
// size of `errors` is how often continuations ran and its values are their errors in order.
struct Answers {
  std::vector<uint32_t> errors;
  ReturnCodeContinuation take() {
    // The continuation holds a plain pointer to this object, so the object must stay in place
    // until the last answer has been delivered.
    return [this](uint32_t error, const std::string&, const PropertyMap&) { errors.push_back(error); };
  }
};

TEST(Return_Code_Request, ARefusedRequestIsAnsweredAtOnceWithTheLibrarysErrorAndLeavesNothingPending) {
  ApiReturnCodeManager codes;
  Answers answers;
  std::string sentCode;
  EXPECT_EQ(sendWithReturnCode(codes, 3, answers.take(),
                               [&](const char* code) {
                                 sentCode = code;
                                 return 1799u;
                               }),
            1799u);
  // Comparing the whole list checks the count too: a second answer would make it {1799, 1799}.
  EXPECT_EQ(answers.errors, std::vector<uint32_t>{1799});
  EXPECT_EQ(sentCode.size(), 5u);
  EXPECT_FALSE(codes.contains(sentCode));
}

TEST(Return_Code_Request, ASentRequestWaitsForItsAnswerAndTheLossOfItsConnectionAnswersItOnce) {
  ApiReturnCodeManager codes;
  Answers answered, lost, other;
  std::string first, second;
  sendWithReturnCode(codes, 3, answered.take(), [&](const char* code) { first = code; return 0u; });
  sendWithReturnCode(codes, 3, lost.take(), [&](const char* code) { second = code; return 0u; });
  sendWithReturnCode(codes, 4, other.take(), [](const char*) { return 0u; });
  EXPECT_NE(first, second);
  EXPECT_TRUE(answered.errors.empty());

  // `first` is answered here and leaves the pending set, so the loss of owner 3 below finds only
  // `second`. The second loss and the late answer then find nothing to run; either would otherwise
  // add another entry to `lost`.
  codes.complete(first, 0, "ok", PropertyMap());
  codes.completeOwner(3, kErrorNotConnected, std::string(), PropertyMap());
  codes.completeOwner(3, kErrorInvalidHandler, std::string(), PropertyMap());
  codes.complete(second, 0, "late", PropertyMap());
  EXPECT_EQ(answered.errors, std::vector<uint32_t>{0});
  EXPECT_EQ(lost.errors, std::vector<uint32_t>{kErrorNotConnected});
  EXPECT_TRUE(other.errors.empty()) << "another connection's request stays";
}

TEST(Return_Code_Request, EqualRequestsShareOneSendAndOneAnswerReachesThemAll) {
  ApiReturnCodeManager codes;
  Answers a, b;
  int sends = 0;
  const auto send = [&](const char*) { ++sends; return 0u; };
  EXPECT_TRUE(joinOrSendWithReturnCode(codes, 5, "list5", a.take(), send));
  // False means the call joined a request already under way; its `send` is not run, so `sends`
  // stays at 1.
  EXPECT_FALSE(joinOrSendWithReturnCode(codes, 5, "list5", b.take(), send));
  EXPECT_EQ(sends, 1);
  codes.complete("list5", 0, "", PropertyMap());
  EXPECT_EQ(a.errors, std::vector<uint32_t>{0});
  EXPECT_EQ(b.errors, std::vector<uint32_t>{0});

  // A refused first send answers a later joiner too: it waited for the same request.
  Answers c;
  // The answer above freed "list5", so this call sends again. It returns true although the send is
  // refused: the result tells who sent, not whether it worked.
  EXPECT_TRUE(joinOrSendWithReturnCode(codes, 5, "list5", c.take(), [](const char*) { return 1794u; }));
  EXPECT_EQ(c.errors, std::vector<uint32_t>{1794});
  EXPECT_FALSE(codes.contains("list5"));
}

}  // namespace
}  // namespace com::velmora::client::ui
