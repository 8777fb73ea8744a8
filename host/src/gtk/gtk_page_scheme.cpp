#include "gtk/gtk_page_scheme.hpp"

#include <gio/gio.h>

#include "gtk/glib_ptr.hpp"

namespace jorvel::gtk {

std::string page_url(std::string_view page) {
  return std::string(kPageScheme) + "://" + std::string(kPageHost) + "/" + std::string(page);
}

// A plain prefix comparison. substr clamps its length, so a shorter address compares unequal.
bool is_page_url(std::string_view url) {
  const std::string prefix = std::string(kPageScheme) + "://" + std::string(kPageHost) + "/";
  return url.substr(0, prefix.size()) == prefix;
}

namespace {

void finish_error(WebKitURISchemeRequest* request, GIOErrorEnum code, const std::string& text) {
  GErrorPtr error(g_error_new_literal(G_IO_ERROR, code, text.c_str()));
  webkit_uri_scheme_request_finish_error(request, error.get());
}

void serve(WebKitURISchemeRequest* request, gpointer user_data) {
  const auto& pages = *static_cast<const platform::PageSource*>(user_data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  GErrorPtr parse_error;
  GError* raw_error = nullptr;
  GUriPtr parsed(g_uri_parse(uri, G_URI_FLAGS_NONE, &raw_error));
  parse_error.reset(raw_error);
  // Refuses unparsable addresses, another host, user information or an explicit port;
  // g_uri_get_port gives -1 when none is given.
  if (!parsed || g_uri_get_host(parsed.get()) == nullptr ||
      std::string_view(g_uri_get_host(parsed.get())) != kPageHost ||
      g_uri_get_userinfo(parsed.get()) != nullptr || g_uri_get_port(parsed.get()) != -1) {
    finish_error(request, G_IO_ERROR_NOT_FOUND, std::string("no such page: ") + uri);
    return;
  }
  // The path keeps its leading slash, e.g. "/index.html".
  auto page = pages.load(g_uri_get_path(parsed.get()));
  // A load error answers FAILED; a successful load without a page answers NOT_FOUND.
  if (!page) {
    finish_error(request, G_IO_ERROR_FAILED, page.error());
    return;
  }
  if (!page.value()) {
    finish_error(request, G_IO_ERROR_NOT_FOUND, std::string("no such page: ") + uri);
    return;
  }
  // The bytes move into a heap string that the GBytes owns and deletes when the stream and the
  // response let go, so the page is never copied.
  auto* held = new std::string(std::move(page.value()->bytes));
  GBytesPtr bytes(g_bytes_new_with_free_func(
      held->data(), held->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, held));
  const auto size = static_cast<gint64>(g_bytes_get_size(bytes.get()));
  auto stream = adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
  auto response = adopt(webkit_uri_scheme_response_new(stream.get(), size));
  webkit_uri_scheme_response_set_content_type(response.get(), page.value()->mime_type.c_str());
  webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

void register_page_scheme(WebKitWebContext* context, const platform::PageSource& pages) {
  const std::string scheme(kPageScheme);
  // No destroy notify, because the scheme does not own `pages`.
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve,
                                         const_cast<platform::PageSource*>(&pages), nullptr);
  auto* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
}

}  // namespace jorvel::gtk
