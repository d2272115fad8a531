// A movie's folder for the replay tests, and the replay switches every such
// test starts without.
#pragma once

#include "support/scoped_env.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

// Unsets the replay switches for the test's life.
inline void unset_replay_variables(ScopedEnv &env)
{
    static const char *const names[] = {
        "PORT_REPLAY_NOGATE",          "PORT_REPLAY_TIMING", "PORT_REPLAY_FREE", "PORT_REPLAY_FREE_FUNCS",
        "PORT_REPLAY_VR4300_ROUNDING", "PORT_REPLAY_TRACE",  "PORT_REPLAY_DUMP", "PORT_REPLAY_SAVES",
        "PORT_N64_FUNCS",
    };
    for (const char *name : names)
        env.unset(name);
}

// An empty folder of this process's own (tests run in parallel processes),
// removed with the object.
class MovieFolder {
public:
    explicit MovieFolder(const std::string &name)
        : path_(testing::TempDir() + name + "_" + std::to_string(getpid()) + "/")
    {
        EXPECT_EQ(system(("rm -rf '" + path_ + "' && mkdir -p '" + path_ + "'").c_str()), 0);
    }
    MovieFolder(const MovieFolder &) = delete;
    MovieFolder &operator=(const MovieFolder &) = delete;
    ~MovieFolder()
    {
        if (system(("rm -rf '" + path_ + "'").c_str()) != 0)
            fprintf(stderr, "could not remove %s\n", path_.c_str());
    }

    // The folder's path, ending in '/'.
    const std::string &path() const { return path_; }
    // The path of a file in the folder.
    std::string file(const std::string &name) const { return path_ + name; }
    // Writes a file of the folder whole.
    void write(const std::string &name, const std::string &text) const
    {
        FILE *out = fopen(file(name).c_str(), "w");
        ASSERT_NE(out, nullptr);
        fputs(text.c_str(), out);
        fclose(out);
    }

private:
    std::string path_;
};
