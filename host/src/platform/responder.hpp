#pragma once
// The answering end of one page call. It answers exactly once: with a JSON value (the page's
// promise resolves with it) or with an error text (the promise is rejected with that string).
// It may be moved to and answered from any thread; the sink given by the shell is responsible for
// handing the answer back to the event-loop thread.
//
// A reply already held as JSON text (a repeated listing whose answer has not changed) can be given
// as that text. A shell that sends text to the page gives a second sink that takes it as it is,
// so the reply is neither rebuilt nor written out again; any other sink gets the text decoded.

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "base/json.hpp"
#include "base/result.hpp"

namespace jorvel::platform {

class Responder {
 public:
  using Sink = std::function<void(Result<Json>)>;
  // Takes compact JSON text, exactly as compact_text() writes it.
  using TextSink = std::function<void(std::shared_ptr<const std::string>)>;

  // Text given to a page call whose responder is destroyed unanswered, so that no promise of the
  // page is left pending forever.
  static constexpr const char* kDroppedText = "the command ended without an answer";

  Responder() = default;
  explicit Responder(Sink sink, TextSink text_sink = nullptr)
      : sink_(std::move(sink)), text_sink_(std::move(text_sink)) {}
  Responder(Responder&& other) noexcept
      : sink_(std::exchange(other.sink_, nullptr)),
        text_sink_(std::exchange(other.text_sink_, nullptr)) {}
  Responder& operator=(Responder&& other) noexcept {
    if (this != &other) {
      drop();
      sink_ = std::exchange(other.sink_, nullptr);
      text_sink_ = std::exchange(other.text_sink_, nullptr);
    }
    return *this;
  }
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  ~Responder() { drop(); }

  void resolve(Json value) { answer(Result<Json>(std::move(value))); }
  void reject(std::string error) { answer(Result<Json>(Error{std::move(error)})); }
  void answer(Result<Json> outcome) {
    text_sink_ = nullptr;
    if (auto sink = std::exchange(sink_, nullptr)) sink(std::move(outcome));
  }
  // Resolves with the value whose compact JSON text is `text`.
  void resolve_text(std::shared_ptr<const std::string> text) {
    if (!sink_) return;
    if (auto text_sink = std::exchange(text_sink_, nullptr)) {
      sink_ = nullptr;
      text_sink(std::move(text));
      return;
    }
    auto value = Json::parse(*text, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) {
      reject("malformed reply text");
    } else {
      resolve(std::move(value));
    }
  }
  // True until the responder has answered (or was moved from).
  bool pending() const { return static_cast<bool>(sink_); }

 private:
  void drop() {
    if (sink_) reject(kDroppedText);
  }
  Sink sink_;
  TextSink text_sink_;
};

}  // namespace jorvel::platform
