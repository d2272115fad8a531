// A fresh folder in /tmp for one test. The test removes it at its end; one
// still there when the process exits goes then, since a death test's child
// exits before its fixture's teardown runs.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

class TempFolders {
public:
    // A new folder named from `prefix` ("/tmp/<prefix>XXXXXX"); empty when
    // none can be made.
    static std::string make(const std::string &prefix)
    {
        std::string pattern = "/tmp/" + prefix + "XXXXXX";
        if (!mkdtemp(pattern.data()))
            return std::string();
        folders().made.push_back(pattern);
        return pattern;
    }

private:
    struct Made {
        std::vector<std::string> made;
        ~Made()
        {
            std::error_code ignored;
            for (const std::string &folder : made)
                std::filesystem::remove_all(folder, ignored);
        }
    };
    static Made &folders()
    {
        static Made m;
        return m;
    }
};
