// A page's response with a sink: the body goes out in parts once it
// reaches the sink's size, so that what the response holds stays under it,
// and an answer that has begun to go out cannot be replaced.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/asp/response.h"

namespace {

using platform::asp::BodySink;
using platform::asp::Response;

// Takes the parts; refuses every part from `fail_at` on.
class TakingSink final : public BodySink {
 public:
  bool SendPart(const Response& response, std::string_view part) override {
    statuses.push_back(response.status());
    if (parts.size() >= fail_at) return false;
    parts.emplace_back(part);
    return true;
  }
  std::string Sent() const {
    std::string all;
    for (const std::string& p : parts) all += p;
    return all;
  }
  std::vector<std::string> parts;
  std::vector<int> statuses;
  size_t fail_at = static_cast<size_t>(-1);
};

// Whatever sizes the page writes in, the body held stays under the sink's
// size, nothing goes out before the body reaches it, and what went out and
// what is held are the page's bytes in order.
TEST(ResponseStreamTest, TheBodyHeldStaysUnderTheStreamingSizeAndGoesOutInOrder) {
  constexpr size_t kSize = 1000;
  const std::vector<size_t> piece_sizes[] = {{1}, {7, 300}, {999}, {1000}, {4000}, {1, 2500, 3, 999, 0, 1001}};
  for (const auto& pieces : piece_sizes) {
    SCOPED_TRACE(testing::PrintToString(pieces));
    TakingSink sink;
    Response response;
    response.StreamAfter(&sink, kSize);
    std::string written;
    char next = 'a';
    for (int round = 0; round < 40; ++round) {
      for (size_t n : pieces) {
        std::string piece;
        for (size_t i = 0; i < n; ++i) piece += next = next == 'z' ? 'a' : static_cast<char>(next + 1);
        response.Write(piece);
        written += piece;
        ASSERT_LT(response.body().size(), kSize);
        EXPECT_EQ(response.streamed(), written.size() >= kSize);
      }
    }
    EXPECT_EQ(sink.Sent() + response.body(), written);
    EXPECT_FALSE(response.cut());
  }
}

// Once part of the body went out the head is fixed: what would replace the
// answer cuts it instead, and nothing more is taken; before that, the page
// may replace its answer as it always could.
TEST(ResponseStreamTest, AnAnswerThatWentPartlyOutIsCutRatherThanReplaced) {
  struct Case {
    const char* what;
    void (*act)(Response&);
    bool cut;
  } cases[] = {
      {"Clear", [](Response& r) { r.Clear(); }, true},
      {"another status", [](Response& r) { r.SetStatus(503); }, true},
      {"the same status", [](Response& r) { r.SetStatus(200); }, false},
      {"a redirect", [](Response& r) { r.Redirect("/elsewhere"); }, true},
      {"End", [](Response& r) { r.End(); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TakingSink sink;
    Response response;
    response.StreamAfter(&sink, 10);
    response.Write("0123456789abc");
    ASSERT_TRUE(response.streamed());
    c.act(response);
    response.Write("after");
    EXPECT_EQ(response.cut(), c.cut);
    EXPECT_EQ(response.ended(), c.cut || std::string(c.what) == "End");
    EXPECT_EQ(sink.Sent(), "0123456789abc");
    EXPECT_EQ(response.body(), c.cut || std::string(c.what) == "End" ? "" : "after");
    EXPECT_FALSE(response.redirect() && c.cut);

    // Before the body reached the sink's size nothing went out: the same
    // steps replace the answer.
    TakingSink unused;
    Response early;
    early.StreamAfter(&unused, 10);
    early.Write("0123");
    c.act(early);
    EXPECT_FALSE(early.cut());
    EXPECT_TRUE(unused.parts.empty());
  }
}

// A sink that cannot send (the client went away) cuts the answer: later
// writes are dropped and nothing is held.
TEST(ResponseStreamTest, ASinkThatFailsCutsTheAnswer) {
  TakingSink sink;
  sink.fail_at = 1;
  Response response;
  response.StreamAfter(&sink, 10);
  response.Write("0123456789");
  EXPECT_FALSE(response.cut());
  response.Write("0123456789");
  EXPECT_TRUE(response.cut());
  EXPECT_TRUE(response.ended());
  response.Write(std::string(100, 'x'));
  EXPECT_EQ(response.body(), "");
  EXPECT_EQ(sink.parts.size(), 1u);
}

}  // namespace
