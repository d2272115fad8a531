#include "port/host/rom.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary) << text;
}

class RomMigrateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = fs::temp_directory_path() / ("mq_rom_migrate_" + std::to_string(getpid()));
        fs::remove_all(root);
        fs::create_directories(root / "Tolvrane");
        fs::create_directories(root / "Marrowquist");
        fs::create_directories(root / "Other");
    }
    void TearDown() override { fs::remove_all(root); }
    fs::path root;
};

TEST_F(RomMigrateTest, CopiesOnlyFromTheMatchingOldFolder)
{
    // A save larger than one 4096-byte piece, with every byte value.
    std::string save;
    for (int i = 0; i < 9000; i++)
        save.push_back((char)(i * 37));
    write_file(root / "Tolvrane" / "tolvrane.eep", save);

    struct Case {
        std::string pref;
        bool copies;
    };
    const Case cases[] = {
        {(root / "Marrowquist").string() + "/", true},
        {(root / "Marrowquist").string(), false},   // no separator at the end
        {(root / "Other").string() + "/", false},
        {"Marrowquist/", true},                     // exactly the 12 characters
        {"arrowquist/", false},                     // shorter than 12
    };
    for (const Case &c : cases) {
        fs::path target = root / "target.eep";
        fs::remove(target);
        fs::path cwd = fs::current_path();
        fs::current_path(c.pref.find('/') == 0 ? cwd : root);
        rom_migrate_file(c.pref.c_str(), "tolvrane.eep", target.c_str());
        fs::current_path(cwd);
        EXPECT_EQ(fs::exists(target), c.copies) << c.pref;
        if (c.copies) {
            EXPECT_EQ(read_file(target), save) << c.pref;
        }
    }
}

TEST_F(RomMigrateTest, KeepsAnExistingNewFileAndIgnoresAMissingOldOne)
{
    std::string pref = (root / "Marrowquist").string() + "/";
    fs::path target = root / "Marrowquist" / "rom-path.txt";
    rom_migrate_file(pref.c_str(), "rom-path.txt", target.c_str());
    EXPECT_FALSE(fs::exists(target));

    write_file(root / "Tolvrane" / "rom-path.txt", "old\n");
    write_file(target, "new\n");
    rom_migrate_file(pref.c_str(), "rom-path.txt", target.c_str());
    EXPECT_EQ(read_file(target), "new\n");
}

// The verdict on an image by its SHA-1: with no release SHA-1 built in
// every image runs unchecked (PORT_ROM_ANY changes nothing); with one, the
// release runs silently and others only under PORT_ROM_ANY.
TEST(RomJudge, VerdictFollowsTheBuildsReleaseSha1AndRomAny)
{
    const char release[] = "a9993e364706816aba3e25717850c26c9cd0d89d";  // sha1("abc")
    const char other[] = "da39a3ee5e6b4b0d3255bfef95601890afd80709";    // sha1("")
    const struct {
        const char *digest;
        const char *release;
        int any;
        RomVerdict verdict;
    } cases[] = {
        {other, "", 0, rom_verdict_unchecked},
        {other, "", 1, rom_verdict_unchecked},
        {release, "", 0, rom_verdict_unchecked},
        {release, release, 0, rom_verdict_release},
        {release, release, 1, rom_verdict_release},
        {other, release, 0, rom_verdict_refused},
        {other, release, 1, rom_verdict_allowed},
        // One digit off is another image.
        {"a9993e364706816aba3e25717850c26c9cd0d89e", release, 0, rom_verdict_refused},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.digest) + " against '" + c.release + "', any " + std::to_string(c.any));
        EXPECT_EQ(rom_judge(c.digest, c.release, c.any), c.verdict);
    }
}

// A build with no release SHA-1 has nothing to hash the image for; the load
// still puts every byte order into the console's, trailing bytes kept.
TEST(RomLoad, WithoutAReleaseSha1EveryOrderLoadsAsItsZ64Bytes)
{
    // An odd length: a v64 file's last byte and an n64 file's last three
    // bytes are no whole halfword or word and stay where they are.
    std::string z64(4 * 1024 * 1024 + 3, '\0');
    for (size_t i = 0; i < z64.size(); i++)
        z64[i] = (char)((i * 131 + (i >> 11)) & 0xFF);
    const char head[4] = {'\x80', '\x37', '\x12', '\x40'};
    z64.replace(0, 4, head, 4);
    std::string v64 = z64, n64 = z64;
    for (size_t i = 0; i + 2 <= z64.size(); i += 2)
        std::swap(v64[i], v64[i + 1]);
    for (size_t i = 0; i + 4 <= z64.size(); i += 4)
        for (int k = 0; k < 4; k++)
            n64[i + k] = z64[i + 3 - k];
    fs::path folder = fs::temp_directory_path() / ("mq_rom_load_" + std::to_string(getpid()));
    fs::create_directories(folder);
    const struct {
        const char *name;
        const std::string &bytes;
    } cases[] = {{"a.z64", z64}, {"a.v64", v64}, {"a.n64", n64}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        rom_reset();
        rom_set_release_sha1("");
        write_file(folder / c.name, c.bytes);
        rom_load((folder / c.name).c_str());
        ASSERT_EQ(rom_image_size(), z64.size());
        EXPECT_EQ(std::string((const char *)rom_image(), rom_image_size()), z64);
        EXPECT_EQ(rom_is_acceptable((folder / c.name).c_str()), 1);
    }
    rom_reset();
    fs::remove_all(folder);
}

} // namespace
