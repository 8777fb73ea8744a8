#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/responder.hpp"

namespace jorvel::platform {
namespace {

// Records every answer a sink receives, and on which thread.
struct Answers {
  std::mutex mutex;
  std::vector<Result<Json>> got;
  std::vector<std::thread::id> threads;

  Responder::Sink sink() {
    return [this](Result<Json> outcome) {
      std::lock_guard lock(mutex);
      got.push_back(std::move(outcome));
      threads.push_back(std::this_thread::get_id());
    };
  }
};

TEST(Responder, AnswersOnlyTheFirstTime) {
  Answers answers;
  {
    Responder responder(answers.sink());
    EXPECT_TRUE(responder.pending());
    responder.resolve(Json{{"a", 1}});
    EXPECT_FALSE(responder.pending());
    responder.reject("late");
    responder.resolve(nullptr);
  }
  ASSERT_EQ(answers.got.size(), 1u);
  ASSERT_TRUE(answers.got[0].ok());
  EXPECT_EQ(compact_text(*answers.got[0]), R"({"a":1})");
}

TEST(Responder, RejectCarriesTheTextUnchanged) {
  Answers answers;
  Responder(answers.sink()).reject("フォルダ \"x\" がありません");
  ASSERT_EQ(answers.got.size(), 1u);
  ASSERT_FALSE(answers.got[0].ok());
  EXPECT_EQ(answers.got[0].error(), "フォルダ \"x\" がありません");
}

TEST(Responder, DroppedUnansweredRejectsSoNoCallHangs) {
  Answers answers;
  { Responder responder(answers.sink()); }
  ASSERT_EQ(answers.got.size(), 1u);
  ASSERT_FALSE(answers.got[0].ok());
  EXPECT_EQ(answers.got[0].error(), Responder::kDroppedText);
}

TEST(Responder, MovingHandsOverTheAnswerWithoutAnswering) {
  Answers first;
  Answers second;
  Responder a(first.sink());
  Responder b(std::move(a));
  EXPECT_FALSE(a.pending());  // NOLINT(bugprone-use-after-move): the moved-from state is defined
  EXPECT_TRUE(first.got.empty());

  // Assigning over a pending responder drops that one's call, which is then rejected.
  Responder c(second.sink());
  c = std::move(b);
  ASSERT_EQ(second.got.size(), 1u);
  EXPECT_EQ(second.got[0].error(), Responder::kDroppedText);
  EXPECT_TRUE(first.got.empty());

  c.resolve(nullptr);
  ASSERT_EQ(first.got.size(), 1u);
  EXPECT_TRUE(first.got[0].ok());
}

TEST(Responder, AnswersFromAnotherThread) {
  Answers answers;
  auto responder = std::make_unique<Responder>(answers.sink());
  std::thread worker([r = std::move(responder)] { r->resolve("/tmp/x"); });
  const auto worker_id = worker.get_id();
  worker.join();
  ASSERT_EQ(answers.got.size(), 1u);
  EXPECT_EQ(answers.threads[0], worker_id);
  EXPECT_EQ(answers.got[0]->get<std::string>(), "/tmp/x");
}

TEST(Responder, ManyCallsAnsweredConcurrentlyEachOnce) {
  constexpr int kCalls = 64;
  Answers answers;
  std::vector<std::thread> threads;
  for (int i = 0; i < kCalls; ++i) {
    threads.emplace_back([r = Responder(answers.sink()), i]() mutable {
      if (i % 3 == 0) {
        r.reject("e");
      } else if (i % 3 == 1) {
        r.resolve(i);
      }  // the rest are dropped and reject on their own
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(answers.got.size(), static_cast<std::size_t>(kCalls));
}

TEST(Responder, TextGoesToTheTextSinkAsItIsOrDecodedToTheOrdinarySink) {
  const auto text = std::make_shared<const std::string>(R"([{"b":"日本語","a":[1,-2,null]}])");
  {
    // A sink that takes values only (the stdio dispatcher, tests) gets the value the text holds,
    // keys in their order.
    Answers answers;
    Responder responder(answers.sink());
    responder.resolve_text(text);
    ASSERT_EQ(answers.got.size(), 1u);
    ASSERT_TRUE(answers.got[0]);
    EXPECT_EQ(compact_text(*answers.got[0]), *text);
    EXPECT_FALSE(responder.pending());
  }
  {
    // A text sink gets the very text, moved along with the responder, and answers only once.
    Answers answers;
    std::vector<std::shared_ptr<const std::string>> texts;
    Responder first(answers.sink(), [&texts](auto got) { texts.push_back(std::move(got)); });
    Responder responder = std::move(first);
    responder.resolve_text(text);
    responder.resolve(Json(1));
    responder.resolve_text(text);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0], text);
    EXPECT_TRUE(answers.got.empty());
  }
  {
    // An ordinary answer leaves the text sink unused.
    Answers answers;
    int texts = 0;
    Responder responder(answers.sink(), [&texts](auto) { ++texts; });
    responder.reject("no");
    responder.resolve_text(text);
    EXPECT_EQ(texts, 0);
    ASSERT_EQ(answers.got.size(), 1u);
    EXPECT_EQ(answers.got[0].error(), "no");
  }
}

}  // namespace
}  // namespace jorvel::platform
