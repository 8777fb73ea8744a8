#pragma once
// The command bridge of one web view: the script that gives the page `jorvelHost.invoke(name,
// args)`, and the script-message handler that turns each call into a PageCall on the event-loop
// thread and sends its one answer back, whatever thread gives it.
//
// A call that the page repeats at every poll carries "have": the number of the reply to the same
// call that the page holds (0 for none). Its reply is numbered and remembered here; when the new
// reply's text is the very text of reply "have", only that number goes back, and the page hands
// out the value it decoded before. A repeated call thus costs the page nothing while its answer
// does not change. A reply given as text (Responder::resolve_text) goes to that comparison as it
// is, without being decoded and written out again.

#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "platform/shell.hpp"

namespace jorvel::gtk {

// The last numbered reply of each repeated call (the call's name and argument text), for the
// calls most recently answered. Used on the event-loop thread only.
class ReplyMemory {
 public:
  static constexpr std::size_t kCalls = 32;

  struct Answer {
    std::uint64_t number;       // the reply's number: `have` itself when the text is unchanged
    bool same;                  // the text is that of reply `have`: send the number alone
    const std::string* text;    // the reply's text, kept here until the call's next reply
  };
  // Shared: the host may hold the same text to answer the call with again.
  using Text = std::shared_ptr<const std::string>;

  // Numbers `text`, the reply to `call` sent to a page that holds reply `have` (0: none).
  Answer answer(const std::string& call, std::uint64_t have, Text text);

 private:
  struct Reply {
    std::string call;
    std::uint64_t number;
    Text text;
  };
  std::list<Reply> replies_;  // the most recently answered first
  std::uint64_t last_number_ = 0;
};

class GtkBridge {
 public:
  using CallSink = std::function<void(platform::PageCall&)>;

  // Adds the bridge script, then `extra_scripts` in order, as document-start scripts of the main
  // frame, and registers the message channel. `view_for_url` gives the calling page's address.
  static Result<std::unique_ptr<GtkBridge>> attach(WebKitUserContentManager* manager,
                                                   std::string window_label,
                                                   std::span<const std::string_view> extra_scripts,
                                                   CallSink sink);
  ~GtkBridge();
  GtkBridge(const GtkBridge&) = delete;
  GtkBridge& operator=(const GtkBridge&) = delete;

  // The view whose address is reported as the calling page's; set once the view exists.
  void set_view(WebKitWebView* view) { view_ = view; }

 private:
  GtkBridge(WebKitUserContentManager* manager, std::string window_label, CallSink sink);
  static gboolean on_message(WebKitUserContentManager* manager, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer self);
  void receive(JSCValue* value, WebKitScriptMessageReply* reply);

  WebKitUserContentManager* manager_;
  WebKitWebView* view_ = nullptr;
  std::shared_ptr<ReplyMemory> replies_ = std::make_shared<ReplyMemory>();
  std::string window_label_;
  CallSink sink_;
  gulong handler_id_ = 0;
};

// The bridge script (constant data built into the program).
std::string_view bridge_script();

}  // namespace jorvel::gtk
