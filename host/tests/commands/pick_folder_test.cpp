/*
 * Tests the pick_folder command through dispatch_command, against a fake folder picker and a real
 * worker pool. The pick helper sends one call and waits on an AnswerSlot for the page's answer,
 * which describe renders as "ok:..." or "err:...". The fake picker either answers at once with a
 * preset Answer or, after hold(), keeps each opened picker until the test answers it by index.
 * Holding lets the tests check that the picker runs off the dispatching thread, that two calls
 * stay apart, and what the page gets when the app ends with a picker still open.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "answer_sink.hpp"
#include "fakes/fake_app_handle.hpp"
#include "commands/dispatch_command.hpp"

namespace jorvel::commands {

using platform::FakeFolderPicker;
namespace {

using namespace std::chrono_literals;
using platform::FakeFolderPicker;
using testing::AnswerSlot;
using testing::describe;
using Answer = FakeFolderPicker::Answer;

// Dispatches pick_folder and returns the answer, or "(no answer)".
std::string pick(platform::FakeAppHandle& app, Json args = Json::object()) {
  // The slot keeps the receiving end and its responder is moved into the call, so the answer
  // reaches the slot whichever thread sends it.
  AnswerSlot slot;
  CommandCall call{"pick_folder", std::move(args), slot.responder()};
  // The call must be accepted here; the answer itself comes later, through the responder, possibly
  // from a worker thread.
  EXPECT_TRUE(dispatch_command(app, call));
  auto outcome = slot.wait();
  return outcome ? describe(*outcome) : "(no answer)";
}

// One row of the parameterized suite: what names the generated test, answer is what the fake
// picker gives back, and expected is the describe() text the page must get.
struct PickCase {
  const char* what;
  Answer answer;
  const char* expected;
};

class PickFolderOutcome : public ::testing::TestWithParam<PickCase> {};

// The answer is preset, so no hold is needed; the worker gets it as soon as it opens the picker.
TEST_P(PickFolderOutcome, AnswersThePage) {
  platform::FakeAppHandle app;
  app.fake_picker().answer_with(GetParam().answer);
  EXPECT_EQ(pick(app), GetParam().expected);
  // opened() counts pick_folder calls on the fake, so 1 shows that one call opened exactly one
  // picker, whatever the outcome.
  EXPECT_EQ(app.fake_picker().opened(), 1u);
}

// The name lambda turns each case's what into the test name, as in
// Outcomes/PickFolderOutcome.AnswersThePage/cancelled. A dropped answer destroys the completion
// without calling it, and the page sees that as an error, while a cancel is a success carrying
// null.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, PickFolderOutcome,
    ::testing::Values(
        PickCase{"chosen", Answer::chosen("/home/ユーザー/共有 \"箱\""),
                 R"(ok:"/home/ユーザー/共有 \"箱\"")"},
        PickCase{"cancelled", Answer::cancelled(), "ok:null"},
        PickCase{"dropped", Answer::dropped(), "err:receiving on a closed channel"},
        // Not UTF-8: a lone continuation byte, a truncated 3-byte sequence, a Latin-1 byte.
        PickCase{"invalid_utf8", Answer::chosen("/srv/\x80x/\xE3\x81/caf\xE9"),
                 "ok:\"/srv/\xEF\xBF\xBDx/\xEF\xBF\xBD/caf\xEF\xBF\xBD\""}),
    [](const auto& param_info) { return std::string(param_info.param.what); });

TEST(PickFolder, RunsOnAWorkerAndDoesNotBlockTheDispatcher) {
  platform::FakeAppHandle app;
  // hold() keeps the picker open until answer(0, ...), so the test can look at the state while the
  // command is still in flight.
  app.fake_picker().hold();
  AnswerSlot slot;
  CommandCall call{"pick_folder", Json::object(), slot.responder()};

  EXPECT_TRUE(dispatch_command(app, call));
  // dispatch_command moved the responder out of the call into the spawned task, so the caller's
  // copy is no longer pending.
  EXPECT_FALSE(call.responder.pending());  // the responder went with the task
  ASSERT_TRUE(app.fake_picker().wait_opened(1, 10s));
  EXPECT_FALSE(slot.answered());
  // callers() records the thread that opened each picker; an id different from the test thread
  // shows the pick ran on a pool worker, not inline in dispatch.
  EXPECT_NE(app.fake_picker().callers()[0], std::this_thread::get_id());

  app.fake_picker().answer(0, Answer::chosen("/data"));
  auto outcome = slot.wait();
  ASSERT_TRUE(outcome);
  EXPECT_EQ(describe(*outcome), R"(ok:"/data")");
}

TEST(PickFolder, CallsOneAfterTheOtherAreIndependent) {
  platform::FakeAppHandle app;
  app.fake_picker().hold();
  AnswerSlot first;
  AnswerSlot second;
  CommandCall call1{"pick_folder", Json::object(), first.responder()};
  CommandCall call2{"pick_folder", Json::object(), second.responder()};
  ASSERT_TRUE(dispatch_command(app, call1));
  ASSERT_TRUE(dispatch_command(app, call2));

  // Both pickers are open at once: the second did not wait for the first to close.
  ASSERT_TRUE(app.fake_picker().wait_opened(2, 10s));
  // The two tasks run on two workers, so which call opened which picker is not fixed. Closing one
  // picker answers exactly one call, with that picker's answer; the other call still waits.
  app.fake_picker().answer(1, Answer::chosen("/one"));
  // Polls both slots rather than waiting on one, since either may be the one that picker 1
  // answers; the 10s bound only matters if neither is ever answered.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!first.answered() && !second.answered() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  // Exactly one slot must hold an answer: both would mean one picker answered two calls, neither a
  // lost answer.
  ASSERT_NE(first.answered(), second.answered());
  AnswerSlot& closed = first.answered() ? first : second;
  AnswerSlot& still_open = first.answered() ? second : first;
  EXPECT_EQ(describe(*closed.wait()), R"(ok:"/one")");

  app.fake_picker().answer(0, Answer::cancelled());
  auto other = still_open.wait();
  ASSERT_TRUE(other);
  EXPECT_EQ(describe(*other), "ok:null");
  // answers() counts deliveries, so 1 for each shows that no call was answered twice.
  EXPECT_EQ(first.answers(), 1);
  EXPECT_EQ(second.answers(), 1);
}

TEST(PickFolder, IgnoresItsArguments) {
  platform::FakeAppHandle app;
  app.fake_picker().answer_with(Answer::chosen("/x"));
  // Objects with unrelated keys, null and an array all get the preset answer; dump() names the
  // arguments of a failing case.
  for (const Json& args : {Json::object(), Json{{"root", 5}, {"title", nullptr}}, Json(nullptr),
                           Json::array({1, 2})}) {
    EXPECT_EQ(pick(app, args), R"(ok:"/x")") << args.dump();
  }
}

TEST(PickFolder, PickerStillOpenWhenTheAppEndsAnswersWithTheClosedChannel) {
  AnswerSlot slot;
  {
    platform::FakeAppHandle app;
    app.fake_picker().hold();
    CommandCall call{"pick_folder", Json::object(), slot.responder()};
    ASSERT_TRUE(dispatch_command(app, call));
    ASSERT_TRUE(app.fake_picker().wait_opened(1, 10s));
  }
  // The app was destroyed inside the block, picker before pool, so the held completion was dropped
  // and the worker answered the closed-channel error before the pool joined; the answer is already
  // in the slot, hence the zero wait.
  auto outcome = slot.wait(0ms);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(describe(*outcome), "err:receiving on a closed channel");
}

}  // namespace
}  // namespace jorvel::commands
