#include "port/host/eeprom.h"

#include "port/host/native.h"
#include "port/host/port.h"
#include "port/host/si.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

using Bytes = std::vector<uint8_t>;

Bytes read_file(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const fs::path &path, const Bytes &bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

class EepromFile : public testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/mq_eeprom_XXXXXX";
        dir_ = mkdtemp(pattern);
        path_ = (dir_ / "save.eep").string();
        saved_settings_ = port_settings;
        port_settings.save_path = path_.c_str();
        eeprom_reset();
    }
    void TearDown() override
    {
        port_settings = saved_settings_;
        eeprom_reset();
        fs::remove_all(dir_);
    }

    std::array<uint8_t, 8> read_block(uint32_t block, uint8_t fill = 0xAA)
    {
        std::array<uint8_t, 8> out;
        out.fill(fill);
        eeprom_file_read(block, out.data());
        return out;
    }

    fs::path dir_;
    std::string path_;
    PortSettings saved_settings_;
};

constexpr std::array<uint8_t, 8> kBlock = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
constexpr std::array<uint8_t, 8> kZeros = {};

// A finished save: the semaphore at write-complete ("MQSAVED!") and the
// record's check bytes, each the sum of the CRC-8s of its two pieces.
Bytes good_image(uint8_t fill)
{
    Bytes image(512, 0);
    std::fill(image.begin(), image.begin() + 252, fill);
    const char *complete = "MQSAVED!";
    std::copy(complete, complete + 8, image.begin() + 504);
    uint8_t checks[4];
    for (int k = 0; k < 4; k++)
        checks[k] = uint8_t(si_data_crc(image.data() + 32 * k) + si_data_crc(image.data() + 128 + 32 * k));
    std::copy(checks, checks + 4, image.begin() + 252);
    return image;
}

// The image in native order that leaves image_block's bytes in the file.
std::array<uint8_t, 8> native_block(const Bytes &image, uint32_t block)
{
    std::array<uint8_t, 8> out;
    std::copy(image.begin() + 8 * block, image.begin() + 8 * block + 8, out.begin());
    native_swap_eeprom(out.data(), 8 * block, 8);
    return out;
}

// Writes a whole image block by block, as the game saves.
void write_save(const Bytes &image)
{
    for (uint32_t block = 0; block < 64; block++)
        eeprom_file_write(block, native_block(image, block).data());
}

TEST_F(EepromFile, AFinishedSaveLeavesTheWhole512ByteImageInTheFile)
{
    // A new file may be read and written by all, as the user's mask allows.
    const mode_t mask = umask(0);
    write_save(good_image(0x21));
    umask(mask);
    EXPECT_EQ(read_file(path_), good_image(0x21));
    EXPECT_EQ(fs::status(path_).permissions(), fs::perms::owner_read | fs::perms::owner_write |
                                                   fs::perms::group_read | fs::perms::group_write |
                                                   fs::perms::others_read | fs::perms::others_write);

    // The next save rewrites all 512 bytes.
    write_save(good_image(0x33));
    EXPECT_EQ(read_file(path_), good_image(0x33));

    // No temporary file is left beside the save: only the save and the
    // run's lock are there.
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(dir_))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"save.eep", "save.eep.lock"}));
}

// The file keeps the console's byte order: the save's wider fields are
// swapped on the way in and out (widths: 2 at address 10, 4 at 16 and 20,
// 2 from 256 to 495, 8 at 504; bytes elsewhere).
TEST_F(EepromFile, WiderFieldsAreStoredInTheConsolesByteOrder)
{
    const struct {
        uint32_t block;
        std::array<uint8_t, 8> file;  // what the native bytes 0..7 become
    } cases[] = {
        {0, {0, 1, 2, 3, 4, 5, 6, 7}},
        {1, {0, 1, 3, 2, 4, 5, 6, 7}},
        {2, {3, 2, 1, 0, 7, 6, 5, 4}},
        {32, {1, 0, 3, 2, 5, 4, 7, 6}},
        {61, {1, 0, 3, 2, 5, 4, 7, 6}},
        {62, {0, 1, 2, 3, 4, 5, 6, 7}},
        {63, {7, 6, 5, 4, 3, 2, 1, 0}},
    };
    const std::array<uint8_t, 8> native = {0, 1, 2, 3, 4, 5, 6, 7};
    for (const auto &c : cases) {
        eeprom_file_write(c.block, native.data());
        EXPECT_TRUE(std::equal(c.file.begin(), c.file.end(), eeprom_image() + c.block * 8)) << c.block;
        EXPECT_EQ(read_block(c.block), native) << c.block;
    }
    // The file takes the image as it is once a save is finished.
    const Bytes saved = good_image(0x21);
    write_save(saved);
    EXPECT_EQ(read_file(path_), Bytes(eeprom_image(), eeprom_image() + 512));
    EXPECT_EQ(read_file(path_), saved);
}

TEST_F(EepromFile, TheFileIsReadOnceAtTheFirstAccess)
{
    Bytes image(512);
    for (size_t i = 0; i < image.size(); i++)
        image[i] = static_cast<uint8_t>(i * 7 + 1);
    write_file(path_, image);
    auto block = read_block(5);
    EXPECT_TRUE(std::equal(block.begin(), block.end(), image.begin() + 40));

    // Later changes to the file are not seen: the image in memory counts.
    write_file(path_, Bytes(512, 0xEE));
    block = read_block(5);
    EXPECT_TRUE(std::equal(block.begin(), block.end(), image.begin() + 40));
}

TEST_F(EepromFile, AMissingFileReadsAsZerosAndIsNotCreatedByReads)
{
    EXPECT_EQ(read_block(0), kZeros);
    EXPECT_EQ(read_block(63), kZeros);
    EXPECT_FALSE(fs::exists(path_));
}

TEST_F(EepromFile, AShortFileReadsAsZerosAndIsNeverCutShorter)
{
    Bytes short_file(100);
    for (size_t i = 0; i < short_file.size(); i++)
        short_file[i] = static_cast<uint8_t>(0xC0 + i);
    write_file(path_, short_file);
    testing::internal::CaptureStderr();
    EXPECT_EQ(read_block(0), kZeros);
    EXPECT_EQ(read_block(12), kZeros);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("100 bytes"), std::string::npos) << log;
    EXPECT_EQ(read_file(path_), short_file);
}

TEST_F(EepromFile, BlocksFrom64OnAreIgnored)
{
    std::array<uint8_t, 8> out = read_block(64, 0x5A);
    std::array<uint8_t, 8> untouched;
    untouched.fill(0x5A);
    EXPECT_EQ(out, untouched);
    eeprom_file_write(64, kBlock.data());
    eeprom_file_write(255, kBlock.data());
    EXPECT_FALSE(fs::exists(path_));
}

// The temporary file of the save, or of the copy of the save as read that
// goes first, cannot be made (a folder has its name): the save stays as it
// was and the game reads what it wrote.
TEST_F(EepromFile, AFailedWriteWarnsAndLeavesTheSaveAsItWas)
{
    const Bytes old = good_image(0x21);
    const std::string pid = std::to_string(getpid());
    for (const std::string &blocked : {path_ + "." + pid + ".tmp", path_ + ".bak." + pid + ".tmp"}) {
        SCOPED_TRACE(blocked);
        fs::remove_all(dir_);
        fs::create_directory(dir_);
        eeprom_reset();
        write_file(path_, old);
        fs::create_directory(blocked);

        testing::internal::CaptureStderr();
        write_save(good_image(0x33));
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find("can't write"), std::string::npos) << log;
        EXPECT_EQ(read_file(path_), old);
        EXPECT_EQ(read_block(2), native_block(good_image(0x33), 2));
    }
}

TEST_F(EepromFile, AWriteIntoAMissingFolderWarns)
{
    std::string missing = (dir_ / "no" / "save.eep").string();
    port_settings.save_path = missing.c_str();
    testing::internal::CaptureStderr();
    write_save(good_image(0x21));
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find(missing), std::string::npos) << log;
    EXPECT_EQ(read_block(0), native_block(good_image(0x21), 0));
}

// A process killed at any moment while it saves leaves either the old or the
// new image, whole: never a short file, never a mix.
TEST_F(EepromFile, AKillDuringSavingNeverLeavesAShortOrMixedFile)
{
    const Bytes image_a = good_image(0x21);
    const Bytes image_b = good_image(0x33);
    for (int round = 0; round < 25; round++) {
        write_file(path_, image_a);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            eeprom_reset();
            for (;;) {
                write_save(image_b);
                write_save(image_a);
            }
        }
        usleep(static_cast<useconds_t>(500 + round * 400));
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        Bytes left = read_file(path_);
        ASSERT_EQ(left.size(), 512u) << "round " << round;
        EXPECT_TRUE(left == image_a || left == image_b) << "round " << round;
    }
}

// ---- What the save path is ------------------------------------------------

// One save-path case: what is at the save path before the run, what the
// log says, and what is left after a first read and one save (kSaved) made as
// the program makes them (its signal set-up, in a process of their own with
// a 5-second alarm, so a hang fails the case instead of the suite).
struct SavePathCase {
    const char *name;
    void (*prepare)(const fs::path &dir, const fs::path &save);
    std::vector<const char *> log;      // each must appear
    bool root_only;
    bool size_limit;                    // RLIMIT_FSIZE 0 (ulimit -f 0)
    void (*check)(const fs::path &dir, const fs::path &save);
};

const Bytes kOld(512, 0x42);

// The save each case's run makes.
Bytes saved_image()
{
    return good_image(0x5C);
}

Bytes pattern(size_t size)
{
    Bytes bytes(size);
    for (size_t i = 0; i < size; i++)
        bytes[i] = static_cast<uint8_t>(i * 13 + 5);
    return bytes;
}

bool no_temporary_left(const fs::path &dir)
{
    for (const auto &entry : fs::directory_iterator(dir)) {
        if (entry.path().extension() == ".tmp")
            return false;
    }
    return true;
}

const SavePathCase save_path_cases[] = {
    {"a damaged save never replaces a good copy: the copy is restored, the damaged file numbered",
     [](const fs::path &, const fs::path &save) {
         write_file(save, kOld);
         write_file(save.string() + ".bak", good_image(0x21));
         write_file(save.string() + ".bak.1", Bytes(3, 7));
     },
     {"the file reads as damaged; the last good save, kept in ", "save.eep.bak, is restored",
      "the damaged save as read is kept as ", "save.eep.bak.2\n"},
     false, false,
     [](const fs::path &, const fs::path &save) {
         EXPECT_EQ(read_file(save.string() + ".bak"), good_image(0x21));
         EXPECT_EQ(read_file(save.string() + ".bak.1"), Bytes(3, 7));
         EXPECT_EQ(read_file(save.string() + ".bak.2"), kOld);
         EXPECT_EQ(read_file(save), saved_image());
     }},
    {"a wrong check byte reads as damaged: the good copy is restored",
     [](const fs::path &, const fs::path &save) {
         Bytes image = good_image(0x44);
         image[255] ^= 1;
         write_file(save, image);
         write_file(save.string() + ".bak", good_image(0x21));
     },
     {"save.eep.bak, is restored", "the damaged save as read is kept as ", "save.eep.bak.1\n"},
     false, false,
     [](const fs::path &, const fs::path &save) {
         EXPECT_EQ(read_file(save.string() + ".bak"), good_image(0x21));
         EXPECT_EQ(read_file(save), saved_image());
     }},
    {"a semaphore wrong in its first byte reads as damaged: the good copy is restored",
     [](const fs::path &, const fs::path &save) {
         Bytes image = good_image(0x44);
         image[504] = 'X';
         write_file(save, image);
         write_file(save.string() + ".bak", good_image(0x21));
     },
     {"save.eep.bak, is restored"},
     false, false,
     [](const fs::path &, const fs::path &save) {
         EXPECT_EQ(read_file(save.string() + ".bak"), good_image(0x21));
     }},
    {"a good save replaces a former copy quietly",
     [](const fs::path &, const fs::path &save) {
         write_file(save, good_image(0x33));
         write_file(save.string() + ".bak", good_image(0x21));
     },
     {},
     false, false,
     [](const fs::path &, const fs::path &save) {
         EXPECT_EQ(read_file(save.string() + ".bak"), good_image(0x33));
         EXPECT_FALSE(fs::exists(save.string() + ".bak.1"));
     }},
    {"a symbolic link: its target is written, the link stays a link",
     [](const fs::path &dir, const fs::path &save) {
         write_file(dir / "real.eep", kOld);
         fs::create_symlink("real.eep", save);
     },
     {"the damaged save as read is kept as ", "/real.eep.bak\n"},
     false, false,
     [](const fs::path &dir, const fs::path &save) {
         EXPECT_TRUE(fs::is_symlink(save));
         EXPECT_EQ(fs::read_symlink(save), "real.eep");
         EXPECT_EQ(read_file(dir / "real.eep"), saved_image());
         EXPECT_TRUE(no_temporary_left(dir));
     }},
    {"a link to a link to a file not there yet: the file is made there",
     [](const fs::path &dir, const fs::path &save) {
         fs::create_directory(dir / "sub");
         fs::create_symlink("sub/link2", save);
         fs::create_symlink("new.eep", dir / "sub" / "link2");
     },
     {},
     false, false,
     [](const fs::path &dir, const fs::path &save) {
         EXPECT_TRUE(fs::is_symlink(save));
         EXPECT_TRUE(fs::is_symlink(dir / "sub" / "link2"));
         EXPECT_EQ(read_file(dir / "sub" / "new.eep"), saved_image());
     }},
    {"the permission bits are kept",
     [](const fs::path &, const fs::path &save) {
         write_file(save, kOld);
         fs::permissions(save, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                   fs::perms::others_exec);
     },
     {"the damaged save as read is kept as ", "/save.eep.bak\n"},
     false, false,
     [](const fs::path &, const fs::path &save) {
         EXPECT_EQ(read_file(save), saved_image());
         EXPECT_EQ(fs::status(save).permissions(),
                   fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_exec);
     }},
    {"a read-only file stays as it was",
     [](const fs::path &, const fs::path &save) {
         write_file(save, kOld);
         fs::permissions(save, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
     },
     {"can't write", "kept only until the program ends"},
     false, false,
     [](const fs::path &dir, const fs::path &save) {
         EXPECT_EQ(read_file(save), kOld);
         EXPECT_EQ(fs::status(save).permissions(),
                   fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
         EXPECT_TRUE(no_temporary_left(dir));
     }},
    {"a folder is refused",
     [](const fs::path &, const fs::path &save) { fs::create_directory(save); },
     {"a folder, not a regular file", "kept only until the program ends"},
     false, false,
     [](const fs::path &, const fs::path &save) {
         EXPECT_TRUE(fs::is_directory(save));
         EXPECT_TRUE(fs::is_empty(save));
     }},
    {"a FIFO is refused without waiting",
     [](const fs::path &, const fs::path &save) { ASSERT_EQ(mkfifo(save.c_str(), 0600), 0); },
     {"a FIFO, not a regular file", "kept only until the program ends"},
     false, false,
     [](const fs::path &dir, const fs::path &save) {
         EXPECT_TRUE(fs::is_fifo(save));
         EXPECT_TRUE(no_temporary_left(dir));
     }},
    {"a character device is refused, the node untouched",
     [](const fs::path &, const fs::path &save) {
         ASSERT_EQ(mknod(save.c_str(), S_IFCHR | 0600, makedev(1, 3)), 0);
     },
     {"a device, not a regular file", "kept only until the program ends"},
     true, false,
     [](const fs::path &, const fs::path &save) {
         struct stat info;
         ASSERT_EQ(lstat(save.c_str(), &info), 0);
         EXPECT_TRUE(S_ISCHR(info.st_mode));
         EXPECT_EQ(info.st_rdev, makedev(1, 3));
     }},
    {"a 1000-byte file reads as empty and is kept whole as .bak",
     [](const fs::path &, const fs::path &save) { write_file(save, pattern(1000)); },
     {"1000 bytes, not 512: read as an empty save", "kept as "},
     false, false,
     [](const fs::path &, const fs::path &save) {
         EXPECT_EQ(read_file(save.string() + ".bak"), pattern(1000));
         EXPECT_EQ(read_file(save), saved_image());
     }},
    {"an existing .bak is not overwritten: .bak.1",
     [](const fs::path &, const fs::path &save) {
         write_file(save, pattern(1000));
         write_file(save.string() + ".bak", Bytes(3, 7));
     },
     {"kept as "},
     false, false,
     [](const fs::path &, const fs::path &save) {
         EXPECT_EQ(read_file(save.string() + ".bak"), Bytes(3, 7));
         EXPECT_EQ(read_file(save.string() + ".bak.1"), pattern(1000));
         EXPECT_EQ(read_file(save), saved_image());
     }},
    {"a damaged save with a .bak of another size there: the save as read goes to .bak.1",
     [](const fs::path &, const fs::path &save) {
         write_file(save, kOld);
         write_file(save.string() + ".bak", Bytes(3, 7));
     },
     {"the damaged save as read is kept as ", "save.eep.bak.1\n"},
     false, false,
     [](const fs::path &, const fs::path &save) {
         EXPECT_EQ(read_file(save.string() + ".bak"), Bytes(3, 7));
         EXPECT_EQ(read_file(save.string() + ".bak.1"), kOld);
         EXPECT_EQ(read_file(save), saved_image());
     }},
    {"damaged copies stop at 8 names: the oldest gives way",
     [](const fs::path &, const fs::path &save) {
         write_file(save, kOld);
         write_file(save.string() + ".bak", good_image(0x21));
         for (int n = 1; n <= 8; n++) {
             const std::string copy = save.string() + ".bak." + std::to_string(n);
             write_file(copy, Bytes(512, static_cast<uint8_t>(n)));
             // .bak.6 is the oldest, .bak.7 the next.
             const long age = n == 6 ? 5000 : n == 7 ? 4000 : 1000 - n;
             struct timespec times[2] = {{time(nullptr) - age, 0}, {time(nullptr) - age, 0}};
             utimensat(AT_FDCWD, copy.c_str(), times, 0);
         }
     },
     {"the damaged save as read is kept as ", "save.eep.bak.6\n"},
     false, false,
     [](const fs::path &, const fs::path &save) {
         EXPECT_EQ(read_file(save.string() + ".bak.6"), kOld);
         EXPECT_EQ(read_file(save.string() + ".bak.7"), Bytes(512, 7));
         EXPECT_FALSE(fs::exists(save.string() + ".bak.9"));
         EXPECT_EQ(read_file(save.string() + ".bak"), good_image(0x21));
     }},
    {"damaged copies stop at 8 names: files of another size stay",
     [](const fs::path &, const fs::path &save) {
         write_file(save, kOld);
         write_file(save.string() + ".bak", good_image(0x21));
         for (int n = 1; n <= 8; n++)
             write_file(save.string() + ".bak." + std::to_string(n), Bytes(n == 3 ? 512 : 3, 9));
     },
     {"the damaged save as read is kept as ", "save.eep.bak.3\n"},
     false, false,
     [](const fs::path &, const fs::path &save) {
         EXPECT_EQ(read_file(save.string() + ".bak.3"), kOld);
         EXPECT_EQ(read_file(save.string() + ".bak.8"), Bytes(3, 9));
         EXPECT_FALSE(fs::exists(save.string() + ".bak.9"));
     }},
    {"a damaged save already kept is not kept again",
     [](const fs::path &, const fs::path &save) {
         write_file(save, kOld);
         write_file(save.string() + ".bak", good_image(0x21));
         write_file(save.string() + ".bak.2", kOld);
     },
     {"save.eep.bak, is restored"},
     false, false,
     [](const fs::path &, const fs::path &save) {
         EXPECT_FALSE(fs::exists(save.string() + ".bak.1"));
         EXPECT_FALSE(fs::exists(save.string() + ".bak.3"));
         EXPECT_EQ(read_file(save.string() + ".bak.2"), kOld);
     }},
    {"a file-size limit: the message, the old file whole, no temporary left",
     [](const fs::path &, const fs::path &save) { write_file(save, kOld); },
     {"can't write", "kept only until the program ends"},
     false, true,
     [](const fs::path &dir, const fs::path &save) {
         EXPECT_EQ(read_file(save), kOld);
         EXPECT_TRUE(no_temporary_left(dir));
     }},
};

// Runs the first access and one write in a child; returns what it logged.
std::string run_save_child(const fs::path &save, bool size_limit, int *status)
{
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0)
        return "";
    pid_t child = fork();
    if (child == 0) {
        close(pipe_fds[0]);
        dup2(pipe_fds[1], STDERR_FILENO);
        port_install_signals();
        alarm(5);
        if (size_limit) {
            struct rlimit limit = {0, 0};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        std::string path = save.string();
        port_settings.save_path = path.c_str();
        eeprom_reset();
        std::array<uint8_t, 8> got;
        eeprom_file_read(3, got.data());
        write_save(saved_image());
        eeprom_file_read(3, got.data());
        // The game reads what it wrote, whatever became of the file.
        _exit(got == native_block(saved_image(), 3) ? 0 : 3);
    }
    close(pipe_fds[1]);
    std::string log;
    char piece[512];
    ssize_t got;
    while ((got = read(pipe_fds[0], piece, sizeof piece)) > 0)
        log.append(piece, static_cast<size_t>(got));
    close(pipe_fds[0]);
    waitpid(child, status, 0);
    return log;
}

TEST(SavePath, EachKindOfPathIsWrittenOrRefusedWithoutLossOrHang)
{
    for (const SavePathCase &c : save_path_cases) {
        SCOPED_TRACE(c.name);
        if (c.root_only && geteuid() != 0) {
            std::printf("skipped (needs root): %s\n", c.name);
            continue;
        }
        char pattern_dir[] = "/tmp/mq_savepath_XXXXXX";
        fs::path dir = mkdtemp(pattern_dir);
        fs::path save = dir / "save.eep";
        c.prepare(dir, save);
        int status = 0;
        std::string log = run_save_child(save, c.size_limit, &status);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << "\n" << log;
        for (const char *text : c.log)
            EXPECT_NE(log.find(text), std::string::npos) << text << " not in:\n" << log;
        if (c.log.empty()) {
            EXPECT_EQ(log, "");
        }
        c.check(dir, save);
        fs::remove_all(dir);
    }
}

// Temporary files of processes that ended are removed at the first access;
// those of running processes stay.
TEST_F(EepromFile, StaleTemporaryFilesOfEndedProcessesAreRemoved)
{
    pid_t ended = fork();
    if (ended == 0)
        _exit(0);
    waitpid(ended, nullptr, 0);
    write_file(path_, kOld);
    const std::string stale = path_ + "." + std::to_string(ended) + ".tmp";
    const std::string running = path_ + ".1.tmp";  // init's
    const std::string other = path_ + ".x1.tmp";
    for (const std::string &name : {stale, running, other})
        write_file(name, Bytes(5, 1));
    std::array<uint8_t, 8> old_block;
    old_block.fill(0x42);
    EXPECT_EQ(read_block(3), old_block);
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(running));
    EXPECT_TRUE(fs::exists(other));
}

// The temporary files of the save's copies are cleared too; names that
// only look alike, and those of running processes, stay.
TEST_F(EepromFile, StaleTemporaryCopiesAreRemoved)
{
    pid_t ended = fork();
    if (ended == 0)
        _exit(0);
    waitpid(ended, nullptr, 0);
    const std::string pid = std::to_string(ended);
    const struct {
        std::string name;
        bool removed;
    } cases[] = {
        {path_ + ".bak." + pid + ".tmp", true},
        {path_ + ".bak.3." + pid + ".tmp", true},
        {path_ + ".bak.12345678." + pid + ".tmp", true},
        {path_ + ".bak.1.tmp", false},             // init's: running
        {path_ + ".bak.3.1.tmp", false},           // init's: running
        {path_ + ".bakx." + pid + ".tmp", false},
        {path_ + ".bak.x." + pid + ".tmp", false},
        {path_ + ".bak.." + pid + ".tmp", false},
        {path_ + ".bak.1234567890." + pid + ".tmp", false},
        {path_ + "bak." + pid + ".tmp", false},
        {(dir_ / "other.eep.bak.").string() + pid + ".tmp", false},
    };
    for (const auto &c : cases)
        write_file(c.name, Bytes(5, 1));
    read_block(0);
    for (const auto &c : cases)
        EXPECT_EQ(fs::exists(c.name), !c.removed) << c.name;
}

// A save's writes as the game makes them: the semaphore at "in progress"
// ("MQWORKIN"), the best times of levels 0 and 1, the record's 32 blocks,
// the semaphore at "complete".
struct SaveWrite {
    uint32_t block;
    std::array<uint8_t, 8> data;
    const Bytes *file;  // what the file holds after it (null: no file)
};

void add_save(std::vector<SaveWrite> &writes, const Bytes &image, const Bytes *before)
{
    Bytes working = image;
    std::copy_n("MQWORKIN", 8, working.begin() + 504);
    writes.push_back({63, native_block(working, 63), before});
    writes.push_back({32, native_block(image, 32), before});
    for (uint32_t block = 0; block < 32; block++)
        writes.push_back({block, native_block(image, block), before});
    writes.push_back({63, native_block(image, 63), &image});
}

// A finished save whose record keeps level 0's best time (its state 2):
// the time and its check half (time XOR 0x5A3C) at 256, both big-endian.
Bytes timed_save(uint8_t fill, uint16_t time)
{
    Bytes image = good_image(fill);
    image[24] = 2;
    image[252] = image[253] = image[254] = image[255] = 0;
    uint8_t checks[4];
    for (int k = 0; k < 4; k++)
        checks[k] = uint8_t(si_data_crc(image.data() + 32 * k) + si_data_crc(image.data() + 128 + 32 * k));
    std::copy(checks, checks + 4, image.begin() + 252);
    const uint16_t check = time ^ 0x5A3C;
    image[256] = uint8_t(time >> 8);
    image[257] = uint8_t(time);
    image[258] = uint8_t(check >> 8);
    image[259] = uint8_t(check);
    return image;
}

std::vector<std::string> names_in(const fs::path &dir)
{
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A fresh game's writes: the new game's record (no semaphore yet: not a
// save), then two saves. Killed after any of them, the run leaves no file
// before the first save is finished and the last finished save after, never
// a copy or a temporary file; the next run reads that (or an empty save)
// without a word.
TEST_F(EepromFile, AKillAfterAnyWriteOfAFreshGameLeavesTheLastFinishedSave)
{
    const Bytes first = timed_save(0x21, 456), second = timed_save(0x33, 321);
    const Bytes empty(512, 0);
    std::vector<SaveWrite> writes;
    for (uint32_t block = 0; block < 32; block++)
        writes.push_back({block, native_block(first, block), nullptr});
    add_save(writes, first, nullptr);
    add_save(writes, second, &first);
    ASSERT_EQ(writes.size(), 32u + 35u + 35u);
    for (size_t kill = 0; kill <= writes.size(); kill++) {
        SCOPED_TRACE("killed after write " + std::to_string(kill));
        fs::remove_all(dir_);
        fs::create_directory(dir_);
        eeprom_reset();
        for (size_t w = 0; w < kill; w++)
            eeprom_file_write(writes[w].block, writes[w].data.data());
        const Bytes *left = kill > 0 ? writes[kill - 1].file : nullptr;
        if (left) {
            EXPECT_EQ(read_file(path_), *left);
            EXPECT_EQ(names_in(dir_), (std::vector<std::string>{"save.eep", "save.eep.lock"}));
        } else {
            EXPECT_FALSE(fs::exists(path_));
        }
        eeprom_reset();
        testing::internal::CaptureStderr();
        for (uint32_t block = 0; block < 64; block++)
            EXPECT_EQ(read_block(block), native_block(left ? *left : empty, block)) << block;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
}

// Over a save read at start: the run's first finished save keeps it as
// "FILE.bak" (a damaged one with no good copy too), later saves leave that
// copy; a kill before a save is finished leaves the file as it was.
TEST_F(EepromFile, TheSaveAsReadIsKeptAndEachSaveReplacesTheFileWhole)
{
    const Bytes found_good = timed_save(0x44, 100);
    Bytes cut_short = found_good;
    std::copy_n("MQWORKIN", 8, cut_short.begin() + 504);
    const Bytes first = timed_save(0x21, 456), second = timed_save(0x33, 321);
    const struct {
        const char *what;
        const Bytes *found;
    } cases[] = {{"a good save", &found_good}, {"a save cut short", &cut_short}};
    for (const auto &c : cases) {
        std::vector<SaveWrite> writes;
        add_save(writes, first, c.found);
        add_save(writes, second, &first);
        for (size_t kill = 0; kill <= writes.size(); kill++) {
            SCOPED_TRACE(std::string(c.what) + ", killed after write " + std::to_string(kill));
            fs::remove_all(dir_);
            fs::create_directory(dir_);
            write_file(path_, *c.found);
            eeprom_reset();
            testing::internal::CaptureStderr();
            for (size_t w = 0; w < kill; w++)
                eeprom_file_write(writes[w].block, writes[w].data.data());
            std::string log = testing::internal::GetCapturedStderr();
            EXPECT_EQ(log.find("can't"), std::string::npos) << log;
            EXPECT_EQ(read_file(path_), kill > 0 ? *writes[kill - 1].file : *c.found);
            if (kill >= 35) {
                EXPECT_EQ(read_file(path_ + ".bak"), *c.found);
                EXPECT_EQ(names_in(dir_), (std::vector<std::string>{"save.eep", "save.eep.bak", "save.eep.lock"}));
            } else if (kill > 0) {
                EXPECT_EQ(names_in(dir_), (std::vector<std::string>{"save.eep", "save.eep.lock"}));
            }
        }
    }
}

// A save another run holds is read but never written; the log says so
// once. Let go, the next run writes it.
TEST_F(EepromFile, ASaveInUseByAnotherRunIsNeverWritten)
{
    write_file(path_, kOld);
    const std::string lock = path_ + ".lock";
    const struct {
        const char *what;
        bool held;
    } cases[] = {{"held by another run", true}, {"free", false}, {"held again", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        eeprom_reset();
        int fd = open(lock.c_str(), O_RDONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        if (c.held) {
            ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
        }
        testing::internal::CaptureStderr();
        std::array<uint8_t, 8> old_block;
        old_block.fill(0x42);
        EXPECT_EQ(read_block(5), old_block);
        write_save(good_image(0x33));
        std::string log = testing::internal::GetCapturedStderr();
        const std::string line = "save " + path_ + ": in use by another run: this run reads it but never writes it\n";
        if (c.held) {
            EXPECT_EQ(log, line);
            EXPECT_EQ(read_file(path_), kOld);
        } else {
            EXPECT_EQ(log.find("in use"), std::string::npos) << log;
            EXPECT_EQ(read_file(path_), good_image(0x33));
            // Held by this run now: another open of the lock cannot take it.
            EXPECT_NE(flock(fd, LOCK_EX | LOCK_NB), 0);
            write_file(path_, kOld);
        }
        close(fd);
    }
}

// A cause that stays is reported once however many blocks are written; a
// write that works in between lets a later failure be reported again.
TEST(SaveWriteFailure, ACauseThatStaysIsReportedOnce)
{
    const struct {
        const char *what;
        bool read_only_folder;     // a folder the user may not write (as nobody when root)
        bool heal_between;         // the folder made between two saves
        int lines;
    } cases[] = {
        {"a missing folder, two saves", false, false, 1},
        {"a read-only folder, two saves", true, false, 1},
        {"a missing folder made between two saves", false, true, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        char pattern_dir[] = "/tmp/mq_savefail_XXXXXX";
        fs::path dir = mkdtemp(pattern_dir);
        fs::path save = c.read_only_folder ? dir / "save.eep" : dir / "no" / "save.eep";
        if (c.read_only_folder)
            fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                     fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
        int pipe_fds[2];
        ASSERT_EQ(pipe(pipe_fds), 0);
        pid_t child = fork();
        if (child == 0) {
            close(pipe_fds[0]);
            dup2(pipe_fds[1], STDERR_FILENO);
            alarm(5);
            if (c.read_only_folder && geteuid() == 0 && setuid(65534) != 0)
                _exit(4);
            std::string path = save.string();
            port_settings.save_path = path.c_str();
            eeprom_reset();
            for (int save_number = 0; save_number < 2; save_number++) {
                write_save(good_image(0x21));
                if (c.heal_between && save_number == 0) {
                    fs::create_directory(dir / "no");
                    write_save(good_image(0x33));
                    fs::remove(dir / "no" / "save.eep");
                    fs::remove_all(dir / "no");
                }
            }
            _exit(0);
        }
        close(pipe_fds[1]);
        std::string log;
        char piece[512];
        ssize_t got;
        while ((got = read(pipe_fds[0], piece, sizeof piece)) > 0)
            log.append(piece, static_cast<size_t>(got));
        close(pipe_fds[0]);
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        int lines = 0;
        for (size_t at = log.find("can't write"); at != std::string::npos; at = log.find("can't write", at + 1))
            lines++;
        EXPECT_EQ(lines, c.lines) << log;
        EXPECT_FALSE(fs::exists(dir / "save.eep"));
        fs::permissions(dir, fs::perms::owner_all);
        fs::remove_all(dir);
    }
}

// CRCs of a CRC-8 (polynomial 0x85) in Python over the console-order bytes.
TEST(SaveBlockCrc, TheCrcIsOverTheConsolesByteOrder)
{
    static uint8_t records[4 * 256 + 128];
    eeprom_set_save_records(records);
    uint8_t *in_record = records + 256 + 8;   // address 8 of the second record
    uint8_t *in_times = records + 1024 + 32;  // the best times
    for (int i = 0; i < 32; i++) {
        in_record[i] = static_cast<uint8_t>(i);
        in_times[i] = static_cast<uint8_t>(i);
    }
    EXPECT_EQ(n64_save_block_crc(in_record), 0x22);
    EXPECT_EQ(n64_save_block_crc(in_times), 0xD8);
    // The game's own bytes are left as they were.
    EXPECT_EQ(in_record[2], 2);
    eeprom_set_save_records(nullptr);
}

} // namespace

namespace {

// The erase's image in the file: the new game's record (name "NEW GAME" in
// the game's order, its check bytes right) and the semaphore at
// write-in-progress ("MQWORKIN"); the best times stay as they were.
Bytes erased_image(const Bytes &before)
{
    Bytes image = before;
    std::fill(image.begin(), image.begin() + 256, 0);
    std::copy_n("NEW GAME", 8, image.begin());
    native_swap_eeprom(image.data(), 0, 8);
    uint8_t checks[4];
    for (int k = 0; k < 4; k++)
        checks[k] = uint8_t(si_data_crc(image.data() + 32 * k) + si_data_crc(image.data() + 128 + 32 * k));
    std::copy(checks, checks + 4, image.begin() + 252);
    std::copy_n("MQWORKIN", 8, image.begin() + 504);
    return image;
}

// The erase as the game makes it: the record's 32 blocks, the semaphore,
// then (commit) the host's replace.
void write_erase(const Bytes &erased, size_t steps, bool commit)
{
    for (size_t w = 0; w < steps && w < 33; w++) {
        uint32_t block = w < 32 ? static_cast<uint32_t>(w) : 63;
        eeprom_file_write(block, native_block(erased, block).data());
    }
    if (commit && steps > 33)
        eeprom_file_commit();
}

} // namespace

// An erase over a finished save: the file keeps the save until the new
// record is whole; with the save's semaphore still complete that is a
// finished new game, which replaces it (the save kept as "FILE.bak"); the
// commit after the in-progress semaphore leaves the erased game. The next
// run reads what was left as it is (not the copy) without a word.
TEST_F(EepromFile, AnEraseLastsAndTheNextRunReadsTheErasedGame)
{
    const Bytes found = timed_save(0x44, 100);
    const Bytes erased = erased_image(found);
    Bytes renewed = erased;
    std::copy_n("MQSAVED!", 8, renewed.begin() + 504);
    ASSERT_NE(erased, found);
    const struct {
        size_t steps;
        bool commit;
        const Bytes *file;
        bool bak;
    } cases[] = {
        {0, true, &found, false},   {1, true, &found, false},     {31, true, &found, false},
        {32, true, &renewed, true}, {33, true, &renewed, true},   {34, true, &erased, true},
        {34, false, &renewed, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("steps " + std::to_string(c.steps) + (c.commit ? " with commit" : " without commit"));
        fs::remove_all(dir_);
        fs::create_directory(dir_);
        write_file(path_, found);
        eeprom_reset();
        testing::internal::CaptureStderr();
        read_block(0);
        write_erase(erased, c.steps, c.commit);
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(log.find("can't"), std::string::npos) << log;
        EXPECT_EQ(read_file(path_), *c.file);
        if (c.bak)
            EXPECT_EQ(read_file(path_ + ".bak"), found);
        else
            EXPECT_FALSE(fs::exists(path_ + ".bak"));
        eeprom_reset();
        testing::internal::CaptureStderr();
        for (uint32_t block = 0; block < 64; block++)
            EXPECT_EQ(read_block(block), native_block(*c.file, block)) << block;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
}

// A save cut short beside a good copy still reads as the copy: only a
// new-game record with the in-progress semaphore counts as erased.
TEST_F(EepromFile, OnlyAnErasedNewGameIsReadAsItIs)
{
    const Bytes good = timed_save(0x44, 100);
    const Bytes erased = erased_image(good);
    Bytes cut_short = good;
    std::copy_n("MQWORKIN", 8, cut_short.begin() + 504);
    Bytes renamed = erased;
    renamed[0] ^= 0x01;
    Bytes bad_checks = erased;
    bad_checks[252] ^= 0x01;
    Bytes finished_new = erased;
    std::copy_n("MQSAVED!", 8, finished_new.begin() + 504);
    Bytes first_byte_off = finished_new;  // every semaphore byte counts
    first_byte_off[504] ^= 0x01;
    const struct {
        const char *what;
        const Bytes *file;
        const Bytes *reads;
    } cases[] = {
        {"erased", &erased, &erased},
        {"cut short", &cut_short, &good},
        {"another name", &renamed, &good},
        {"wrong check bytes", &bad_checks, &good},
        {"a finished new game", &finished_new, &finished_new},
        {"write-complete but for its first byte", &first_byte_off, &good},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir_);
        fs::create_directory(dir_);
        write_file(path_, *c.file);
        write_file(path_ + ".bak", good);
        eeprom_reset();
        testing::internal::CaptureStderr();
        for (uint32_t block = 0; block < 64; block++)
            EXPECT_EQ(read_block(block), native_block(*c.reads, block)) << block;
        testing::internal::GetCapturedStderr();
    }
}

// Killed at any moment while erasing and saving by turns, the file is the
// good save, the erased game or (between the record and the semaphore) the
// finished new game, whole.
TEST_F(EepromFile, AKillDuringAnEraseLeavesTheSaveOrTheErasedGame)
{
    const Bytes good = timed_save(0x44, 100);
    const Bytes erased = erased_image(good);
    Bytes renewed = erased;
    std::copy_n("MQSAVED!", 8, renewed.begin() + 504);
    for (int round = 0; round < 25; round++) {
        write_file(path_, good);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            eeprom_reset();
            for (;;) {
                write_erase(erased, 34, true);
                write_save(good);
            }
        }
        usleep(static_cast<useconds_t>(500 + round * 400));
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        Bytes left = read_file(path_);
        ASSERT_EQ(left.size(), 512u) << "round " << round;
        EXPECT_TRUE(left == good || left == erased || left == renewed) << "round " << round;
    }
}

// A save whose record bytes all differ (byte i is 13 i + 5): check byte k is
// the sum of the CRC-8s (polynomial 0x85 over the bytes and eight zero bits)
// of the record's pieces k and 4 + k, the check bytes taken as zero. The
// check bytes here come from that long division done apart from the program.
// A check over the wrong pieces reads the good save as damaged.
TEST_F(EepromFile, EachCheckByteIsOverItsOwnTwoPieces)
{
    Bytes varied(512, 0);
    for (int i = 0; i < 252; i++)
        varied[i] = static_cast<uint8_t>(i * 13 + 5);
    const uint8_t checks[4] = {0xBE, 0xBC, 0x44, 0x73};
    std::copy(checks, checks + 4, varied.begin() + 252);
    // Every level's best time right (time, time XOR 0x5A3C, big-endian), so
    // whichever levels the record keeps, only the check bytes decide.
    for (int level = 0; level < 60; level++) {
        const uint16_t time = static_cast<uint16_t>(100 + level), check = time ^ 0x5A3C;
        const uint8_t pair[4] = {uint8_t(time >> 8), uint8_t(time), uint8_t(check >> 8), uint8_t(check)};
        std::copy(pair, pair + 4, varied.begin() + 256 + 4 * level);
    }
    std::copy_n("MQSAVED!", 8, varied.begin() + 504);
    const Bytes kept = good_image(0x21);
    const struct {
        const char *what;
        size_t flipped; // a byte changed (0: none)
        bool good;
    } cases[] = {
        {"as made", 0, true},   {"check byte 0", 252, false}, {"check byte 1", 253, false},
        {"check byte 2", 254, false}, {"check byte 3", 255, false}, {"piece 0", 31, false},
        {"piece 4", 128, false}, {"piece 7", 251, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir_);
        fs::create_directory(dir_);
        Bytes file = varied;
        if (c.flipped)
            file[c.flipped] ^= 0x01;
        write_file(path_, file);
        write_file(path_ + ".bak", kept);
        eeprom_reset();
        testing::internal::CaptureStderr();
        for (uint32_t block = 0; block < 64; block++)
            EXPECT_EQ(read_block(block), native_block(c.good ? file : kept, block)) << block;
        testing::internal::GetCapturedStderr();
    }
}
