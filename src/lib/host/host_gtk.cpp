// The host on Linux: a GTK 3 window holding a WebKitGTK 4.1 web view. It carries what bridge.h and
// page_server.h decide: page files answered under the quillbeat: scheme, bridge.js injected as a user
// script, page calls through a script message handler with reply, events by evaluating the bridge's
// delivery script; what both hosts do the same way is shared_host.h's. GTK and WebKit are touched
// only on the main thread. The program runs as a
// GApplication named by its identifier, which makes it one copy per person over the session bus and
// carries the login run's GNotification; GTK itself starts only when a window first opens, so a
// login run that nobody answers never touches the display.
#include "core/build_config.h"
#include "lib/host/bridge.h"
#include "lib/host/host.h"
#include "lib/host/shared_host.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace quillbeat {
namespace {

constexpr bool kAutomation = QUILLBEAT_AUTOMATION;
constexpr bool kHardwareAcceleration = QUILLBEAT_HARDWARE_ACCELERATION;
constexpr const char* kScheme = "quillbeat";
constexpr std::string_view kOrigin = "quillbeat://localhost";
constexpr const char* kShowWindowAction = "show-window";
constexpr const char* kNoticeId = "tools";

// The channel outlives the window: jobs still running when it closes may call it, and then their
// answers and events go nowhere.
class GtkChannel final : public ViewChannel {
 public:
  void post_to_main(std::function<void()> task) override {
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(task)),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  }

  // Main thread only: events go to `view` until the next attach or detach.
  void attach_view(WebKitWebView* view) {
    attach([view](std::string_view event, const OrderedJson& payload) {
      const std::string script = event_script(event, payload);
      webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                          nullptr, nullptr, nullptr);
    });
  }
};

GtkChannel& process_channel() {
  static GtkChannel channel;
  return channel;
}

struct Host {
  Host(const HostStart& start, GApplication* app) : start(start), app(app) {}

  const HostStart& start;
  GApplication* app;
  bool gtk_ready = false;
  // Made when the first window opens, then kept for any later window.
  std::optional<SharedWindows> windows;
  WebKitWebContext* context = nullptr;
  WebKitUserContentManager* content = nullptr;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  LoginRunThread login;
  guint linger = 0;  // the timer while the login run's notification waits to be chosen
  std::optional<std::string> failure;
};

// One page call's reply handle, which shared_host.h answers once.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
  ~PendingReply() {
    webkit_script_message_reply_unref(reply_);
    g_object_unref(context_);
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  void send(const std::string& answer) {
    JSCValue* value = jsc_value_new_string(context_, answer.c_str());
    webkit_script_message_reply_return_value(reply_, value);
    g_object_unref(value);
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

gboolean on_page_call(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) {
  auto& host = *static_cast<Host*>(data);
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(message));
  const AnswerSender send = [pending](std::string answer) { pending->send(answer); };
  // bridge.js posts each call as one string; anything else is not a call.
  if (!jsc_value_is_string(message)) {
    send(encode_answer(std::unexpected(std::string(kUnreadableCall))));
    return TRUE;
  }
  const std::unique_ptr<gchar, decltype(&g_free)> text(jsc_value_to_string(message), &g_free);
  deliver_call(host.windows->handler, text ? std::string_view(text.get()) : std::string_view(), send);
  return TRUE;
}

void respond(WebKitURISchemeRequest* request, PageAnswer answer) {
  auto* owned = new std::string(std::move(answer.body));
  GBytes* bytes = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer data) { delete static_cast<std::string*>(data); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, answer.status, std::string(answer.reason).c_str());
  webkit_uri_scheme_response_set_content_type(response, answer.content_type.c_str());
  // The response's own headers replace the content type set above; the answer's headers carry it too.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const PageHeader& header : answer.headers) {
    soup_message_headers_append(headers, std::string(header.name).c_str(), header.value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void on_page_request(WebKitURISchemeRequest* request, gpointer data) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  respond(request, static_cast<Host*>(data)->windows->pages.answer(uri != nullptr ? uri : ""));
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  NavigationKind kind;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    kind = NavigationKind::kSameView;
  } else if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    kind = NavigationKind::kNewWindow;
  } else {
    return FALSE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (static_cast<Host*>(data)->windows->pages.decide(kind, uri != nullptr ? uri : "") == NavigationDecision::kAllow) {
    return FALSE;
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto& host = *static_cast<Host*>(data);
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  host.failure =
      std::string(reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? kWebProcessOutOfMemory : kWebProcessCrashed);
  gtk_widget_destroy(host.window);
}

void on_window_destroy(GtkWidget*, gpointer data) {
  auto& host = *static_cast<Host*>(data);
  process_channel().detach();
  host.view = nullptr;
  host.window = nullptr;
  g_application_release(host.app);
}

void on_view_close(WebKitWebView*, gpointer data) {
  auto& host = *static_cast<Host*>(data);
  if (host.window != nullptr) gtk_widget_destroy(host.window);
}

WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer data) {
  return static_cast<Host*>(data)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, static_cast<Host*>(data)->windows->config.title.c_str());
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), data);
}

GdkPixbuf* load_png(std::string_view png) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (loader == nullptr) return nullptr;
  const bool written =
      gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr) != FALSE;
  const bool closed = gdk_pixbuf_loader_close(loader, nullptr) != FALSE;
  GdkPixbuf* pixbuf = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (pixbuf != nullptr) g_object_ref(pixbuf);
  g_object_unref(loader);
  return pixbuf;
}

void set_icons(GtkWindow* window, const std::vector<std::string_view>& icons) {
  GList* pixbufs = nullptr;
  for (const std::string_view png : icons) {
    if (GdkPixbuf* pixbuf = load_png(png)) pixbufs = g_list_append(pixbufs, pixbuf);
  }
  gtk_window_set_icon_list(window, pixbufs);
  g_list_free_full(pixbufs, g_object_unref);
}

WebKitUserContentManager* make_bridge(Host& host) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string channel(kBridgeChannel);
  g_signal_connect(content, ("script-message-with-reply-received::" + channel).c_str(), G_CALLBACK(on_page_call),
                   &host);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, channel.c_str(), nullptr);
  const std::string source(host.windows->config.bridge_script);
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  return content;
}

WebKitSettings* make_settings() {
  WebKitSettings* settings = webkit_settings_new();
  // Drawn on the CPU unless the build asks for the GPU: this page repaints a few small areas at a
  // time, and compositing layers cost the web process tens of megabytes (and a blank view with some
  // graphics drivers).
  if (!kHardwareAcceleration) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  return settings;
}

WebKitWebContext* make_context(Host& host) {
  // Ephemeral: the web view keeps nothing on disk between runs.
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  webkit_web_context_register_uri_scheme(context, kScheme, on_page_request, &host, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), kScheme);
  if (kAutomation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), &host);
  }
  return context;
}

// Everything the windows share, made once: GTK, the configuration, the page server, the web context,
// the bridge and the command handler. False, with the failure recorded, when one cannot be had.
bool prepare_gtk_windows(Host& host) {
  if (host.windows) return true;
  if (!host.gtk_ready) {
    if (!gtk_init_check(nullptr, nullptr)) {
      host.failure = std::string(kDisplayUnavailable);
      return false;
    }
    host.gtk_ready = true;
  }
  if (auto prepared = prepare_windows(host.windows, host.start, kOrigin, process_channel()); !prepared) {
    host.failure = prepared.error();
    return false;
  }
  host.context = make_context(host);
  host.content = make_bridge(host);
  return true;
}

// Opens the window, or brings the open one forward. The application is held while a window is open.
void show_window(Host& host) {
  if (host.window != nullptr) {
    gtk_window_present(GTK_WINDOW(host.window));
    return;
  }
  if (!prepare_gtk_windows(host)) return;
  const WindowConfig& config = host.windows->config;
  WebKitSettings* settings = make_settings();
  host.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", host.context, "user-content-manager",
                                           host.content, "settings", settings, "is-controlled-by-automation",
                                           kAutomation ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  host.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(host.window);
  gtk_window_set_title(window, config.title.c_str());
  gtk_window_set_default_size(window, config.width, config.height);
  gtk_widget_set_size_request(GTK_WIDGET(host.view), config.min_width, config.min_height);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(host.view));

  g_application_hold(host.app);
  g_signal_connect(host.window, "destroy", G_CALLBACK(on_window_destroy), &host);
  g_signal_connect(host.view, "close", G_CALLBACK(on_view_close), &host);
  g_signal_connect(host.view, "decide-policy", G_CALLBACK(on_decide_policy), &host);
  g_signal_connect(host.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &host);

  process_channel().attach_view(host.view);
  webkit_web_view_load_uri(host.view, host.windows->pages.address_of(config.entry).c_str());
  // While the web process starts and asks for the page; still before the window is shown.
  set_icons(window, config.icons);
  gtk_widget_show_all(host.window);
  gtk_widget_grab_focus(GTK_WIDGET(host.view));
  gtk_window_present(window);
}

// The person asked for the window (chose the notification, or started the program again): it opens
// or comes forward, and a notification still waiting has been dealt with.
void answer_person(Host& host) {
  show_window(host);
  if (host.linger != 0) {
    g_application_withdraw_notification(host.app, kNoticeId);
    g_source_remove(std::exchange(host.linger, 0));
    g_application_release(host.app);
  }
}

void on_show_window(GSimpleAction*, GVariant*, gpointer data) { answer_person(*static_cast<Host*>(data)); }

void on_activate(GApplication*, gpointer data) { answer_person(*static_cast<Host*>(data)); }

gboolean on_linger_over(gpointer data) {
  auto& host = *static_cast<Host*>(data);
  // Nobody chose it: it goes with the program, so that choosing it never does nothing.
  host.linger = 0;
  g_application_withdraw_notification(host.app, kNoticeId);
  g_application_release(host.app);
  return G_SOURCE_REMOVE;
}

// Main thread, when the login run's thread has ended.
void finish_login_run(Host& host, const std::optional<Notice>& notice) {
  // Without a session bus there is no notification server to tell, and no one to answer.
  if (notice && g_application_get_dbus_connection(host.app) != nullptr) {
    GNotification* notification = g_notification_new(notice->title.c_str());
    g_notification_set_body(notification, notice->body.c_str());
    g_notification_set_default_action(notification, (std::string("app.") + kShowWindowAction).c_str());
    // The program's icon, as `cmake --install` puts it in the icon theme.
    GIcon* icon = g_themed_icon_new(std::string(build::kProgramIdentifier).c_str());
    g_notification_set_icon(notification, icon);
    g_object_unref(icon);
    g_application_send_notification(host.app, kNoticeId, notification);
    g_object_unref(notification);
    g_application_hold(host.app);
    host.linger = g_timeout_add(static_cast<guint>(host.start.linger.count()), on_linger_over, &host);
  }
  g_application_release(host.app);
}

void start_login_run(Host& host) {
  g_application_hold(host.app);
  host.login.start(host.start, process_channel(),
                   [&host](const std::optional<Notice>& notice) { finish_login_run(host, notice); });
}

bool asks_for_login_run(GApplicationCommandLine* command_line) {
  int count = 0;
  gchar** arguments = g_application_command_line_get_arguments(command_line, &count);
  std::vector<std::string_view> words;
  for (int i = 1; i < count; ++i) words.emplace_back(arguments[i]);
  const bool at_login = launch_mode(words) == LaunchMode::kAtLogin;
  g_strfreev(arguments);
  return at_login;
}

// This copy's own start, and every later start of the program while it runs.
int on_command_line(GApplication*, GApplicationCommandLine* command_line, gpointer data) {
  auto& host = *static_cast<Host*>(data);
  if (!g_application_command_line_get_is_remote(command_line)) {
    if (host.start.mode == LaunchMode::kAtLogin) {
      start_login_run(host);
    } else {
      show_window(host);
    }
  } else if (!asks_for_login_run(command_line)) {
    // Another start from the menu or a notification: this copy's window comes forward. A second login
    // run has nothing to add to this one.
    answer_person(host);
  }
  return 0;
}

}  // namespace

std::expected<void, std::string> run_host(const HostStart& start) {
  const std::string identifier(build::kProgramIdentifier);
  g_set_prgname(identifier.c_str());
  g_set_application_name(std::string(build::kProductName).c_str());
  GApplication* app = g_application_new(identifier.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
  Host host(start, app);
  GSimpleAction* show = g_simple_action_new(kShowWindowAction, nullptr);
  g_signal_connect(show, "activate", G_CALLBACK(on_show_window), &host);
  g_action_map_add_action(G_ACTION_MAP(app), G_ACTION(show));
  g_object_unref(show);
  g_signal_connect(app, "command-line", G_CALLBACK(on_command_line), &host);
  g_signal_connect(app, "activate", G_CALLBACK(on_activate), &host);

  // The arguments the running copy is told of when this one is not the first.
  std::string program = identifier;
  std::string at_login(os::kAtLoginArgument);
  char* arguments[] = {program.data(), at_login.data(), nullptr};
  const int count = start.mode == LaunchMode::kAtLogin ? 2 : 1;
  g_application_run(app, count, arguments);

  host.login.join();
  if (host.content != nullptr) g_object_unref(host.content);
  if (host.context != nullptr) g_object_unref(host.context);
  g_object_unref(app);
  if (host.failure) return std::unexpected(*host.failure);
  return {};
}

}  // namespace quillbeat
