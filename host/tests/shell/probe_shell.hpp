#pragma once
// What the in-process GTK shell tests share: the context of a one-window probe program, and a
// factory for a service the test provides itself.

#include <memory>
#include <string>
#include <utility>

#include "platform/shell.hpp"

namespace jorvel::gtk::probe {

using platform::AppContext;
using platform::Application;
using platform::PageSource;
using platform::ServiceFactory;
using platform::WindowDefinition;

// A program with one window, "main" (320 x 480), showing index.html from `pages`.
// `package_name` names its storage, so that the tests' local storage stays apart.
inline AppContext probe_context(std::unique_ptr<PageSource> pages, std::string package_name) {
  AppContext context;
  context.config.app = {"プローブ", "0.1.0", "com.example.probe"};
  WindowDefinition window;
  window.label = "main";
  window.page = "index.html";
  window.title = "プローブ";
  window.width = 320;
  window.height = 480;
  context.config.windows.push_back(window);
  context.package.name = "プローブ";
  context.package.package_name = std::move(package_name);
  context.pages = std::move(pages);
  return context;
}

template <class Service, class Impl>
ServiceFactory<Service> make() {
  return [](Application&, const AppContext&) -> Result<std::unique_ptr<Service>> {
    return std::unique_ptr<Service>(std::make_unique<Impl>());
  };
}

}  // namespace jorvel::gtk::probe
