// Runs another program for a benchmark's peer or whole-process figure:
// argv with a fixed argument list (no shell), stdin from `input` (or
// /dev/null), in `folder` when given, stdout into `out` when given (else
// /dev/null), stderr to /dev/null, the environment extended by `env`
// ("NAME=VALUE" strings). Returns the processor time it took (user and
// system, from the child's resource usage: on a machine shared with other
// work, wall time mostly measures the others), or a negative value when it
// could not run or did not exit with status 0. `user`, when given, receives
// the user part alone.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

inline double bench_process(const std::vector<const char *> &argv, const char *input = nullptr,
                            std::string *out = nullptr, const char *folder = nullptr,
                            const std::vector<const char *> &env = {}, double *user = nullptr)
{
    int fds[2] = {-1, -1};
    if (out && pipe(fds) != 0)
        return -1;
    pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        int in = open(input ? input : "/dev/null", O_RDONLY);
        int null = open("/dev/null", O_WRONLY);
        if (in < 0 || null < 0 || (folder && chdir(folder) != 0))
            _exit(127);
        dup2(in, 0);
        dup2(out ? fds[1] : null, 1);
        dup2(null, 2);
        if (out) {
            close(fds[0]);
            close(fds[1]);
        }
        for (const char *e : env)
            putenv(const_cast<char *>(e));
        std::vector<char *> args;
        for (const char *a : argv)
            args.push_back(const_cast<char *>(a));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    if (out) {
        close(fds[1]);
        out->clear();
        char chunk[256];
        ssize_t got;
        while ((got = read(fds[0], chunk, sizeof chunk)) > 0)
            out->append(chunk, (size_t)got);
        close(fds[0]);
    }
    int status = 0;
    struct rusage usage;
    if (wait4(pid, &status, 0, &usage) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    auto seconds = [](const timeval &t) { return (double)t.tv_sec + (double)t.tv_usec / 1e6; };
    if (user)
        *user = seconds(usage.ru_utime);
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Removes the program's save file (and its lock) from `folder`, where the
// program is about to run: a save left by an earlier run changes what the
// next one plays (the autostart takes another path), so each run starts as
// on a fresh console.
inline void bench_fresh_save(const std::string &folder)
{
    std::error_code ignored;
    std::filesystem::remove(folder + "/marrowquist.eep", ignored);
    std::filesystem::remove(folder + "/marrowquist.eep.lock", ignored);
}
