// The start-up benchmark's reference: the least a WebKitGTK program does to show the client's start page.
// An undecorated window, the "vlui" scheme served from the web UI's folder, the same URL, and the page's
// setTitle(document.title) setting the window's title. With --floor it loads an empty page and sets the
// title itself when the load finishes: what every WebKit program pays before its page does anything.
//   bare_webkit <web UI folder> <url> [--floor]
// SIGTERM and SIGINT end it.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>
#include <string>

namespace {

// Set once from argv[1] before the main loop runs; serve puts it in front of each request path, so
// it works without a trailing slash.
std::string g_root;
GtkWidget* g_window = nullptr;

// The length test comes first because path.size() - n would wrap round for a path shorter than the
// suffix. The order of the suffixes doesn't matter: "data.json" doesn't end in ".js".
const char* mime_of(const std::string& path) {
  auto ends = [&](const char* suffix) {
    size_t n = std::strlen(suffix);
    return path.size() >= n && path.compare(path.size() - n, n, suffix) == 0;
  };
  if (ends(".html")) return "text/html";
  if (ends(".js")) return "text/javascript";
  if (ends(".css")) return "text/css";
  if (ends(".svg")) return "image/svg+xml";
  if (ends(".json")) return "application/json";
  return "application/octet-stream";
}

// Maps the request path onto g_root and answers with the whole file, or with an error. With the
// root "/srv/ui", "/app.js" becomes "/srv/ui/app.js", while an empty path or "/" becomes
// "/srv/ui/index.html". The MIME type is taken from the resulting file name, so "/" is still
// served as text/html.
void serve(WebKitURISchemeRequest* request, gpointer) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  // A path containing ".." anywhere, even inside a file name, gets the start page instead of an
  // error.
  if (path.find("..") != std::string::npos) path = "/";
  std::string file = g_root + (path.empty() || path == "/" ? "/index.html" : path);
  gchar* contents = nullptr;
  gsize length = 0;
  if (!g_file_get_contents(file.c_str(), &contents, &length, nullptr)) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The stream takes over the buffer and releases it with g_free, so contents must not be freed
  // here. The unref below drops only this function's reference; the request keeps its own while
  // WebKit reads.
  GInputStream* stream = g_memory_input_stream_new_from_data(contents, static_cast<gssize>(length), g_free);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(length), mime_of(file));
  g_object_unref(stream);
}

void on_title(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  G_GNUC_END_IGNORE_DEPRECATIONS
  gchar* title = jsc_value_to_string(value);
  // GTK copies the title, so the string from jsc_value_to_string can be freed straight afterwards.
  gtk_window_set_title(GTK_WINDOW(g_window), title);
  g_free(title);
}

void on_load(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  // load-changed fires at several stages of one load; only the last one sets the title.
  if (event == WEBKIT_LOAD_FINISHED) gtk_window_set_title(GTK_WINDOW(g_window), "Velmora");
}

// GLib calls this from the main loop, not inside the signal handler itself, so calling into GTK is
// allowed.
gboolean on_signal(gpointer) {
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  bool floor = argc > 3 && std::strcmp(argv[3], "--floor") == 0;
  g_root = argv[1];
  gtk_init(&argc, &argv);
  g_unix_signal_add(SIGTERM, on_signal, nullptr);
  g_unix_signal_add(SIGINT, on_signal, nullptr);

  WebKitWebContext* context = webkit_web_context_get_default();
  // The view below is created without naming a context and so uses the default one, which is why
  // the scheme is registered there, before anything loads.
  webkit_web_context_register_uri_scheme(context, "vlui", serve, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "vlui");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "vlui");

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // Injected at document start so that window.setTitle exists before the page's own scripts call
  // it. The handler name "title" must be the same here, in the registration and in the signal
  // detail.
  WebKitUserScript* script = webkit_user_script_new(
      "window.setTitle = t => window.webkit.messageHandlers.title.postMessage(String(t));",
      WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler(content, "title");
  g_signal_connect(content, "script-message-received::title", G_CALLBACK(on_title), nullptr);
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);

  g_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_decorated(GTK_WINDOW(g_window), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(g_window), 1280, 768);
  gtk_window_set_position(GTK_WINDOW(g_window), GTK_WIN_POS_CENTER);
  gtk_container_add(GTK_CONTAINER(g_window), view);
  // Connected before the load starts, so the finished event can't be missed.
  if (floor) g_signal_connect(view, "load-changed", G_CALLBACK(on_load), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), floor ? "about:blank" : argv[2]);
  gtk_widget_show_all(g_window);
  gtk_main();
  gtk_widget_destroy(g_window);
  return 0;
}
