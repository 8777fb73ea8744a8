#pragma once
// The command bridge of one web view: the script that gives the page `jorvelHost.invoke(name,
// args)`, and the script-message handler that turns each call into a PageCall on the event-loop
// thread and sends its one answer back, whatever thread gives it.

#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "platform/shell.hpp"

namespace jorvel::platform {

class GtkBridge {
 public:
  using CallSink = std::function<void(PageCall&)>;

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
  std::string window_label_;
  CallSink sink_;
  gulong handler_id_ = 0;
};

// The bridge script (constant data built into the program).
std::string_view bridge_script();

}  // namespace jorvel::platform
