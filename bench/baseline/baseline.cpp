// The floor any WebKitGTK shell stands on: one GtkWindow, one WebKitWebView, the engine's
// defaults, and a raw script-message-with-reply echo. The bench pages talk to it through
// window.webkit.messageHandlers and report their paint to the bench server exactly as they do in
// the shell, so the two differ only by what the shell adds.
//
//   tarn-bench-baseline [--sandbox] URL [WIDTH HEIGHT]
//
// --sandbox turns on the engine's web-process sandbox, as the shell does: the fair floor for a
// sandboxed shell. Without it the window runs with the engine's default, no sandbox.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Answers with the message itself: the cheapest round trip the engine allows.
gboolean on_echo(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                 gpointer) {
  webkit_script_message_reply_return_value(reply, value);
  return TRUE;
}

// A page event the way any shell delivers one: a script evaluated in the page.
gboolean on_emit(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                 gpointer view) {
  gchar* json = jsc_value_to_json(value, 0);
  const std::string script = std::string("window.benchDispatch(") + (json ? json : "null") + ")";
  g_free(json);
  webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view), script.c_str(),
                                      static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
  webkit_script_message_reply_return_value(reply, value);
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  const char* program = argv[0];
  const bool sandboxed = argc > 1 && std::strcmp(argv[1], "--sandbox") == 0;
  if (sandboxed) {
    --argc;
    ++argv;
  }
  if (argc < 2) {
    g_printerr("usage: %s [--sandbox] URL [WIDTH HEIGHT]\n", program);
    return 2;
  }
  // Before any view: the engine refuses it once a web process runs.
  webkit_web_context_set_sandbox_enabled(webkit_web_context_get_default(), sandboxed);
  const int width = argc > 3 ? std::atoi(argv[2]) : 1280;
  const int height = argc > 3 ? std::atoi(argv[3]) : 820;

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "echo", nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "emit", nullptr);
  GtkWidget* view =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
  g_signal_connect(content, "script-message-with-reply-received::echo", G_CALLBACK(on_echo),
                   nullptr);
  g_signal_connect(content, "script-message-with-reply-received::emit", G_CALLBACK(on_emit), view);
  g_object_unref(content);  // the view keeps it

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "bench baseline");
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
