// The source check that both programs run before opening a dump: each
// input that is no dump is named by what it is, and no dump, whatever its
// format, generation or first bytes, is taken for one of them.

#include "dump_source_check.h"

#include "ora_dump_writer_generations.h"
#include "ora_dump_writer_pump.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace {

std::string bytes_text(const std::vector<std::uint8_t>& b)
{
    return std::string(b.begin(), b.end());
}

class source_check : public ::testing::Test {
protected:
    std::string write(const std::string& name, const std::string& content)
    {
        const std::string path = dir.file(name);
        tk_test::write_file(path, content);
        return path;
    }
    tk_test::temp_dir dir;
};

TEST_F(source_check, InputsThatAreNoDumpSayWhatTheyAre)
{
    using namespace std::string_literals;
    // What each compressor writes first, with some bytes after it.
    const std::string tail(200, '\x5a');
    struct row {
        const char* name;
        std::string content;
        std::string says;
    };
    const std::vector<row> rows = {
        {"empty.dmp", "", "is empty"},
        {"x.dmp.gz", "\x1f\x8b\x08\x08\x00\x00\x00\x00\x00\x03x.dmp\x00"s + tail,
         "is gzip-compressed: decompress it first (gunzip)"},
        {"x.dmp.bz2", "BZh91AY&SY\x12\x34\x56\x78"s + tail, "is bzip2-compressed: decompress it first (bunzip2)"},
        {"x.dmp.xz", "\xfd" "7zXZ\x00\x00\x04\xe6\xd6\xb4\x46"s + tail,
         "is xz-compressed: decompress it first (unxz)"},
        {"x.zip", "PK\x03\x04\x14\x00\x00\x00\x08\x00"s + tail, "is zip-compressed: decompress it first (unzip)"},
        {"empty.zip", "PK\x05\x06"s + std::string(18, '\0'), "is zip-compressed: decompress it first (unzip)"},
        {"script.sql", "-- the schema\r\nCREATE TABLE emp (\n\tid NUMBER(4) NOT NULL\n);\n",
         "is a text file, not an Oracle export"},
        {"note.dmp", "x", "is a text file, not an Oracle export"},
        {"latin1.sql", "INSERT INTO t VALUES ('caf\xe9');\n", "is a text file, not an Oracle export"},
        {"utf16.sql", "\xff\xfe" "C\0R\0E\0A\0T\0E\0"s, "is a text file, not an Oracle export"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string path = write(r.name, r.content);
        EXPECT_EQ(dump_source_problem(path), "Source file '" + path + "' " + r.says);
    }
}

TEST_F(source_check, FilesThatCannotBeUsedAreNamedWithTheCause)
{
    const std::string d = dir.path();
    ASSERT_EQ(::mkdir(dir.file("folder.dmp").c_str(), 0755), 0);
    ASSERT_EQ(::symlink(dir.file("gone.dmp").c_str(), dir.file("link.dmp").c_str()), 0);
    ASSERT_EQ(::mkfifo(dir.file("pipe.dmp").c_str(), 0644), 0);
    const std::string verify = "\nPlease verify the correct file name was given.";
    EXPECT_EQ(dump_source_problem(d + "/none.dmp"), "Source file does not exist: '" + d + "/none.dmp'" + verify);
    EXPECT_EQ(dump_source_problem(""), "Source file does not exist: ''" + verify);
    EXPECT_EQ(dump_source_problem(d + "/folder.dmp"), "Source is a directory, not a dump file: '" + d + "/folder.dmp'");
    EXPECT_EQ(dump_source_problem(d + "/link.dmp"), "Source file does not exist: '" + d +
                                                        "/link.dmp' (a symbolic link to '" + d +
                                                        "/gone.dmp', which does not exist)" + verify);
    // A pipe would give no length to read a dump by; the check must not
    // wait for a writer either.
    EXPECT_EQ(dump_source_problem(d + "/pipe.dmp"), "Source is not a regular file, not a dump file: '" + d +
                                                        "/pipe.dmp'");
}

TEST_F(source_check, DumpsOfEveryFormatPass)
{
    std::vector<std::pair<std::string, std::string>> dumps;
    for (const ora_rows::generation& g : ora_rows::generations)
        dumps.emplace_back(std::string("classic ") + g.name, bytes_text(ora_rows::dump_of(g)));
    dumps.emplace_back("data pump", bytes_text(ora_pump::export_writer::whole({})));
    dumps.emplace_back("the sample", tk_test::read_file(VELC_SAMPLE_DUMP));
    // A classic export's first line judged by its bytes would make a text
    // file of a dump whose kind and character-set bytes are printable
    // (AL32UTF8 is 03 69, "\x03i").
    dumps.emplace_back("classic, printable first bytes", "AiiEXPORT:V12.01.00\nDSCOTT\nRUSERS\n");
    for (const auto& [name, content] : dumps) {
        SCOPED_TRACE(name);
        EXPECT_EQ(dump_source_problem(write("d.dmp", content)), "");
    }
    const std::filesystem::path real = VELC_REAL_DATA_DIR;
    if (!std::filesystem::is_directory(real))
        GTEST_SKIP() << "no real dumps at " << real;
    int seen = 0;
    for (const auto& entry : std::filesystem::directory_iterator(real)) {
        if (entry.path().extension() != ".dmp")
            continue;
        SCOPED_TRACE(entry.path().string());
        EXPECT_EQ(dump_source_problem(entry.path().string()), "");
        ++seen;
    }
    EXPECT_GT(seen, 0);
}

}  // namespace
