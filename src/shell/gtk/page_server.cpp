// Serves the embedded pages under selvane-app://localhost/.
#include <string>

#include "shell/gtk/gtk_shell_impl.h"
#include "shell/page_assets.h"
#include "shell/page_origin.h"

namespace selvane::shell::gtk {
namespace {

// Answers one request for the page scheme. A URI that is not ours, or a path without an asset,
// finishes with a not-found error; the rest get a 200 response. Each path finishes the request
// exactly once, since a request left unfinished keeps the page waiting.
void serve_page(WebKitURISchemeRequest* request, gpointer data) {
  auto* impl = static_cast<GtkShell::Impl*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  GError* error = nullptr;
  if (!uri || !is_own_page_uri(uri) || !path) {
    error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not a page of this program: %s",
                        uri ? uri : "");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  auto body = read_page_asset(impl->context.assets, path);
  if (!body) {
    error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, body.error().c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  gsize size = body->size();
  // The stream can be read after this function has returned and body is gone, so it gets a heap
  // copy that the GBytes releases with g_free. An empty asset copies to a null pointer with size
  // 0, which still makes a valid, empty GBytes.
  GBytes* bytes = g_bytes_new_take(g_memdup2(body->data(), size), size);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response, std::string(content_type_for(path)).c_str());
  // Module scripts are fetched in CORS mode even from their own origin.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // Names the pages' own origin, scheme and host, instead of a wildcard.
  std::string origin = std::string(kPageScheme) + "://" + std::string(kPageHost);
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", origin.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

}  // namespace

// The handler gets this Impl as a bare pointer with no destroy notify, so the Impl must outlive
// the requests that the web context makes.
void GtkShell::Impl::register_page_scheme() {
  std::string scheme(kPageScheme);
  webkit_web_context_register_uri_scheme(web_context, scheme.c_str(), serve_page, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  // Secure: a secure context (storage, modules). Local: pages on the network
  // cannot load or frame ours. CORS-enabled: module scripts are fetched in
  // CORS mode.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_local(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace selvane::shell::gtk
