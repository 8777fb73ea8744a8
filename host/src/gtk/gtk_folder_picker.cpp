#include "gtk/gtk_folder_picker.hpp"

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gtk/glib_ptr.hpp"

namespace jorvel::gtk {

struct GtkFolderPicker::Shared {
  struct Request {
    Completion on_done;
    GObjectPtr<GtkFileChooserNative> chooser;  // null until it opens on the main loop
  };

  ParentProvider parent;
  std::mutex mutex;
  std::map<std::uint64_t, Request> requests;  // asked for and not yet answered
  std::uint64_t next_id = 0;
  bool closed = false;

  // Removes the request; its completion comes back for the caller to call outside the lock.
  std::optional<Request> take(std::uint64_t id) {
    std::lock_guard lock(mutex);
    auto it = requests.find(id);
    if (it == requests.end()) return std::nullopt;
    Request request = std::move(it->second);
    requests.erase(it);
    return request;
  }
};

namespace {

// What a main-loop callback needs to find its request again. The request may be gone by then
// (the picker was destroyed), which the lookup tells.
struct RequestRef {
  std::shared_ptr<GtkFolderPicker::Shared> shared;
  std::uint64_t id;
};

void delete_ref(gpointer data) { delete static_cast<RequestRef*>(data); }

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  const auto* ref = static_cast<RequestRef*>(data);
  auto request = ref->shared->take(ref->id);
  if (!request) return;
  std::optional<std::string> path;
  if (response == GTK_RESPONSE_ACCEPT) {
    // The file name in the file system's own encoding: raw bytes, as the interface promises.
    GCharPtr file_name(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)));
    if (file_name) path.emplace(file_name.get());
  }
  // The signal emission holds its own reference on the chooser, so dropping ours here is safe.
  request->chooser.reset();
  request->on_done(std::move(path));
}

gboolean open_on_main_loop(gpointer data) {
  const auto* ref = static_cast<RequestRef*>(data);
  auto& shared = *ref->shared;
  GtkWindow* parent = shared.parent ? shared.parent() : nullptr;
  GObjectPtr<GtkFileChooserNative> chooser(gtk_file_chooser_native_new(
      nullptr, parent, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr));
  {
    std::lock_guard lock(shared.mutex);
    auto it = shared.requests.find(ref->id);
    if (it == shared.requests.end()) return G_SOURCE_REMOVE;  // the picker was destroyed meanwhile
    it->second.chooser.reset(GTK_FILE_CHOOSER_NATIVE(g_object_ref(chooser.get())));
  }
  // Without a start folder GTK's chooser opens on "Recent", where Select stays disabled.
  gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser.get()), g_get_home_dir());
  g_signal_connect_data(chooser.get(), "response", G_CALLBACK(on_response),
                        new RequestRef{ref->shared, ref->id},
                        [](gpointer d, GClosure*) { delete_ref(d); }, GConnectFlags{});
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser.get()));
  return G_SOURCE_REMOVE;
}

}  // namespace

GtkFolderPicker::GtkFolderPicker(ParentProvider parent) : shared_(std::make_shared<Shared>()) {
  shared_->parent = std::move(parent);
}

GtkFolderPicker::~GtkFolderPicker() {
  std::map<std::uint64_t, Shared::Request> requests;
  {
    std::lock_guard lock(shared_->mutex);
    shared_->closed = true;
    requests = std::move(shared_->requests);
    shared_->requests.clear();
  }
  for (auto& [id, request] : requests) {
    if (request.chooser) gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(request.chooser.get()));
  }
  // Destroying `requests` drops the completions uncalled: their callers learn that no answer
  // will come.
}

void GtkFolderPicker::pick_folder(Completion on_done) {
  std::uint64_t id = 0;
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->closed) return;  // dropping on_done tells the caller
    id = shared_->next_id++;
    shared_->requests.emplace(id, Shared::Request{std::move(on_done), nullptr});
  }
  // GTK may be used only on its main thread.
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, open_on_main_loop,
                             new RequestRef{shared_, id}, delete_ref);
}

}  // namespace jorvel::gtk
