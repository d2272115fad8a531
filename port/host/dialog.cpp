/*
 * Both dialogs first look for the program on PATH, then build an argument list and pass it to
 * dialog_run, which forks, executes it and blocks until the child has ended. The answer comes back
 * as the exit status plus, for the file chooser, the text the child printed through a pipe. A
 * failed start is reported by status too, which lets dialog_error fall back to the log.
 */
#include "port/host/dialog.h"

#include "port/host/port.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const char dialog_program[] = "zenity";

} // namespace

bool dialog_available()
{
    const char *path = getenv("PATH");
    if (path == nullptr || *path == '\0')
        return false;
    std::string folders = path;
    size_t start = 0;
    // The bound is inclusive so that a trailing colon still yields its last, empty folder. An
    // empty entry means the current directory: "/bin:" tries "/bin/zenity", then "./zenity".
    while (start <= folders.size()) {
        size_t end = folders.find(':', start);
        if (end == std::string::npos)
            end = folders.size();
        std::string folder = folders.substr(start, end - start);
        if (folder.empty())
            folder = ".";
        std::string candidate = folder + "/" + dialog_program;
        if (access(candidate.c_str(), X_OK) == 0)
            return true;
        start = end + 1;
    }
    return false;
}

namespace {

// Runs the dialog program with argv (no shell) and collects at most
// output_limit bytes of its standard output. Returns its exit status, or -1
// when it could not be run or did not exit normally.
int dialog_run(const char *const argv[], std::string *output, size_t output_limit)
{
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0)
        return -1;
    pid_t child = fork();
    if (child < 0) {
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        return -1;
    }
    if (child == 0) {
        dup2(pipe_fds[1], STDOUT_FILENO);
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        execvp(argv[0], const_cast<char *const *>(argv));
        // Status 127 tells the parent that exec failed. _exit skips the atexit handlers and stdio
        // buffers inherited from the parent, which exit would run and flush a second time.
        _exit(127);
    }
    // The parent must drop its own write end, or read would never see end of file after the child
    // ends.
    close(pipe_fds[1]);
    char chunk[512];
    for (;;) {
        ssize_t got = read(pipe_fds[0], chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        // Output past the limit is still read and dropped, so the child can't block on a full
        // pipe.
        if (output != nullptr && output->size() < output_limit)
            output->append(chunk, std::min((size_t)got, output_limit - output->size()));
    }
    close(pipe_fds[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    if (!WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

} // namespace

int dialog_open_file(const char *title, const char *filter_name, const char *patterns,
                     std::string *path_out)
{
    if (!dialog_available())
        return 0;
    std::string title_arg = std::string("--title=") + title;
    std::string filter_arg = std::string("--file-filter=") + filter_name + " | " + patterns;
    const char *argv[] = {
        dialog_program, "--file-selection", title_arg.c_str(), filter_arg.c_str(),
        "--file-filter=All files | *", nullptr,
    };
    std::string output;
    if (dialog_run(argv, &output, 4096) != 0)
        return 0;
    // The printed path ends in a newline that isn't part of it. path_out is written only once
    // something remains after stripping.
    while (!output.empty() && (output.back() == '\n' || output.back() == '\r'))
        output.pop_back();
    if (output.empty())
        return 0;
    *path_out = output;
    return 1;
}

void dialog_error(const char *title, const char *text)
{
    if (dialog_available()) {
        std::string title_arg = std::string("--title=") + title;
        std::string text_arg = std::string("--text=") + text;
        const char *argv[] = {
            dialog_program, "--error", "--no-markup", title_arg.c_str(), text_arg.c_str(), nullptr,
        };
        int status = dialog_run(argv, nullptr, 0);
        // Any other exit status counts as shown, however the box was closed; -1 and 127 fall
        // through to the log.
        if (status >= 0 && status != 127)
            return;
    }
    port_log("%s: %s\n", title, text);
}
