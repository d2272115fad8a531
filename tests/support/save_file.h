// A save file of the test's own: a fresh folder in /tmp holding the EEPROM
// file, the host's EEPROM image forgotten, the records known to the host's
// CRC. Removed with its folder at the end.
#pragma once

#include "port/host/eeprom.h"
#include "port/host/port.h"
#include "src/frontend/pfs_handler.h"
#include "support/temp_folder.h"

#include <cstdlib>
#include <filesystem>
#include <string>

class TestSaveFile {
public:
    TestSaveFile()
    {
        dir_ = TempFolders::make("mq_save_");
        path_ = dir_ + "/test.eep";
        previous_ = port_settings.save_path;
        port_settings.save_path = path_.c_str();
        eeprom_reset();
        eeprom_set_save_records(players[0]);
    }
    ~TestSaveFile()
    {
        port_settings.save_path = previous_;
        eeprom_reset();
        std::filesystem::remove_all(dir_);
    }
    TestSaveFile(const TestSaveFile &) = delete;
    TestSaveFile &operator=(const TestSaveFile &) = delete;

    // No file: the next access reads an empty save.
    void clear()
    {
        std::filesystem::remove(path_);
        eeprom_reset();
    }

    const std::string &path() const { return path_; }
    const std::string &dir() const { return dir_; }

private:
    std::string dir_;
    std::string path_;
    const char *previous_;
};
