#pragma once
// The Linux folder picker: GtkFileChooserNative in select-folder mode (the desktop portal's
// chooser where GTK uses one, else GTK's own dialog), opened on the GTK main loop whatever thread
// asks for it.

#include <functional>
#include <memory>

#include <gtk/gtk.h>

#include "platform/folder_picker.hpp"

namespace jorvel::gtk {

class GtkFolderPicker final : public platform::FolderPicker {
 public:
  // Gives the window the picker belongs to at the time it opens, or null. Called on the GTK main
  // thread.
  using ParentProvider = std::function<GtkWindow*()>;

  explicit GtkFolderPicker(ParentProvider parent = {});
  // Closes pickers still open; their completions are dropped uncalled. Call on the GTK main
  // thread.
  ~GtkFolderPicker() override;
  GtkFolderPicker(const GtkFolderPicker&) = delete;
  GtkFolderPicker& operator=(const GtkFolderPicker&) = delete;

  // The completion is called on the GTK main thread.
  void pick_folder(Completion on_done) override;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace jorvel::gtk
