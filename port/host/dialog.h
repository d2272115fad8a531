// Desktop dialogs through an installed file chooser (zenity), run as a
// child process with an argument list. Without one, every file dialog
// behaves as cancelled.
#pragma once

#include <string>

// Whether a dialog program (zenity) is an executable file in one of PATH's
// folders: without one no file dialog can ask.
bool dialog_available();

// Shows an open-file dialog for one existing file, with the given title and
// two filters: filter_name over the space-separated patterns, then "All
// files". Returns 1 and the chosen path in path_out, or 0 when the user
// cancelled or no dialog could be shown.
int dialog_open_file(const char *title, const char *filter_name, const char *patterns,
                     std::string *path_out);

// Shows an error message box and waits until it is closed. Without a
// dialog program the text goes to standard error as "title: text".
void dialog_error(const char *title, const char *text);
