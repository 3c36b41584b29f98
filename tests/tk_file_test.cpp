/*
 * Tests the file helpers: opening tk_stdio_file by mode, reads and writes at offsets with their
 * range failures, existence and folder tests, tk_temp_chdir, splitting paths with tk_file_name,
 * the module path, and where the home, config and documents folders are found. It also covers the
 * desktop hooks and tk_replace_file, whose seams fail the flush or act just before its rename.
 * Fixtures based on home_fixture give each test its own HOME in a temporary folder. Failures are
 * checked through raised and expect_failure, which compare the tk_exception's message and level.
 */
#include "test_support.h"
#include "tk_desktop.h"
#include "tk_exception.h"
#include "tk_file.h"
#include "tk_file_name.h"
#include "tk_logger.h"
#include "tk_replace_file.h"
#include "tk_temp_chdir.h"
#include "tk_unicode.h"
#include "tk_utils.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

std::string cwd()
{
    return std::filesystem::current_path().string();
}

bool exists(const std::string& path)
{
    struct stat st {};
    // stat follows links, so a dangling link counts as missing.
    return ::stat(path.c_str(), &st) == 0;
}

// Runs f and gives the tk_exception it raised; fails the test when it raised
// nothing.
tk_exception raised(const std::function<void()>& f)
{
    try {
        f();
    } catch (const tk_exception& e) {
        // Gives a copy of the caught exception so the caller can compare its fields.
        return e;
    }
    ADD_FAILURE() << "no tk_exception raised";
    // A placeholder that lets the caller's checks run on after the reported failure.
    return tk_exception("(nothing raised)", -1);
}

void expect_failure(const std::function<void()>& f, const char* text, int level = 1)
{
    tk_exception e = raised(f);
    EXPECT_EQ(e.message, text);
    EXPECT_EQ(e.level, level);
}

// The exact messages tk_stdio_file raises, all at level 1.
constexpr const char* bad_path = "Bad path or busy with another process";
constexpr const char* open_error = "Error opening file";
constexpr const char* read_error = "Error reading from file";

class TkFile : public tk_test::home_fixture {
protected:
    std::string path(const char* name) const { return home.file(name); }
};

}  // namespace

TEST_F(TkFile, OpeningByModeAndMissingOrFolderNames)
{
    ::mkdir(path("folder").c_str(), 0755);
    struct row {
        const char* name;
        int mode;
        const char* failure;  // null: opens
    };
    // Judging by these rows, mode 0 reads an existing file, mode 1 writes into an existing one,
    // and mode 3 creates the file.
    const row rows[] = {
        {"missing", 0, bad_path},
        {"missing", 1, open_error},  // writing without creating needs the file
        {"folder", 0, bad_path},      // open() would succeed on a folder
        {"folder", 1, open_error},
        {"folder", 3, open_error},
        {"created", 3, nullptr},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.name) + " mode " + std::to_string(r.mode));
        auto open = [&] { tk_stdio_file f(path(r.name), r.mode); };
        if (r.failure)
            expect_failure(open, r.failure);
        else
            EXPECT_NO_THROW(open());
    }
    EXPECT_TRUE(exists(path("created")));
    EXPECT_EQ(tk_test::read_file(path("created")), "");
    EXPECT_FALSE(exists(path("missing")));
}

TEST_F(TkFile, CanonicalNameIsTheFullPath)
{
    tk_test::write_file(path("data.bin"), "x");
    tk_temp_chdir in_home(home.path());
    ASSERT_TRUE(in_home.is_changed());
    // The sub folder does not exist, yet the name resolves to the full path with "." and ".."
    // removed.
    tk_stdio_file f("./sub/../data.bin", 0);
    EXPECT_EQ(f.get_canonical_name(), cwd() + "/data.bin");
}

TEST_F(TkFile, ReadsUpToTheEndAndNotBeyond)
{
    tk_test::write_file(path("data.bin"), std::string("\x01\x02\x03\x04\x05\x06", 6));
    tk_stdio_file f(path("data.bin"), 0);
    EXPECT_EQ(f.get_length(), 6);
    char buf[8] = {};
    // get_at gives back the buffer it filled.
    EXPECT_EQ(f.get_at(2, buf, 4), buf);
    EXPECT_EQ(std::string(buf, 4), "\x03\x04\x05\x06");
    // A zero-length read exactly at the end is allowed.
    EXPECT_NO_THROW(f.get_at(6, buf, 0));
    EXPECT_EQ(f.get_char_at(5), 6);
    EXPECT_EQ(f.get_short_at(0), 0x0201);  // the machine's byte order
    // Reads bytes 2 to 5, which are 03 04 05 06, in the machine's byte order.
    EXPECT_EQ(f.get_long_at(2), 0x06050403u);

    // Offset 3 plus 4 bytes ends at 7, past the length of 6.
    expect_failure([&] { f.get_at(3, buf, 4); }, read_error);
    expect_failure([&] { f.get_char_at(6); }, read_error);
    expect_failure([&] { f.get_long_at(3); }, read_error);
    // Negative offsets and lengths are refused like reads past the end.
    expect_failure([&] { f.get_at(-1, buf, 1); }, read_error);
    expect_failure([&] { f.get_at(0, buf, -1); }, read_error);
}

TEST_F(TkFile, PutBeyondTheEndPadsWithZeros)
{
    {
        tk_stdio_file f(path("ctx.bin"), 3);
        f.put_at(0, "abcd", 4);
        EXPECT_EQ(f.get_length(), 4);
        // Writing 2 bytes at offset 10 of a 4-byte file fills bytes 4 to 9 with zeros, giving
        // length 12.
        f.put_at(10, "XY", 2);
        EXPECT_EQ(f.get_length(), 12);
        char buf[12];
        f.get_at(0, buf, 12);
        EXPECT_EQ(std::string(buf, 12), std::string("abcd\0\0\0\0\0\0XY", 12));
        f.put_at(1, "B", 1);  // overwriting in place keeps the size
        EXPECT_EQ(f.get_length(), 12);
    }
    EXPECT_EQ(tk_test::read_file(path("ctx.bin")), std::string("aBcd\0\0\0\0\0\0XY", 12));

    // Mode 1 writes into the existing file without emptying it.
    {
        tk_stdio_file f(path("ctx.bin"), 1);
        f.put_at(12, "!", 1);
    }
    EXPECT_EQ(tk_test::read_file(path("ctx.bin")), std::string("aBcd\0\0\0\0\0\0XY!", 13));
}

TEST_F(TkFile, ReadOnlyFileRefusesWrites)
{
    tk_test::write_file(path("ro.bin"), "abcd");
    tk_stdio_file f(path("ro.bin"), 0);
    // The file was opened with mode 0, so the write fails and leaves the content unchanged.
    tk_exception e = raised([&] { f.put_at(0, "x", 1); });
    EXPECT_EQ(e.message, "Cannot write into file");
    EXPECT_EQ(e.level, 1);
    EXPECT_EQ(tk_test::read_file(path("ro.bin")), "abcd");
}

TEST_F(TkFile, FilesOver4GiBUse64BitOffsets)
{
    const std::int64_t size = std::int64_t{5} << 30;
    // 4 GiB plus 123, an offset that does not fit in 32 bits.
    const std::int64_t marker_at = (std::int64_t{4} << 30) + 123;
    {
        int fd = ::open(path("big.bin").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        // ftruncate makes a sparse file; a file system that refuses it skips the test.
        bool sparse = ::ftruncate(fd, size) == 0;
        if (sparse) {
            ASSERT_EQ(::pwrite(fd, "M", 1, marker_at), 1);
        }
        ::close(fd);
        if (!sparse)
            GTEST_SKIP() << "the temporary folder holds no 5 GiB sparse file";
    }
    tk_stdio_file f(path("big.bin"), 0);
    EXPECT_EQ(f.get_length(), size);
    char buf[3] = {};
    f.get_at(marker_at - 1, buf, 3);
    // The sparse area reads as zeros around the marker.
    EXPECT_EQ(std::string(buf, 3), std::string("\0M\0", 3));
    EXPECT_EQ(f.get_char_at(marker_at), 'M');
    EXPECT_NO_THROW(f.get_at(size - 1, buf, 1));
    // Both would pass a 32-bit or a wrapping range test.
    expect_failure([&] { f.get_at(size - 1, buf, 2); }, read_error);
    // The offset plus length overflows int64, so a range test that wraps would pass it.
    expect_failure([&] { f.get_at(std::numeric_limits<std::int64_t>::max() - 1, buf, 4); },
                   read_error);
    expect_failure([&] { f.get_at(4, buf, std::numeric_limits<std::int64_t>::max()); },
                   read_error);
}

TEST_F(TkFile, DeletingThroughTheBaseRunsTheWholeDestructor)
{
    std::string log = path("trace.log");
    // Threshold 1 lets the destructors' trace lines reach this log.
    tk_logger logger(log.c_str(), true, 1, false);
    std::unique_ptr<tk_file> f = std::make_unique<tk_stdio_file>(path("base.bin"), 3);
    f->put_at(0, "z", 1);
    f.reset();
    std::string text = tk_test::read_file(log);
    auto derived = text.find("tk_stdio_file::dtor\r\n");
    auto base = text.find("tk_file::~tk_file\r\n");
    ASSERT_NE(derived, std::string::npos);
    ASSERT_NE(base, std::string::npos);
    // The derived destructor's line comes before the base's, which shows that deleting through
    // tk_file pointer runs both.
    EXPECT_LT(derived, base);
    EXPECT_EQ(tk_test::read_file(path("base.bin")), "z");
}

TEST_F(TkFile, ExistenceTestsByMode)
{
    tk_test::write_file(path("rw.txt"), "data");
    tk_test::write_file(path("ro.txt"), "data");
    ::chmod(path("ro.txt").c_str(), 0444);
    ::mkdir(path("folder").c_str(), 0755);
    std::wstring wrw = tk_utf8_to_wide(path("rw.txt"));

    EXPECT_TRUE(tk_is_file_exist(path("rw.txt"), 1));
    // Judging by these checks, mode 1 also asks for write access, while 0x4000 asks only whether
    // the file is there.
    EXPECT_TRUE(tk_is_file_exist(path("rw.txt"), 0x4000));
    EXPECT_TRUE(tk_is_file_exist(wrw, 1));
    EXPECT_TRUE(tk_is_file_exist(wrw, 0x4000));
    EXPECT_FALSE(tk_is_file_exist(path("missing"), 0x4000));
    EXPECT_FALSE(tk_is_file_exist(tk_utf8_to_wide(path("missing")), 1));

    // A folder is never a file, whatever the mode.
    for (int mode : {0, 1, 0x1000, 0x4000}) {
        SCOPED_TRACE(mode);
        EXPECT_FALSE(tk_is_file_exist(path("folder"), mode));
        EXPECT_FALSE(tk_is_file_exist(tk_utf8_to_wide(path("folder")), mode));
    }

    // Root may write any file, so the read-only case runs without root.
    std::string ro = path("ro.txt");
    auto result = tk_test::run_as_nobody([&] {
        return !tk_is_file_exist(ro, 1) && tk_is_file_exist(ro, 0x4000) &&
               !tk_is_file_exist(tk_utf8_to_wide(ro), 1) &&
               tk_is_file_exist(tk_utf8_to_wide(ro), 0x4000);
    });
    // nullopt means the rights could not be dropped. A false result still fails at the check
    // below.
    if (!result)
        GTEST_SKIP() << "cannot drop to an unprivileged user";
    EXPECT_TRUE(*result);
}

TEST_F(TkFile, WideCreateModeCreatesOrEmpties)
{
    tk_test::write_file(path("old.txt"), "old content");
    // Mode 0x1000 in the wide form empties an existing file and reports it as present.
    EXPECT_TRUE(tk_is_file_exist(tk_utf8_to_wide(path("old.txt")), 0x1000));
    EXPECT_EQ(tk_test::read_file(path("old.txt")), "");

    EXPECT_TRUE(tk_is_file_exist(tk_utf8_to_wide(path("new \u00e9.txt")), 0x1000));
    EXPECT_TRUE(exists(path("new \u00e9.txt")));

    // The narrow form never creates.
    EXPECT_FALSE(tk_is_file_exist(path("narrow.txt"), 0x1000));
    EXPECT_FALSE(exists(path("narrow.txt")));
}

TEST_F(TkFile, PathTestLeavesTheCurrentDirectory)
{
    tk_test::write_file(path("file.txt"), "x");
    ::mkdir(path("folder").c_str(), 0755);
    std::string before = cwd();
    // Only folders count, with or without a trailing slash; a file, a missing path and the empty
    // string do not.
    EXPECT_TRUE(tk_is_path_exist(path("folder")));
    EXPECT_TRUE(tk_is_path_exist(path("folder") + "/"));
    EXPECT_FALSE(tk_is_path_exist(path("file.txt")));
    EXPECT_FALSE(tk_is_path_exist(path("missing")));
    EXPECT_FALSE(tk_is_path_exist(""));
    EXPECT_EQ(cwd(), before);
}

TEST_F(TkFile, TempChdirChangesBackAtTheEnd)
{
    std::string before = cwd();
    {
        tk_temp_chdir in_home(home.path());
        EXPECT_TRUE(in_home.is_changed());
        EXPECT_EQ(in_home.get_saved_directory(), before);
        // Compared as equivalent, because the current path may reach the folder by a different
        // spelling, such as through a link.
        EXPECT_EQ(std::filesystem::equivalent(cwd(), home.path()), true);
    }
    EXPECT_EQ(cwd(), before);
    {
        // A missing folder leaves the directory unchanged, and is_changed says so.
        tk_temp_chdir nowhere(path("missing"));
        EXPECT_FALSE(nowhere.is_changed());
        EXPECT_EQ(cwd(), before);
    }
    EXPECT_EQ(cwd(), before);
    {
        tk_temp_chdir program_folder("");
        EXPECT_TRUE(program_folder.is_changed());
        // The empty path means the program's folder; tk_get_module_dir ends in a slash and cwd
        // does not.
        EXPECT_EQ(cwd() + "/", tk_get_module_dir());
    }
    EXPECT_EQ(cwd(), before);
}

TEST_F(TkFile, SplitsAgainstTheWorkingDirectory)
{
    tk_temp_chdir in_home(home.path());
    ASSERT_TRUE(in_home.is_changed());
    const std::string base = cwd() + "/";
    struct row {
        const char* path;
        std::string directory;
        const char* name;
        const char* extension;
    };
    // The last dot starts the extension, so ".bashrc" has no name. A trailing slash leaves both
    // name and extension empty, a dot in a folder name is not an extension, a backslash is an
    // ordinary character, "." and ".." are resolved, and a trailing dot is an extension of its
    // own.
    const row rows[] = {
        {"dir/sub/file.ext", base + "dir/sub/", "file", ".ext"},
        {".bashrc", base, "", ".bashrc"},
        {"a/b/", base + "a/b/", "", ""},
        {"x.tar.gz", base, "x.tar", ".gz"},
        {"dir.d/file", base + "dir.d/", "file", ""},
        {"back\\slash.txt", base, "back\\slash", ".txt"},
        {"./p/../q.txt", base, "q", ".txt"},
        {"/abs/./x/../name.", "/abs/", "name", "."},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.path);
        tk_file_name n(r.path);
        EXPECT_EQ(n.drive, "");
        EXPECT_EQ(n.directory, r.directory);
        EXPECT_EQ(n.name, r.name);
        EXPECT_EQ(n.extension, r.extension);
        EXPECT_EQ(n.get_path(), r.directory);
        EXPECT_EQ(n.get_full_name(), r.directory + r.name + r.extension);

        tk_file_wname w(tk_utf8_to_wide(r.path));
        EXPECT_EQ(w.drive, L"");
        EXPECT_EQ(w.directory, tk_utf8_to_wide(r.directory));
        EXPECT_EQ(w.name, tk_utf8_to_wide(r.name));
        EXPECT_EQ(w.extension, tk_utf8_to_wide(r.extension));
    }

    // The wide form splits non-ASCII names by characters, not bytes.
    tk_file_wname w(L"dossier/\u00e9t\u00e9.\u0444");
    EXPECT_EQ(w.directory, tk_utf8_to_wide(base) + L"dossier/");
    EXPECT_EQ(w.name, L"\u00e9t\u00e9");
    EXPECT_EQ(w.extension, L".\u0444");
}

TEST_F(TkFile, EmptyPathIsTheProgramWithoutItsName)
{
    std::string module = tk_get_module_path();
    tk_file_name n("");
    EXPECT_EQ(n.directory, tk_get_module_dir());
    EXPECT_EQ(n.name, "");
    EXPECT_EQ(module.compare(0, n.directory.size(), n.directory), 0);
    // With no name, the full name is the folder plus any extension.
    EXPECT_EQ(n.get_full_name(), n.directory + n.extension);

    tk_file_wname w(L"");
    EXPECT_EQ(w.directory, tk_utf8_to_wide(tk_get_module_dir()));
    EXPECT_EQ(w.name, L"");
}

TEST_F(TkFile, PathsHaveNoLengthLimit)
{
    std::string component(99, 'd');
    std::string path;
    for (int i = 0; i < 50; ++i)
        path += component + "/";
    path += "last.name.txt";
    // 50 components of 100 bytes plus the 13 bytes of "last.name.txt" give 5013 bytes.
    ASSERT_GT(path.size(), 5000u);

    tk_file_name n("/" + path);
    // Drops the 13 bytes of "last.name.txt" from the end, keeping the final slash.
    EXPECT_EQ(n.directory, "/" + path.substr(0, path.size() - 13));
    EXPECT_EQ(n.name, "last.name");
    EXPECT_EQ(n.extension, ".txt");
    EXPECT_EQ(n.get_full_name(), "/" + path);

    tk_file_wname w(tk_utf8_to_wide(path));
    // A relative path gets the working directory in front of it.
    EXPECT_EQ(w.get_full_name(), tk_utf8_to_wide(cwd() + "/" + path));
}

TEST_F(TkFile, VanishedWorkingDirectoryIsABadPath)
{
    std::string gone = path("gone");
    ASSERT_EQ(::mkdir(gone.c_str(), 0755), 0);
    // Named so that its destructor returns to the saved directory after the folder is removed.
    tk_temp_chdir restore(gone);
    ASSERT_TRUE(restore.is_changed());
    ASSERT_EQ(::rmdir(gone.c_str()), 0);
    // The working directory no longer exists, so a relative name cannot be resolved and raises
    // bad_path.
    expect_failure([] { tk_file_name n("relative.txt"); }, bad_path);
    expect_failure([] { tk_file_wname n(L"relative.txt"); }, bad_path);
    // An absolute path needs no working directory.
    EXPECT_EQ(tk_file_name("/abs/file.txt").get_full_name(), "/abs/file.txt");
}

TEST(TkModulePath, EndsInTheTestProgramsName)
{
    std::string path = tk_get_module_path();
    const std::string name = "/tk_tests";
    ASSERT_GT(path.size(), name.size());
    EXPECT_EQ(path.substr(path.size() - name.size()), name);
    EXPECT_EQ(path.front(), '/');
    EXPECT_EQ(tk_get_module_wpath(), tk_utf8_to_wide(path));
    // Subtracting name.size() - 1 keeps the slash that ends the folder.
    EXPECT_EQ(tk_get_module_dir(), path.substr(0, path.size() - name.size() + 1));
}

namespace {

class TkDocuments : public tk_test::home_fixture {
protected:
    std::wstring home_w(const std::string& sub = "") const
    {
        return tk_utf8_to_wide(home.path() + sub);
    }
    void make(const std::string& sub) const
    {
        std::filesystem::create_directories(home.path() + sub);
    }
};

}  // namespace

TEST_F(TkDocuments, FallsBackFromUserDirsToDocumentsToHome)
{
    // With no Documents folder and no user-dirs.dirs, HOME itself is the answer.
    EXPECT_EQ(tk_get_user_home_wpath(), home_w());

    make("/Documents");
    EXPECT_EQ(tk_get_user_home_wpath(), home_w("/Documents"));

    make("/.config");
    make("/Papiers \u00e9crits");
    tk_test::write_file(config_dir() + "/user-dirs.dirs",
                        "# written by xdg-user-dirs-update\n"
                        "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                        "XDG_DOCUMENTS_DIR=\"$HOME/Papiers \u00e9crits\"\n");
    // XDG_DOCUMENTS_DIR wins over Documents once the file exists, with $HOME expanded.
    EXPECT_EQ(tk_get_user_home_wpath(), home_w("/Papiers \u00e9crits"));

    // A documents folder that does not exist is passed over.
    tk_test::write_file(config_dir() + "/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Gone\"\n");
    EXPECT_EQ(tk_get_user_home_wpath(), home_w("/Documents"));

    make("/elsewhere");
    tk_test::write_file(config_dir() + "/user-dirs.dirs",
                        "XDG_DOCUMENTS_DIR=\"" + home.path() + "/elsewhere/\"\n");
    // An absolute path is taken as written, with its trailing slash dropped.
    EXPECT_EQ(tk_get_user_home_wpath(), home_w("/elsewhere"));
}

TEST_F(TkDocuments, ConfigFolderFollowsXdgConfigHomeOrHome)
{
    make("/.config");
    make("/alt");
    make("/Docs1");
    make("/Docs2");
    tk_test::write_file(home.path() + "/.config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Docs1\"\n");
    tk_test::write_file(home.path() + "/alt/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Docs2\"\n");
    {
        tk_test::scoped_env xdg("XDG_CONFIG_HOME", home.path() + "/alt");
        // An absolute XDG_CONFIG_HOME decides where user-dirs.dirs is read.
        EXPECT_EQ(tk_get_config_dir(), home.path() + "/alt");
        EXPECT_EQ(tk_get_user_home_wpath(), home_w("/Docs2"));
    }
    {
        tk_test::scoped_env xdg("XDG_CONFIG_HOME", std::nullopt);
        EXPECT_EQ(tk_get_config_dir(), home.path() + "/.config");
        EXPECT_EQ(tk_get_user_home_wpath(), home_w("/Docs1"));
    }
    {
        // A relative XDG_CONFIG_HOME is to be ignored.
        tk_test::scoped_env xdg("XDG_CONFIG_HOME", "alt");
        EXPECT_EQ(tk_get_config_dir(), home.path() + "/.config");
    }
}

TEST_F(TkDocuments, WithoutHomeThePasswdEntryIsUsed)
{
    struct passwd* pw = ::getpwuid(::getuid());
    if (!pw || !pw->pw_dir || !*pw->pw_dir)
        GTEST_SKIP() << "no passwd entry";
    std::string pw_home = pw->pw_dir;
    tk_test::scoped_env no_home("HOME", std::nullopt);
    tk_test::scoped_env no_xdg("XDG_CONFIG_HOME", std::nullopt);
    EXPECT_EQ(tk_get_home_dir(), pw_home);
    // A passwd home of "/" gives "/.config", not "//.config".
    EXPECT_EQ(tk_get_config_dir(), (pw_home == "/" ? "" : pw_home) + "/.config");
}

namespace {

class TkDesktop : public ::testing::Test {
protected:
    // Clears the hooks so that no later test runs with this test's lambdas.
    ~TkDesktop() override { tk_set_desktop({}); }
};

}  // namespace

TEST_F(TkDesktop, BugMailUri)
{
    // Subject and body are percent-encoded, and the lone line feed in the body becomes %0D%0A.
    EXPECT_EQ(tk_bug_mail_uri("T", "Internal error: \ncode=61"),
              "mailto:support@fennick.example?subject=Bug%20report%20on%20T"
              "&body=Internal%20error%3A%20%0D%0Acode%3D61");
    // CRLF stays as it is; UTF-8 bytes and reserved characters are encoded.
    EXPECT_EQ(tk_bug_mail_uri("a&b?", "x\r\ny\n\u00e9-._~"),
              "mailto:support@fennick.example?subject=Bug%20report%20on%20a%26b%3F"
              "&body=x%0D%0Ay%0D%0A%C3%A9-._~");
}

TEST_F(TkDesktop, HooksReceiveTheClipboardTextAndTheMailLink)
{
    // Without hooks nothing happens.
    EXPECT_NO_THROW(tk_copy_to_clipboard2(L"text"));
    EXPECT_NO_THROW(tk_send_bug("T", "text"));

    std::vector<std::wstring> copied;
    std::vector<std::string> opened;
    tk_set_desktop({[&](const std::wstring& t) { copied.push_back(t); },
                    [&](const std::string& u) { opened.push_back(u); }});
    // The 12-character string holds a NUL, and the hook receives only the text before it.
    tk_copy_to_clipboard2(std::wstring(L"before\0after", 12));
    tk_send_bug("T", "Internal error: \ncode=61");
    ASSERT_EQ(copied.size(), 1u);
    EXPECT_EQ(copied[0], L"before");
    ASSERT_EQ(opened.size(), 1u);
    // tk_send_bug hands the hook the same link that tk_bug_mail_uri builds.
    EXPECT_EQ(opened[0], tk_bug_mail_uri("T", "Internal error: \ncode=61"));

    // A failing hook is only traced.
    tk_set_desktop({[](const std::wstring&) { throw std::runtime_error("busy"); },
                    [](const std::string&) { throw 1; }});
    EXPECT_NO_THROW(tk_copy_to_clipboard2(L"text"));
    EXPECT_NO_THROW(tk_send_bug("T", "text"));
}

// --- replacing a file in one step ----------------------------------------------

class TkReplaceFile : public tk_test::home_fixture {
protected:
    ~TkReplaceFile() override
    {
        // The seams are shared by every test, so a test that stops early must not leave them set
        // for the next.
        tk_replace_file_seams::fail_sync = 0;
        tk_replace_file_seams::before_rename = nullptr;
    }

    // The names in the folder, the target's among them.
    std::vector<std::string> names() const
    {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(folder))
            out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }

    // The fixture names the folder but does not create it; each test does.
    std::string folder = home.file("f");
    std::string target = home.file("f/settings.conf");
    // Holds NUL bytes, so the checks compare the earlier file byte for byte.
    const std::string old_bytes = std::string("the earlier file\n") + std::string(3, '\0') + "end";
    const std::string new_bytes = "the new content, longer than the earlier one\n";
};

// The new content that cannot be flushed to the disk never replaces the
// file: after a crash the target would name a file without its bytes.
TEST_F(TkReplaceFile, AFailedSyncKeepsTheEarlierFileAndLeavesNoTemporaryFile)
{
    std::filesystem::create_directories(folder);
    tk_test::write_file(target, old_bytes);
    tk_replace_file_seams::fail_sync = EIO;
    const tk_replace_result r = tk_replace_file(target, new_bytes);
    // Cleared at once so that the second call below runs without the failure.
    tk_replace_file_seams::fail_sync = 0;
    EXPECT_EQ(r.error, EIO);
    ASSERT_NE(r.step, nullptr);
    // step names the stage that failed.
    EXPECT_STREQ(r.step, "flushing");
    EXPECT_EQ(tk_test::read_file(target), old_bytes);
    // No temporary file is left beside the target.
    EXPECT_EQ(names(), std::vector<std::string>{"settings.conf"});

    // The same call without the failure replaces it.
    ASSERT_TRUE(tk_replace_file(target, new_bytes));
    EXPECT_EQ(tk_test::read_file(target), new_bytes);
    EXPECT_EQ(names(), std::vector<std::string>{"settings.conf"});
}

// Between the writing and the rename someone who may write in the folder
// puts another file at the temporary name: it is never renamed over the
// target, which stays byte for byte as it was, and the stranger's file and
// what a link names are left alone.
TEST_F(TkReplaceFile, AnotherFileAtTheTemporaryNameNeverReplacesTheTarget)
{
    const std::string victim = home.file("victim");
    const std::string victim_bytes = "the running user's own file\n";
    struct swap_case {
        const char* what;
        std::function<void(const std::string& temp)> swap;
    };
    const swap_case cases[] = {
        {"a link to another file", [&](const std::string& temp) { ASSERT_EQ(::symlink(victim.c_str(), temp.c_str()), 0); }},
        {"a dangling link", [&](const std::string& temp) { ASSERT_EQ(::symlink(home.file("none").c_str(), temp.c_str()), 0); }},
        {"a plain file of the same content", [&](const std::string& temp) { tk_test::write_file(temp, new_bytes); }},
    };
    for (const swap_case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a fresh folder, target and victim.
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        tk_test::write_file(target, old_bytes);
        tk_test::write_file(victim, victim_bytes);
        std::string swapped;
        // The seam gets the temporary path between the writing and the rename; it removes the
        // written file and puts the case's file in its place.
        tk_replace_file_seams::before_rename = [&](const std::string& temp) {
            swapped = temp;
            ASSERT_EQ(::unlink(temp.c_str()), 0);
            c.swap(temp);
        };
        const tk_replace_result r = tk_replace_file(target, new_bytes);
        tk_replace_file_seams::before_rename = nullptr;
        // An empty swapped means the seam never ran, so the checks below would prove nothing.
        ASSERT_FALSE(swapped.empty()) << "the replacement never reached its rename";
        // The replacement fails with EEXIST rather than renaming what it finds at the temporary
        // name.
        EXPECT_EQ(r.error, EEXIST);
        struct stat st {};
        ASSERT_EQ(::lstat(target.c_str(), &st), 0) << "the target is gone";
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(tk_test::read_file(target), old_bytes);
        // The victim is unchanged, so the link was not followed.
        EXPECT_EQ(tk_test::read_file(victim), victim_bytes);
        // What was put at the temporary name is still there, untouched.
        EXPECT_EQ(::lstat(swapped.c_str(), &st), 0);
    }
}
