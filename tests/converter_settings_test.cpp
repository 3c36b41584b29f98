// The main converter's settings: the wizard's settings file, the profile
// keys of the PostgreSQL side and the case setting, and the profile files.

#include "velconv_convertor.h"

#include "recording_front_end.h"
#include "test_support.h"
#include "tk_exception.h"
#include "tk_reg_key.h"
#include "tk_string.h"
#include "tk_unicode.h"
#include "udb_profile.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using mode = recording_front_end::mode;

// Fixture for tests whose settings file lives under the home fixture's configuration directory, so
// each test starts with no folder and no file unless it writes one.
class converter_settings : public tk_test::home_fixture {
protected:
    std::string settings_folder() const { return config_dir() + "/Fennick"; }
    // The converter is expected to keep its settings in this file; the tests check it by path
    // rather than through the converter.
    std::string settings_file() const { return settings_folder() + "/Velmora-to-PostgreSQL.conf"; }
    static bool exists(const std::string& path)
    {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0;
    }
    // Masking with 07777 keeps the permission bits (setuid, setgid and sticky included) and drops
    // the file type bits, so the result compares directly with 0600 or 0700.
    static mode_t mode_of(const std::string& path)
    {
        struct stat st {};
        EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
        return st.st_mode & 07777;
    }
    // Creates the folders the way the converter does (0700) and writes a settings file whose
    // values are given as raw "name=type:value" lines.
    void write_settings(const std::string& lines)
    {
        ::mkdir(config_dir().c_str(), 0700);
        ::mkdir(settings_folder().c_str(), 0700);
        // The section header must come first: the lines in the argument are read as values of this
        // key only because they follow it.
        tk_test::write_file(settings_file(), "[Software\\Fennick\\Velmora-to-PostgreSQL]\n" + lines);
    }
};

// In GUI mode the constructor reads the settings and the destructor writes them; this test covers
// the case where nothing has been saved yet.
TEST_F(converter_settings, gui_form_without_a_file_starts_from_the_defaults_and_writes_all_eleven_values)
{
    recording_front_end fe(mode::gui);
    {
        velconv_convertor c;
        EXPECT_FALSE(c.is_console());
        // case_sens is the only numeric setting whose GUI default is 1; the others default to 0
        // and the strings to empty, apart from schema.
        EXPECT_EQ(c.case_sens, 1);
        EXPECT_EQ(c.port, 0);
        EXPECT_EQ(c.skip_idx, 0);
        EXPECT_EQ(c.tab_def, 0);
        EXPECT_EQ(c.use_schema, 0);
        EXPECT_TRUE(c.src.empty() && c.dest.empty() && c.log_file.empty());
        EXPECT_TRUE(c.host.empty() && c.user.empty() && c.password.empty());
        EXPECT_EQ(c.schema, L"public");
        // Opening the key to read it makes no file.
        EXPECT_FALSE(exists(settings_file()));
    }
    // The file appears only after the converter goes out of scope, so it is the destructor that
    // saves.
    ASSERT_TRUE(exists(settings_file()));
    EXPECT_EQ(mode_of(settings_file()), 0600u);
    EXPECT_EQ(mode_of(settings_folder()), 0700u);

    // Reads the saved key directly, bypassing the converter, to check the raw values it wrote.
    tk_serializer key(velc_settings_key);
    ASSERT_EQ(key.open(), 0);
    // n, text and wide start as non-empty sentinels so a read that did not overwrite them would
    // fail the check.
    std::uint32_t n = 99;
    for (const char* name : {"case_sens", "port", "skip_idx", "tab_def", "use_schema"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(key.get_value(n, name), 0);
        EXPECT_EQ(n, std::string(name) == "case_sens" ? 1u : 0u);
    }
    std::string text = "x";
    for (const char* name : {"host", "log_file", "user", "pswd"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(key.get_value(text, name), 0);
        EXPECT_EQ(text, "");
    }
    std::wstring wide = L"x";
    for (const wchar_t* name : {L"dest", L"src"}) {
        ASSERT_EQ(key.get_value(wide, name), 0);
        EXPECT_EQ(wide, L"");
    }
}

// Values set on one GUI converter must come back in a second one built after the first is
// destroyed.
TEST_F(converter_settings, gui_form_keeps_every_value_between_runs)
{
    recording_front_end fe(mode::gui);
    {
        velconv_convertor c;
        c.case_sens = 0;
        c.dest = L"d\x00E9st";
        c.host = "db.example";
        c.log_file = "/tmp/velc.log";
        c.port = 5433;
        c.skip_idx = 1;
        c.src = L"/data/\x0416.dmp";
        c.tab_def = 1;
        c.use_schema = 1;
        c.user = "scott";
        // Contains '=' and a newline, so the file format must escape or quote them to read back
        // the same value.
        c.password = "ti=ger\n";
        // Not kept in the settings file.
        c.n_mode = 3;
        c.schema = L"other";
    }
    velconv_convertor c;
    EXPECT_EQ(c.case_sens, 0);
    EXPECT_EQ(c.dest, L"d\x00E9st");
    EXPECT_EQ(c.host, "db.example");
    EXPECT_EQ(c.log_file, "/tmp/velc.log");
    EXPECT_EQ(c.port, 5433);
    EXPECT_EQ(c.skip_idx, 1);
    EXPECT_EQ(c.src, L"/data/\x0416.dmp");
    EXPECT_EQ(c.tab_def, 1);
    EXPECT_EQ(c.use_schema, 1);
    EXPECT_EQ(c.user, "scott");
    EXPECT_EQ(c.password, "ti=ger\n");
    // n_mode and schema return to their defaults 0 and "public", confirming neither is saved.
    EXPECT_EQ(c.n_mode, 0);
    EXPECT_EQ(c.schema, L"public");
}

// Each bad line has the wrong type or an out-of-range number; the good "host" line must still be
// read.
TEST_F(converter_settings, a_value_that_cannot_be_read_keeps_its_default)
{
    write_settings("case_sens=sz:yes\n"
                   "dest=dword:5\n"
                   "host=sz:h\n"
                   "port=dword:70000\n"
                   "skip_idx=dword:7\n"
                   "tab_def=dword:abc\n"
                   "use_schema=dword:-1\n"
                   "user=dword:1\n");
    recording_front_end fe(mode::gui);
    velconv_convertor c;
    EXPECT_EQ(c.case_sens, 1);
    EXPECT_EQ(c.dest, L"");
    EXPECT_EQ(c.host, "h");
    EXPECT_EQ(c.port, 0);
    // dword:7 for skip_idx is read as set (1) instead of being refused as out of range.
    EXPECT_EQ(c.skip_idx, 1);  // any non-zero number is set
    EXPECT_EQ(c.tab_def, 0);
    EXPECT_EQ(c.use_schema, 0);
    EXPECT_EQ(c.user, "");
    // Reading again first restores each default, then reads what it can.
    c.case_sens = 0;
    c.port = 9;
    c.tab_def = 1;
    c.use_schema = 1;
    c.host = "changed";
    // serialize(false) reads rather than writes, and returns false because some values failed; the
    // fields those values map to go back to their defaults, not to the values set just above.
    EXPECT_FALSE(c.serialize(false));  // not every value was read
    EXPECT_EQ(c.case_sens, 1);
    EXPECT_EQ(c.port, 0);
    EXPECT_EQ(c.tab_def, 0);
    EXPECT_EQ(c.use_schema, 0);
    EXPECT_EQ(c.host, "h");
}

// In console mode the constructor, serialize and the destructor all leave the settings file alone.
TEST_F(converter_settings, console_form_never_reads_writes_or_creates_the_file)
{
    recording_front_end fe(mode::console);
    {
        velconv_convertor c;
        EXPECT_TRUE(c.is_console());
        // The console default for case_sens is 0, unlike the GUI default of 1.
        EXPECT_EQ(c.case_sens, 0);
        c.dest = L"x";
        c.port = 7;
        EXPECT_FALSE(c.serialize(true));
    }
    // Even the folder is absent, so console mode creates nothing on disk.
    EXPECT_FALSE(exists(settings_folder()));

    // A valid file now exists; a console converter must still ignore it on construction and on an
    // explicit read.
    write_settings("case_sens=dword:1\ndest=sz:saved\nport=dword:6000\n");
    const std::string content = tk_test::read_file(settings_file());
    {
        velconv_convertor c;
        EXPECT_EQ(c.case_sens, 0);
        EXPECT_EQ(c.dest, L"");
        EXPECT_EQ(c.port, 0);
        EXPECT_FALSE(c.serialize(false));
        EXPECT_EQ(c.dest, L"");
        c.dest = L"other";
    }
    // The destructor did not save the changed dest: the file's bytes are identical.
    EXPECT_EQ(tk_test::read_file(settings_file()), content);
}

// Making config_dir a regular file means the settings folder can never be created.
TEST_F(converter_settings, a_settings_file_that_cannot_be_written_ends_the_converter_quietly)
{
    // The configuration folder is a file: the key cannot be opened.
    tk_test::write_file(config_dir(), "not a folder");
    recording_front_end fe(mode::gui);
    auto c = std::make_unique<velconv_convertor>();
    EXPECT_EQ(c->case_sens, 1);
    // Writing fails and reports false instead of throwing.
    EXPECT_FALSE(c->serialize(true));
    c->dest = L"x";
    // The destructor's save also fails, and it must not throw out of the destructor.
    EXPECT_NO_THROW(c.reset());
    // After destruction no instance is registered.
    EXPECT_EQ(velconv_convertor::try_instance(), nullptr);
}

TEST_F(converter_settings, the_converter_needs_a_front_end_and_is_one_per_process)
{
    // Constructing a converter before any front end exists is refused with tk_mail_assertion.
    EXPECT_THROW(velconv_convertor c, tk_mail_assertion);
    recording_front_end fe(mode::console);
    velconv_convertor c;
    EXPECT_EQ(velconv_convertor::try_instance(), &c);
    // A second converter while one exists is refused too, and the first stays the registered
    // instance.
    EXPECT_THROW(velconv_convertor second, tk_mail_assertion);
    EXPECT_EQ(velconv_convertor::try_instance(), &c);
}

// ---------------------------------------------------------------------------
// Profiles.

class converter_profile : public tk_test::home_fixture {
protected:
    recording_front_end fe{mode::console};
    velconv_convertor c;
};

TEST_F(converter_profile, case_sens_is_set_only_by_exactly_1_and_cleared_by_any_other_value)
{
    struct row {
        const wchar_t* value;
        std::uint8_t before;
        std::uint8_t after;
    };
    // Only "1" sets the flag and any other non-empty text clears it; an empty value leaves
    // whatever case_sens held, as the two "" rows show.
    const row rows[] = {
        {L"1", 0, 1}, {L"yes", 1, 0}, {L"0", 1, 0}, {L"", 1, 1}, {L"", 0, 0}, {L"11", 1, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << tk_wide_to_utf8(r.value) << " from " << int(r.before));
        c.case_sens = r.before;
        udb_profile p;
        p.set_value(L"Generic settings", L"case_sens", r.value);
        EXPECT_TRUE(c.load_profile(p));
        EXPECT_EQ(c.case_sens, r.after);
    }
}

// A profile without a "pgs settings" section must not reset host, user, password, port or schema.
TEST_F(converter_profile, a_profile_without_pgs_settings_leaves_the_connection)
{
    c.set_connection("h", "u", "p", 6000);
    c.schema = L"s";
    udb_profile p;
    p.set_value(L"Generic settings", L"dest", L"d");
    EXPECT_TRUE(c.load_profile(p));
    EXPECT_EQ(c.dest, L"d");
    EXPECT_EQ(c.host, "h");
    EXPECT_EQ(c.user, "u");
    EXPECT_EQ(c.password, "p");
    EXPECT_EQ(c.port, 6000);
    EXPECT_EQ(c.schema, L"s");
}

TEST_F(converter_profile, port_must_read_as_1_to_65535)
{
    struct row {
        const wchar_t* text;
        std::optional<int> port;  // none: refused
    };
    // Accepted: leading blanks, a plus sign and trailing non-digits after a number; refused: 0,
    // negatives, values above 65535, numbers too big to hold, and text with no digits.
    const row rows[] = {
        {L"5433", 5433}, {L" 42", 42}, {L"\t42", 42}, {L"42x", 42}, {L"+7", 7}, {L"1", 1}, {L"65535", 65535},
        {L"0", std::nullopt}, {L"abc", std::nullopt}, {L"-5", std::nullopt}, {L"70000", std::nullopt},
        {L"65536", std::nullopt}, {L"99999999999", std::nullopt}, {L"4294967297", std::nullopt},
        {L"99999999999999999999999", std::nullopt}, {L" ", std::nullopt},
    };
    for (const row& r : rows) {
        SCOPED_TRACE("port '" + tk_wide_to_utf8(r.text) + "'");
        // The fields are reset on every row so each case starts from the same known connection.
        c.set_connection("old", "old", "old", 1234);
        c.schema = L"public";
        udb_profile p;
        p.set_value(L"pgs settings", L"host", L"h\x00E9");
        p.set_value(L"pgs settings", L"user", L"u");
        p.set_value(L"pgs settings", L"password", L"pw");
        p.set_value(L"pgs settings", L"schema", L"s");
        p.set_value(L"pgs settings", L"port", r.text);
        if (r.port) {
            EXPECT_TRUE(c.load_profile(p));
            EXPECT_EQ(c.port, *r.port);
        } else {
            // A refused port throws tk_exception at level 1 instead of returning false.
            try {
                c.load_profile(p);
                ADD_FAILURE() << "the port was accepted";
            } catch (const tk_exception& e) {
                EXPECT_EQ(e.level, 1);
                EXPECT_EQ(e.message, "Invalid port number");
            }
            // The refused port leaves the previous port in place.
            EXPECT_EQ(c.port, 1234);
        }
        // The keys read before the port stay applied either way.
        EXPECT_EQ(c.host, "h\xC3\xA9");
        EXPECT_EQ(c.user, "u");
        EXPECT_EQ(c.password, "pw");
        EXPECT_EQ(c.schema, L"s");
    }
}

// Saves a profile, clears every field, loads it back and expects each value restored.
TEST_F(converter_profile, a_file_round_trip_keeps_every_profile_setting)
{
    c.src = L"/data/exp.dmp";
    c.dest = L"target";
    c.n_mode = 2;
    c.tab_def = 1;
    c.skip_idx = 1;
    c.set_case_sens(true);
    c.set_connection("db.example", "scott", "tiger", 5433);
    c.schema = L"sales";
    c.selected_tables = {L"EMP", L"DEPT"};
    const std::wstring path = tk_utf8_to_wide(home.file("p.velc"));
    ASSERT_TRUE(c.save_profile_file(path));

    const std::string text = tk_test::read_file(home.file("p.velc"));
    // The file uses CRLF line ends and writes the keys of "pgs settings" in alphabetical order:
    // host, password, port, schema, user.
    EXPECT_NE(text.find("[pgs settings]\r\nhost=db.example\r\npassword=tiger\r\nport=5433\r\nschema=sales\r\n"
                        "user=scott\r\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("case_sens=1\r\n"), std::string::npos) << text;
    // Tables are written sorted, so DEPT comes before EMP although they were set in the order EMP,
    // DEPT.
    EXPECT_NE(text.find("[Selected Tables]\r\nDEPT\r\nEMP\r\n"), std::string::npos) << text;

    // Every field is cleared, profile_selection included, so each check after loading proves the
    // value came from the file.
    c.src.clear();
    c.dest.clear();
    c.n_mode = 0;
    c.tab_def = 0;
    c.skip_idx = 0;
    c.set_case_sens(false);
    c.set_connection("", "", "", 0);
    c.schema = L"public";
    c.selected_tables.clear();
    c.profile_selection.clear();
    ASSERT_TRUE(c.load_profile_file(path));
    EXPECT_EQ(c.src, L"/data/exp.dmp");
    EXPECT_EQ(c.dest, L"target");
    EXPECT_EQ(c.n_mode, 2);
    EXPECT_EQ(c.tab_def, 1);
    EXPECT_EQ(c.skip_idx, 1);
    EXPECT_EQ(c.case_sens, 1);
    EXPECT_EQ(c.host, "db.example");
    EXPECT_EQ(c.user, "scott");
    EXPECT_EQ(c.password, "tiger");
    EXPECT_EQ(c.port, 5433);
    EXPECT_EQ(c.schema, L"sales");
    EXPECT_EQ(c.selected_tables, (std::vector<std::wstring>{L"DEPT", L"EMP"}));
}

// With empty host, user, password, port 0 and an empty schema, store_profile writes no connection
// keys.
TEST_F(converter_profile, an_unset_connection_is_left_out_of_the_profile)
{
    c.schema.clear();
    udb_profile p;
    c.store_profile(p);
    const auto& sections = p.get_sections();
    const auto pgs = sections.find(L"pgs settings");
    EXPECT_TRUE(pgs == sections.end() || pgs->second.empty());
    // case_sens is still written, here as "0" since a console converter starts with it cleared.
    EXPECT_EQ(p.get_value(L"Generic settings", L"case_sens"), L"0");
}

TEST_F(converter_profile, a_table_removed_from_a_loaded_selection_is_not_saved)
{
    const std::string in = home.file("in.velc");
    // The "X=select 1" line is a table entry that carries a value; it is not listed in
    // selected_tables.
    tk_test::write_file(in, "[Selected Tables]\r\nEMP\r\nDEPT\r\nX=select 1\r\n");
    ASSERT_TRUE(c.load_profile_file(tk_utf8_to_wide(in)));
    ASSERT_EQ(c.selected_tables, (std::vector<std::wstring>{L"DEPT", L"EMP"}));
    c.selected_tables = {L"DEPT"};
    udb_profile p;
    c.store_profile(p);
    // store_profile writes back X with its value along with the tables still selected; EMP,
    // dropped from selected_tables, is left out.
    EXPECT_EQ(p.get_selected_tables(), (udb_profile::t_pairs{{L"DEPT", L""}, {L"X", L"select 1"}}));
}

TEST_F(converter_profile, a_file_that_is_not_a_valid_profile_gives_false_with_nothing_applied)
{
    // One file puts a table name before any section and the other a key before any section; both
    // are refused as a whole, so dest keeps its prior value.
    for (const char* content : {"EMP\r\n[Generic settings]\r\ndest=d\r\n", "dest=d\r\n[Generic settings]\r\n"}) {
        const std::string path = home.file("bad.velc");
        tk_test::write_file(path, content);
        c.dest = L"kept";
        EXPECT_FALSE(c.load_profile_file(tk_utf8_to_wide(path)));
        EXPECT_EQ(c.dest, L"kept");
    }
    // A missing file is treated differently from a malformed one: it throws a level 1 tk_exception
    // instead of returning false.
    try {
        c.load_profile_file(tk_utf8_to_wide(home.file("missing.velc")));
        ADD_FAILURE() << "a missing profile was accepted";
    } catch (const tk_exception& e) {
        EXPECT_EQ(e.level, 1);
        EXPECT_EQ(e.message, "Profile does not exist. Please verify the correct path/name was given.");
    }
}

}  // namespace

// The name mode 0 builds the new database under: the destination's own name
// with a suffix while both fit the server's 63 bytes; a longer name is cut
// between two characters and keeps a hash of the whole, so that two long
// names that begin alike get names of their own, the same in every run.
TEST(replacement_db_name, says_whose_it_is_and_fits_the_servers_limit)
{
    // The names are compared as UTF-8, the encoding whose byte length the 63-byte limit counts.
    const auto name = [](const std::wstring& dest) {
        return tk_to_utf8(velconv_convertor::replacement_db_name(dest));
    };
    EXPECT_EQ(name(L"hr"), "hr_velc_new");
    const std::wstring fits(54, L'a');
    // 54 bytes plus the 9-byte "_velc_new" is exactly 63, so the whole name is kept; 55 characters
    // would need 64 and must be shortened.
    EXPECT_EQ(name(fits), std::string(54, 'a') + "_velc_new");

    struct row {
        const char* what;
        std::wstring dest;
        std::size_t kept_bytes;  // of the destination's name
    };
    // Three-byte characters fit 45 bytes evenly (15 characters); for two-byte ones 45 falls
    // mid-character, so 44 bytes (22 characters) are kept.
    const row rows[] = {
        {"one byte too long", std::wstring(55, L'a'), 45},
        {"the longest name", std::wstring(63, L'b'), 45},
        // Two-byte characters: 45 bytes would cut one in half.
        {"two-byte characters", std::wstring(31, L'\u00E9'), 44},
        {"three-byte characters", std::wstring(21, L'\u20AC'), 45},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        const std::string made = name(r.dest);
        EXPECT_LE(made.size(), 63u);
        const std::string whole = tk_to_utf8(r.dest);
        EXPECT_EQ(made.substr(0, r.kept_bytes), whole.substr(0, r.kept_bytes));
        // A shortened name is the kept prefix plus 18 more bytes, which include the 9-byte suffix:
        // 45 + 18 = 63, and 44 + 18 = 62 for the two-byte row.
        EXPECT_EQ(made.size(), r.kept_bytes + 18) << made;
        EXPECT_EQ(made.substr(made.size() - 9), "_velc_new");
        // Valid UTF-8 all through: it comes back to the same wide text.
        EXPECT_EQ(tk_to_utf8(tk_utf8_to_wide(made)), made);
        // Building the name twice gives the same result, so it does not depend on run or time.
        EXPECT_EQ(name(r.dest), made);
    }
    // The two names share their first 60 characters and differ only past the cut, yet the results
    // still differ.
    EXPECT_NE(name(std::wstring(60, L'a') + L"x"), name(std::wstring(60, L'a') + L"y"));
    // The old database between the renames and its drop: the same rule.
    EXPECT_EQ(tk_to_utf8(velconv_convertor::retired_db_name(L"hr")), "hr_velc_old");
    const std::string retired = tk_to_utf8(velconv_convertor::retired_db_name(std::wstring(63, L'b')));
    // A retired name keeps the same shortened stem as the replacement name and differs only in its
    // suffix.
    EXPECT_EQ(retired.substr(0, retired.size() - 9), name(std::wstring(63, L'b')).substr(0, retired.size() - 9));
    EXPECT_EQ(retired.substr(retired.size() - 9), "_velc_old");
}
