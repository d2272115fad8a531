// Sets environment variables for one test and restores them after it.
#pragma once

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

// Each change first saves the variable's current state to a list, which the destructor undoes.
class ScopedEnv {
public:
    ScopedEnv() = default;
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

    ~ScopedEnv()
    {
        // Newest first: after A=1, set to 2 then 3, this writes 2, then 1.
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second.first)
                setenv(it->first.c_str(), it->second.second.c_str(), 1);
            else
                unsetenv(it->first.c_str());
        }
    }

    void set(const char *name, const char *value)
    {
        remember(name);
        setenv(name, value, 1);
    }

    void unset(const char *name)
    {
        remember(name);
        unsetenv(name);
    }

private:
    void remember(const char *name)
    {
        const char *old = getenv(name);
        // Copied, since a later setenv may invalidate getenv's pointer.
        saved_.push_back({name, {old != nullptr, old ? old : ""}});
    }

    // The bool tells a variable set to empty from an unset one.
    std::vector<std::pair<std::string, std::pair<bool, std::string>>> saved_;
};
