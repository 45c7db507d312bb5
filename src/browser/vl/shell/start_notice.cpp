/*
 * Picks the reason a start is refused and puts it before the user. StartNoticeOf tests the causes
 * in a fixed order and the first match wins, with the program still closing as what is left over.
 * ShowStartNotice prints the notice before it tries a dialog, so the words are out even where no
 * display opens. The dialog and its timer share one Shown_Dialog, and whichever of button and
 * timer comes first ends the wait.
 */
#include "shell/start_notice.h"

#include <gtk/gtk.h>

#include <cstdlib>
#include <cstring>
#include <iostream>

namespace com::velmora::client::ui {
namespace {

// Lives on the stack of ShowStartNotice while the timer holds a pointer to it, so the timer must
// have fired or been removed before that function returns.
struct Shown_Dialog {
  GtkWidget* dialog = nullptr;
  guint timeout = 0;   // 0 once it fired
};

gboolean CloseDialog(gpointer data) {
  auto* shown = static_cast<Shown_Dialog*>(data);
  // Cleared before the response ends gtk_dialog_run: G_SOURCE_REMOVE drops the source, and
  // ShowStartNotice must not remove that id a second time.
  shown->timeout = 0;
  gtk_dialog_response(GTK_DIALOG(shown->dialog), GTK_RESPONSE_CLOSE);
  return G_SOURCE_REMOVE;
}

}  // namespace

Start_Notice StartNoticeOf(const ProfileLock& lock, const std::filesystem::path& config_directory,
                           std::chrono::seconds waited) {
  const std::string folder = config_directory.string();
  // Comes first because a lock that failed outright says nothing about a holder; the value is an
  // errno code, as strerror takes it.
  if (lock.Failure() != 0) {
    return {Start_Refusal::Cannot_Lock, "This profile cannot be locked",
            "The folder " + folder + " does not take the lock that keeps a second Velmora off a profile (" +
                std::strerror(lock.Failure()) +
                "). Velmora does not start, so that two programs never write one profile at once."};
  }
  const ProfileLock::Holder& holder = lock.holder();
  // A holder without a host name counts as one on this computer and falls through to the cases
  // below.
  if (!holder.host.empty() && holder.host != ThisComputer()) {
    return {Start_Refusal::Other_Computer, "This profile is in use on another computer",
            "Velmora runs on " + holder.host + " with this profile (" + folder +
                "). End it there, then start Velmora again here."};
  }
  if (const std::string segment = connect_ipc::SegmentName(config_directory);
      connect_ipc::SegmentNameTakenByAnotherUser(segment)) {
    return {Start_Refusal::Hand_Over_Blocked, "Velmora cannot reach its open window",
            "Velmora runs already, but another account on this computer holds the name it passes links on "
            "(/dev/shm/" + segment + "). Use the open window, or ask the computer's administrator to remove that file."};
  }
  // A pid of 0 or less leaves the number out of the sentence; 4711 gives " (process 4711)".
  const std::string process = holder.pid > 0 ? " (process " + std::to_string(holder.pid) + ")" : std::string();
  return {Start_Refusal::Still_Closing, "Velmora is still closing",
          "The Velmora that ran before" + process + " has not ended within " + std::to_string(waited.count()) +
              " s. Start Velmora again once it has ended; if it does not end, end that process."};
}

void ShowStartNotice(const Start_Notice& notice) {
  std::cerr << "velmora: " << notice.title << ". " << notice.text << "\n";
  // Without a display named there is none to open (a start from a terminal of a machine without one).
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if ((!x11 || !*x11) && (!wayland || !*wayland)) return;
  // Returns false when the display does not open, where gtk_init would end the program.
  if (!gtk_init_check(nullptr, nullptr)) return;
  // The title and the text go in through "%s", so a percent sign in a folder name is not read as a
  // format.
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s",
                                             notice.title.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", notice.text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), notice.title.c_str());
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  Shown_Dialog shown{dialog, 0};
  shown.timeout = g_timeout_add_seconds(static_cast<guint>(kStartNoticeShownFor.count()), CloseDialog, &shown);
  gtk_dialog_run(GTK_DIALOG(dialog));
  // Closed by its button first: the timer must not fire on a dialog that is gone.
  if (shown.timeout != 0) g_source_remove(shown.timeout);
  // Destroying only queues work for the window; the loop below handles it, as no main loop may
  // follow to take the dialog off the screen.
  gtk_widget_destroy(dialog);
  while (gtk_events_pending()) gtk_main_iteration();
}

}  // namespace com::velmora::client::ui
