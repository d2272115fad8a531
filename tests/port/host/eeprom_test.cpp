#include "port/host/eeprom.h"

#include "port/host/port.h"

#include <gtest/gtest.h>

#include <array>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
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

TEST_F(EepromFile, AWriteLeavesTheWhole512ByteImageInTheFile)
{
    eeprom_file_write(3, kBlock.data());
    Bytes expected(512, 0);
    std::copy(kBlock.begin(), kBlock.end(), expected.begin() + 24);
    EXPECT_EQ(read_file(path_), expected);

    // Another block rewrites all 512 bytes, the earlier block kept.
    const std::array<uint8_t, 8> other = {1, 2, 3, 4, 5, 6, 7, 8};
    eeprom_file_write(7, other.data());
    std::copy(other.begin(), other.end(), expected.begin() + 56);
    EXPECT_EQ(read_file(path_), expected);

    // No temporary file is left beside the save.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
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
        Bytes file = read_file(path_);
        ASSERT_EQ(file.size(), 512u);
        EXPECT_TRUE(std::equal(c.file.begin(), c.file.end(), file.begin() + c.block * 8)) << c.block;
        EXPECT_EQ(read_block(c.block), native) << c.block;
    }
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

TEST_F(EepromFile, AFailedWriteWarnsAndLeavesTheSaveAsItWas)
{
    Bytes old(512, 0x42);
    write_file(path_, old);
    // The temporary file's place is taken by a folder, so it cannot be made.
    fs::create_directory(path_ + "." + std::to_string(getpid()) + ".tmp");

    testing::internal::CaptureStderr();
    eeprom_file_write(2, kBlock.data());
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("can't write"), std::string::npos) << log;
    EXPECT_EQ(read_file(path_), old);
    // The game still reads what it wrote.
    EXPECT_EQ(read_block(2), kBlock);
}

TEST_F(EepromFile, AWriteIntoAMissingFolderWarns)
{
    std::string missing = (dir_ / "no" / "save.eep").string();
    port_settings.save_path = missing.c_str();
    testing::internal::CaptureStderr();
    eeprom_file_write(0, kBlock.data());
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find(missing), std::string::npos) << log;
    EXPECT_EQ(read_block(0), kBlock);
}

// A process killed at any moment while it saves leaves either the old or the
// new image, whole: never a short file, never a mix.
TEST_F(EepromFile, AKillDuringSavingNeverLeavesAShortOrMixedFile)
{
    Bytes image_a(512, 0);
    Bytes image_b(512, 0);
    for (int i = 0; i < 8; i++) {
        image_a[i] = 0xA0 + i;
        image_b[i] = 0xB0 + i;
    }
    for (int round = 0; round < 25; round++) {
        write_file(path_, image_a);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            eeprom_reset();
            for (;;) {
                eeprom_file_write(0, image_b.data());
                eeprom_file_write(0, image_a.data());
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
