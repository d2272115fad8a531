// A movie's folder for the replay tests, and the replay switches every such
// test starts without.
#pragma once

#include "support/scoped_env.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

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

// An empty folder of the test's own, removed with the object (or, failing
// that, when the process exits).
class MovieFolder {
public:
    explicit MovieFolder(const std::string &name) : path_(TempFolders::make(name + "_") + "/")
    {
        EXPECT_NE(path_, "/");
    }
    MovieFolder(const MovieFolder &) = delete;
    MovieFolder &operator=(const MovieFolder &) = delete;
    ~MovieFolder()
    {
        std::error_code failed;
        std::filesystem::remove_all(path_, failed);
        if (failed)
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
