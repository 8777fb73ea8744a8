#pragma once
// Owning handles for GLib-family objects, so that no bare unref or free is scattered around. The
// common ones live in gobject_ptr.hpp; two definitions of the same deleter in one namespace would
// break the one-definition rule, so this header only adds what the services need beyond them.

#include <memory>

#include <glib.h>

#include "platform/gobject_ptr.hpp"

namespace jorvel::platform {

struct GMainContextUnref {
  void operator()(GMainContext* context) const { g_main_context_unref(context); }
};
using GMainContextPtr = std::unique_ptr<GMainContext, GMainContextUnref>;

}  // namespace jorvel::platform
