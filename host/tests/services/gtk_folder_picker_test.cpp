// The GTK folder picker under Xvfb, driven with xdotool like a user: the dialog is focused, then
// a path is typed into its location bar, or it is cancelled with Escape.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <gtk/gtk.h>
#include <stdlib.h>
#include <unistd.h>

#include "fakes/fake_notifier.hpp"
#include "commands/dispatch_command.hpp"
#include "gtk/gtk_folder_picker.hpp"
#include "runtime/thread_pool.hpp"
#include "test_support/temp_dir.hpp"

namespace jorvel::gtk {

using platform::AppHandle;
using platform::FakeNotifier;
using platform::FolderPicker;
using platform::Notifier;
using platform::Runtime;
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class PickerApp final : public AppHandle {
 public:
  explicit PickerApp(GtkFolderPicker::ParentProvider parent = {})
      : picker_(std::make_unique<GtkFolderPicker>(std::move(parent))) {}
  ~PickerApp() override { picker_.reset(); }
  Notifier& notifier() override { return notifier_; }
  FolderPicker& folder_picker() override { return *picker_; }
  Runtime& runtime() override { return pool_; }
  // Destroys the picker service, as the shell does when the program ends.
  void end_picker() { picker_.reset(); }

 private:
  runtime::ThreadPool pool_;
  FakeNotifier notifier_;
  std::unique_ptr<GtkFolderPicker> picker_;
};

// Runs shell commands off the main thread, which must keep running GTK's main loop meanwhile.
std::future<int> run_async(std::string script) {
  return std::async(std::launch::async, [script = std::move(script)] {
    return std::system(("bash -c '" + script + "'").c_str());
  });
}

constexpr const char* kParentTitle = "jorvel-test-parent";

// The dialog's X window, focused. The picker has no title, so it is found among this process's
// visible windows as the one that is not the test's parent window.
std::string focus_dialog_script() {
  const std::string pid = std::to_string(::getpid());
  return std::string("id=; for try in $(seq 200); do ") +
         "for w in $(xdotool search --onlyvisible --pid " + pid + " 2>/dev/null); do " +
         "[ \"$(xdotool getwindowname $w)\" != " + kParentTitle + " ] && id=$w; done; " +
         "[ -n \"$id\" ] && break; sleep 0.1; done; " +
         "[ -n \"$id\" ] && xdotool windowfocus --sync $id && sleep 0.3";
}

class GtkFolderPickerTest : public ::testing::Test {
 protected:

  // Dispatches pick_folder and keeps GTK's main loop running until the page's call is answered:
  // once the dialog shows, `on_open` runs on the main thread, then the user acts (`user_script`).
  std::string pick(AppHandle& app, const std::string& user_script,
                   const std::function<void()>& on_open = {}) {
    // Shared with the responder: a late answer after a timeout must land somewhere valid.
    struct Answer {
      std::mutex mutex;
      std::optional<std::string> text;
    };
    auto answer = std::make_shared<Answer>();
    commands::CommandCall call{"pick_folder", Json::object(), platform::Responder([answer](Result<Json> outcome) {
                       std::lock_guard lock(answer->mutex);
                       answer->text = outcome ? compact_text(*outcome) : "err:" + outcome.error();
                     })};
    EXPECT_TRUE(commands::dispatch_command(app, call));

    std::future<int> opened = run_async(focus_dialog_script());
    std::future<int> user;
    const auto deadline = std::chrono::steady_clock::now() + 40s;
    for (;;) {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      if (opened.valid() && opened.wait_for(0ms) == std::future_status::ready) {
        EXPECT_EQ(opened.get(), 0) << "the dialog did not show";
        if (on_open) on_open();
        user = run_async(user_script);
      }
      {
        std::lock_guard lock(answer->mutex);
        if (answer->text) break;
      }
      if (std::chrono::steady_clock::now() > deadline) break;
      std::this_thread::sleep_for(5ms);
    }
    if (opened.valid()) opened.wait();
    if (user.valid()) {
      EXPECT_EQ(user.get(), 0) << "xdotool failed";
    }
    std::lock_guard lock(answer->mutex);
    return answer->text.value_or("(no answer)");
  }

  test_support::TempDir dir_{"picker"};
};

std::string type_path(const std::string& path) {
  return "xdotool key ctrl+l && sleep 0.2 && xdotool type --delay 30 \"" + path +
         "\" && sleep 0.5 && xdotool key Return";
}

TEST_F(GtkFolderPickerTest, ChoosingAFolderAnswersItsPath) {
  const fs::path chosen = dir_ / "shared folder";
  fs::create_directory(chosen);
  PickerApp app;
  EXPECT_EQ(pick(app, type_path(chosen.string() + "/")), compact_text(Json(chosen.string())));
}

TEST_F(GtkFolderPickerTest, CancellingAnswersNull) {
  PickerApp app;
  EXPECT_EQ(pick(app, "xdotool key Escape"), "null");
}

// Typing a relative name works only when the chooser shows the home folder, not "Recent".
TEST_F(GtkFolderPickerTest, ItStartsInTheHomeFolder) {
  const fs::path home_child = fs::path(g_get_home_dir()) / "jorvel-picker-home-test";
  fs::create_directories(home_child);
  PickerApp app;
  const std::string answer = pick(app, type_path("jorvel-picker-home-test/"));
  fs::remove(home_child);
  EXPECT_EQ(answer, compact_text(Json(home_child.string())));
}

TEST_F(GtkFolderPickerTest, PickerEndedWhileOpenAnswersWithTheClosedChannel) {
  PickerApp app;
  EXPECT_EQ(pick(app, "true", [&] { app.end_picker(); }), "err:receiving on a closed channel");
}

TEST_F(GtkFolderPickerTest, DialogBelongsToTheParentWindow) {
  GtkWidget* parent = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(parent), kParentTitle);
  gtk_widget_show(parent);
  PickerApp app([parent] { return GTK_WINDOW(parent); });
  bool transient = false;
  EXPECT_EQ(pick(app, "xdotool key Escape",
                 [&] {
                   GList* toplevels = gtk_window_list_toplevels();
                   for (GList* item = toplevels; item != nullptr; item = item->next) {
                     auto* window = GTK_WINDOW(item->data);
                     if (gtk_widget_get_visible(GTK_WIDGET(window)) &&
                         gtk_window_get_transient_for(window) == GTK_WINDOW(parent)) {
                       transient = true;
                     }
                   }
                   g_list_free(toplevels);
                 }),
            "null");
  EXPECT_TRUE(transient);
  gtk_widget_destroy(parent);
}

}  // namespace
}  // namespace jorvel::gtk

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Keep GTK's settings and recent files out of the user's own files.
  const jorvel::test_support::TempDir home("picker-home");
  const std::string scratch = home.str();
  ::setenv("GSETTINGS_BACKEND", "memory", 1);
  ::setenv("NO_AT_BRIDGE", "1", 1);
  ::setenv("HOME", scratch.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (scratch + "/data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (scratch + "/config").c_str(), 1);
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "no display: run under xvfb-run\n");
    return 1;
  }
  return RUN_ALL_TESTS();
}
