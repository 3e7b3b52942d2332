/* The baseline that bench/measure_startup.sh sets the program beside: the least a WebKitGTK window can
 * be. A GTK 3 window of the program's size holding a web view (ephemeral, like the program's) that
 * shows an empty page, with WebKit's default hardware-acceleration policy, or with the policy "never"
 * when started as `quillbeat-blank-window never`. */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <stdio.h>
#include <string.h>

int main(int argc, char** argv) {
  const int never = argc == 2 && strcmp(argv[1], "never") == 0;
  if (argc > 2 || (argc == 2 && !never)) {
    fputs("usage: quillbeat-blank-window [never]\n", stderr);
    return 2;
  }
  if (!gtk_init_check(NULL, NULL)) {
    fputs("cannot open the display\n", stderr);
    return 1;
  }
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  GtkWidget* view = webkit_web_view_new_with_context(context);
  if (never) {
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 900, 660);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "", NULL);
  gtk_widget_show_all(window);
  gtk_main();
  g_object_unref(context);
  return 0;
}
