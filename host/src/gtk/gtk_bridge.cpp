/*
 * Implements the command bridge for one WebKitGTK view. attach registers a reply-capable
 * script-message channel, connects its signal to receive, and adds the bridge script and then the
 * extra scripts at document start. receive turns each JSON message into a PageCall whose Responder
 * wraps a shared PendingReply; whatever thread answers, the answer is posted to the default main
 * context, where send or send_text writes the reply. Calls that carry an unsigned "have" are
 * numbered through the bridge's ReplyMemory, which sends back only a number when the text equals
 * the reply the page already holds.
 */
#include "gtk/gtk_bridge.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "gtk/glib_ptr.hpp"

namespace jorvel::gtk {

namespace embedded {
std::span<const std::uint8_t> bridge_js() noexcept;
}

// Views the embedded bytes as characters without copying. The view is not NUL-terminated, which is
// why add_script copies it before calling c_str.
std::string_view bridge_script() {
  const auto bytes = embedded::bridge_js();
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

namespace {

// Used for registration, unregistration and the detail of the signal name connected in attach
// ("script-message-with-reply-received::jorvel"); that literal has to change with it.
constexpr const char* kChannel = "jorvel";

// True when this thread owns the default main context, that is, runs the event loop that WebKit
// objects must be touched from.
bool on_main_thread() { return g_main_context_is_owner(g_main_context_default()) != FALSE; }

// The pending reply of one call. WebKit objects are touched only on the event-loop thread, so the
// last reference is given up there even when the answer came from a worker.
class PendingReply {
 public:
  // Takes references of its own on the reply and the script context, so both outlive the signal
  // emission that handed them over; the destructor gives them back.
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(context))) {}

  // The call is a repeated one: its reply is numbered in `memory` under `call`.
  void number_in(std::shared_ptr<ReplyMemory> memory, std::string call, std::uint64_t have) {
    memory_ = std::move(memory);
    call_ = std::move(call);
    have_ = have;
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() {
    // The pair lives on the heap because, off the main thread, the release runs later from the
    // main loop, after this object is gone. The lambda captures nothing, so it converts to a
    // GSourceFunc.
    auto* parts = new std::pair<WebKitScriptMessageReply*, JSCContext*>(reply_, context_);
    const auto release = [](gpointer data) -> gboolean {
      auto* p = static_cast<std::pair<WebKitScriptMessageReply*, JSCContext*>*>(data);
      webkit_script_message_reply_unref(p->first);
      g_object_unref(p->second);
      delete p;
      return G_SOURCE_REMOVE;
    };
    // On the loop thread the references go at once; elsewhere g_main_context_invoke queues the
    // release on the default context.
    if (on_main_thread()) {
      release(parts);
    } else {
      g_main_context_invoke(nullptr, release, parts);
    }
  }

  // On the event-loop thread only.
  void send(const Result<Json>& outcome) {
    // A failed Result reaches the page as an error message and takes no number.
    if (!outcome) {
      webkit_script_message_reply_return_error_message(reply_, outcome.error().c_str());
      return;
    }
    ReplyMemory::Text text;
    // A serialisation exception becomes an error reply rather than escaping the main-loop callback
    // that called send.
    try {
      text = std::make_shared<const std::string>(compact_text(outcome.value()));
    } catch (const Json::exception& e) {
      webkit_script_message_reply_return_error_message(reply_, e.what());
      return;
    }
    send_text(std::move(text));
  }

  // `text` is compact JSON text. On the event-loop thread only.
  void send_text(ReplyMemory::Text text) {
    // No memory means the call carried no "have": the text goes as a plain JS string.
    if (!memory_) {
      // JSON text escapes U+0000, so the reply has no NUL inside.
      auto value = adopt(jsc_value_new_string(context_, text->c_str()));
      webkit_script_message_reply_return_value(reply_, value.get());
      return;
    }
    // Looks up or creates the call's entry. For example, the page sends have=7 and entry 7 holds
    // identical text, so the answer is {7, same}; with changed text the counter gives, say, 8.
    const auto answer = memory_->answer(call_, have_, std::move(text));
    const auto number = static_cast<double>(answer.number);
    // Only the number goes back; the page reuses the value it decoded for that number.
    if (answer.same) {
      auto value = adopt(jsc_value_new_number(context_, number));
      webkit_script_message_reply_return_value(reply_, value.get());
      return;
    }
    // [number, text]
    GPtrArray* parts = g_ptr_array_new_with_free_func(g_object_unref);
    g_ptr_array_add(parts, jsc_value_new_number(context_, number));
    g_ptr_array_add(parts, jsc_value_new_string(context_, answer.text->c_str()));
    auto value = adopt(jsc_value_new_array_from_garray(context_, parts));
    g_ptr_array_unref(parts);
    webkit_script_message_reply_return_value(reply_, value.get());
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  std::shared_ptr<ReplyMemory> memory_;
  std::string call_;
  std::uint64_t have_ = 0;
};

// One answer on its way to the main loop. A non-null `text` selects send_text; otherwise `outcome`
// is sent.
struct Answer {
  std::shared_ptr<PendingReply> reply;
  Result<Json> outcome;
  ReplyMemory::Text text;  // set instead of `outcome` for a reply given as text
};

// Takes ownership of `answer`; the callback deletes it.
void send_on_main_thread(Answer* answer) {
  // Runs at once when already on the event-loop thread, else is queued to it.
  g_main_context_invoke(
      nullptr,
      [](gpointer data) -> gboolean {
        // Deleting the Answer may drop the last reference to the PendingReply; that destructor
        // then runs on the loop thread and releases at once.
        std::unique_ptr<Answer> a(static_cast<Answer*>(data));
        if (a->text) {
          a->reply->send_text(std::move(a->text));
        } else {
          a->reply->send(a->outcome);
        }
        return G_SOURCE_REMOVE;
      },
      answer);
}

// Both callbacks hold the same PendingReply, so the WebKit reply stays referenced until the answer
// is sent and every copy of the responder is gone.
platform::Responder reply_responder(const std::shared_ptr<PendingReply>& pending) {
  return platform::Responder(
      [pending](Result<Json> outcome) {
        send_on_main_thread(new Answer{pending, std::move(outcome), nullptr});
      },
      [pending](ReplyMemory::Text text) {
        // The outcome given here is not read, because the callback sends the text whenever it is
        // set.
        send_on_main_thread(new Answer{pending, Result<Json>(Json()), std::move(text)});
      });
}

}  // namespace

// A linear search over at most kCalls (32) entries. A new call goes to the front with number 0 and
// no text, and the least recently answered entry beyond 32 is dropped. A known call is spliced to
// the front without copying.
ReplyMemory::Answer ReplyMemory::answer(const std::string& call, std::uint64_t have, Text text) {
  auto found = replies_.begin();
  while (found != replies_.end() && found->call != call) ++found;
  if (found == replies_.end()) {
    replies_.push_front(Reply{call, 0, {}});
    if (replies_.size() > kCalls) replies_.pop_back();
  } else {
    replies_.splice(replies_.begin(), replies_, found);
  }
  Reply& last = replies_.front();
  // The host hands back the very text it answered with before while nothing changed: the same
  // pointer spares comparing megabytes.
  if (have != 0 && last.number == have && last.text &&
      (last.text == text || *last.text == *text)) {
    // Only a nonzero `have` that equals the stored number matches. A fresh entry has number 0 and
    // no text, so it never matches. The number returned is `have` itself.
    return {have, true, last.text.get()};
  }
  // One counter serves every call, so two calls never share a number. The stored text keeps the
  // returned pointer valid until this call's next reply or the entry's eviction.
  last.number = ++last_number_;
  last.text = std::move(text);
  return {last.number, false, last.text.get()};
}

// Takes its own reference on the manager; the destructor drops it.
GtkBridge::GtkBridge(WebKitUserContentManager* manager, std::string window_label, CallSink sink)
    : manager_(WEBKIT_USER_CONTENT_MANAGER(g_object_ref(manager))),
      window_label_(std::move(window_label)),
      sink_(std::move(sink)) {}

// The handler is disconnected first, so no message is delivered with a pointer to this destroyed
// bridge.
GtkBridge::~GtkBridge() {
  if (handler_id_ != 0) g_signal_handler_disconnect(manager_, handler_id_);
  webkit_user_content_manager_unregister_script_message_handler(manager_, kChannel);
  g_object_unref(manager_);
}

Result<std::unique_ptr<GtkBridge>> GtkBridge::attach(
    WebKitUserContentManager* manager, std::string window_label,
    std::span<const std::string_view> extra_scripts, CallSink sink) {
  // The bridge exists before registration, so every early return destroys it through the
  // unique_ptr.
  std::unique_ptr<GtkBridge> bridge(new GtkBridge(manager, std::move(window_label), std::move(sink)));
  // A null world name registers the handler in the page's default script world.
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(manager, kChannel,
                                                                              nullptr)) {
    return Error{"the command bridge's message channel could not be registered"};
  }
  // The raw `bridge.get()` is the user data; the destructor's disconnect keeps it from outliving
  // the bridge.
  bridge->handler_id_ =
      g_signal_connect(manager, "script-message-with-reply-received::jorvel",
                       G_CALLBACK(&GtkBridge::on_message), bridge.get());

  // The copy supplies the NUL terminator that a string_view lacks.
  const auto add_script = [manager](std::string_view source) {
    const std::string text(source);
    // Top frame only, injected at document start, with null allow and block lists: the script runs
    // on every main-frame document before the page's own scripts.
    auto* script = webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
                                          nullptr);
    webkit_user_content_manager_add_script(manager, script);
    // The manager holds its own reference to the script.
    webkit_user_script_unref(script);
  };
  add_script(bridge_script());
  // The extra scripts are added after the bridge script, in the order given.
  for (auto script : extra_scripts) add_script(script);
  return bridge;
}

// Static trampoline to the member function. Returning TRUE stops other handlers; the reply itself
// is answered later through the PendingReply made in receive.
gboolean GtkBridge::on_message(WebKitUserContentManager* /*manager*/, JSCValue* value,
                               WebKitScriptMessageReply* reply, gpointer self) {
  static_cast<GtkBridge*>(self)->receive(value, reply);
  return TRUE;
}

void GtkBridge::receive(JSCValue* value, WebKitScriptMessageReply* reply) {
  // Created before any check, so even a malformed message is rejected through the same reply path.
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
  platform::PageCall call;
  call.responder = reply_responder(pending);
  call.window_label = window_label_;
  // The page address is reported only once set_view has given a view with a URI; otherwise it
  // stays empty.
  if (view_ != nullptr) {
    if (const char* uri = webkit_web_view_get_uri(view_)) call.page_url = uri;
  }
  // Messages are JSON text such as {"cmd":"list","args":{...},"have":7}; any other JS value is
  // rejected.
  if (!jsc_value_is_string(value)) {
    call.responder.reject("malformed bridge message");
    return;
  }
  GCharPtr text(jsc_value_to_string(value));
  // With exceptions off, bad text yields a discarded value instead of throwing.
  auto message = Json::parse(text.get(), nullptr, /*allow_exceptions=*/false);
  if (message.is_discarded() || !message.is_object() || !message.contains("cmd") ||
      !message["cmd"].is_string()) {
    call.responder.reject("malformed bridge message");
    return;
  }
  call.name = message["cmd"].get<std::string>();
  // Missing args become an empty object. The parsed value is moved out, because `message` is not
  // used for them again.
  call.args = message.contains("args") ? std::move(message["args"]) : Json::object();
  // Only an unsigned integer counts; a negative, fractional or absent "have" leaves the call
  // unnumbered. The memory key is the name, a newline and the argument text, e.g. "list\n{...}".
  if (const auto have = message.find("have"); have != message.end() && have->is_number_unsigned()) {
    pending->number_in(replies_, call.name + '\n' + call.args.dump(), have->get<std::uint64_t>());
  }
  // The sink receives the call by reference and answers later through call.responder, from any
  // thread.
  sink_(call);
}

}  // namespace jorvel::gtk
