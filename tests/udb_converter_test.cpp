/*
 * Checks how udb_converter writes its settings into a udb_profile and reads them back, both
 * directly and through a file on disk. The fixture's save helper goes from converter to profile to
 * file, and its load helper goes from file to profile to converter, asserting each step. The cases
 * fix the exact text of a new converter's file, how Selected Tables entries that carry a value
 * survive, and how an empty table list differs from no list. They also fix how each Generic
 * settings key is parsed. The mode and logfile cases expect reading to stop at the failing key,
 * leaving the keys after it unapplied.
 */
#include "udb_converter.h"

#include "test_support.h"
#include "tk_exception.h"
#include "tk_unicode.h"
#include "udb_profile.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <type_traits>
#include <vector>

namespace {

// Section names used with set_value and get_value, so a test can build or inspect a profile
// without a file.
const std::wstring generic = L"Generic settings";
const std::wstring selected = L"Selected Tables";

using names = std::vector<std::wstring>;

// Counts past 2^31 rows must not wrap.
static_assert(std::is_same_v<decltype(udb_converter::table_recs), std::atomic<std::uint64_t>>);
// The check is on the declared member types at compile time, so narrowing either counter, or
// making it non-atomic, stops this file from building.
static_assert(std::is_same_v<decltype(udb_converter::cur_rec), std::atomic<std::uint64_t>>);

// Copies the keys in iteration order and drops the values, so tests can compare which tables a
// profile lists; an empty input gives an empty list.
names keys(const udb_profile::t_pairs& pairs)
{
    names k;
    for (const auto& p : pairs)
        k.push_back(p.first);
    return k;
}

class UdbConverter : public tk_test::home_fixture {
protected:
    // udb_profile::store and load take wide paths, while the fixture's home gives UTF-8 ones.
    std::wstring wpath(const std::string& name) const { return tk_utf8_to_wide(home.file(name)); }

    // Saves the converter into a file and loads that file into a fresh
    // converter, the way a profile is used across program runs.
    void save(udb_converter& c, const std::string& name)
    {
        udb_profile p;
        // ASSERT_TRUE inside a helper returns only from the helper, so a failed save or load is
        // reported and the calling test still runs its own checks.
        ASSERT_TRUE(c.store_profile(p));
        ASSERT_TRUE(p.store(wpath(name)));
    }
    void load(udb_converter& c, const std::string& name)
    {
        udb_profile p;
        ASSERT_TRUE(p.load(wpath(name)));
        ASSERT_TRUE(c.load_profile(p));
    }
};

}  // namespace

TEST_F(UdbConverter, NewConverterSavesItsDefaults)
{
    udb_converter c;
    save(c, "new.velc");
    // The expected text fixes the whole file: sections and Generic settings keys in name order,
    // CRLF line ends, a blank line after each section, and empty sections still written.
    EXPECT_EQ(tk_test::read_file(home.file("new.velc")),
              "[Available Queries]\r\n\r\n"
              "[Generic settings]\r\ndest=\r\nlogfile=\r\nmode=0\r\nonly definitions=0\r\n"
              "skip indexes=0\r\nsrc=\r\n\r\n"
              "[Selected Tables]\r\n\r\n");
}

TEST_F(UdbConverter, SettingsRoundTripThroughAFile)
{
    udb_converter c;
    // Set as EMP, DEPT but written and reloaded as DEPT, EMP, so the stored list comes out sorted.
    c.selected_tables = {L"EMP", L"DEPT"};
    c.available_queries[L"big"] = L"select * from emp where sal > 1000";
    // The non-ASCII character makes the round trip cover encoding between wide strings and the
    // file.
    c.src = L"/data/\u0436.dmp";
    c.dest = L"target";
    c.n_mode = 3;
    c.tab_def = 1;
    c.skip_idx = 1;
    save(c, "p.velc");
    // find is used because only this section's text is checked, not the whole file.
    EXPECT_NE(tk_test::read_file(home.file("p.velc")).find("[Selected Tables]\r\nDEPT\r\nEMP\r\n"),
              std::string::npos);

    udb_converter back;
    load(back, "p.velc");
    EXPECT_EQ(back.selected_tables, (names{L"DEPT", L"EMP"}));
    EXPECT_EQ(back.available_queries, c.available_queries);
    EXPECT_EQ(back.src, c.src);
    EXPECT_EQ(back.dest, c.dest);
    EXPECT_EQ(back.n_mode, 3);
    EXPECT_EQ(back.tab_def, 1);
    EXPECT_EQ(back.skip_idx, 1);
}

TEST_F(UdbConverter, EntryWithAValueIsKeptButNotSelected)
{
    udb_profile p;
    // T has a value and EMP an empty one: only EMP becomes a selected table, while T's value is
    // kept in profile_selection.
    p.set_value(selected, L"T", L"x");
    p.set_value(selected, L"EMP", L"");
    udb_converter c;
    ASSERT_TRUE(c.load_profile(p));
    EXPECT_EQ(c.selected_tables, names{L"EMP"});
    EXPECT_EQ(c.profile_selection.at(L"T"), L"x");

    udb_profile out;
    ASSERT_TRUE(c.store_profile(out));
    EXPECT_EQ(out.get_value(selected, L"T"), L"x");
    // The stored section holds EMP from the selection and T from profile_selection, although T was
    // never selected.
    EXPECT_EQ(keys(out.get_selected_tables()), (names{L"EMP", L"T"}));

    // Selecting T as well keeps its value.
    c.selected_tables.push_back(L"T");
    udb_profile again;
    ASSERT_TRUE(c.store_profile(again));
    EXPECT_EQ(again.get_value(selected, L"T"), L"x");
}

TEST_F(UdbConverter, LoadingTwiceListsTablesTwice)
{
    udb_profile p;
    p.set_value(selected, L"EMP", L"");
    udb_converter c;
    ASSERT_TRUE(c.load_profile(p));
    ASSERT_TRUE(c.load_profile(p));
    // load_profile appends to selected_tables rather than replacing it, so loading the same
    // profile twice lists EMP twice.
    EXPECT_EQ(c.selected_tables, (names{L"EMP", L"EMP"}));
}

TEST_F(UdbConverter, DeselectedTableStaysOutOfTheSavedProfile)
{
    udb_profile loaded;
    loaded.set_value(selected, L"EMP", L"");
    loaded.set_value(selected, L"DEPT", L"");
    loaded.set_value(selected, L"T", L"x");
    udb_converter c;
    ASSERT_TRUE(c.load_profile(loaded));
    c.selected_tables = {L"DEPT"};  // the user removed EMP

    udb_profile saved;
    ASSERT_TRUE(c.store_profile(saved));
    // EMP was loaded but is no longer selected and had no value, so it is dropped; T is not
    // selected either but keeps its value.
    EXPECT_EQ(keys(saved.get_selected_tables()), (names{L"DEPT", L"T"}));
    EXPECT_EQ(saved.get_value(selected, L"T"), L"x");
    // Saving does not change what was loaded.
    EXPECT_EQ(keys(c.profile_selection), (names{L"DEPT", L"EMP", L"T"}));

    udb_converter fresh;
    // A converter that never loaded a profile stores just its selection, again sorted.
    fresh.selected_tables = {L"EMP", L"DEPT"};
    udb_profile fresh_saved;
    ASSERT_TRUE(fresh.store_profile(fresh_saved));
    EXPECT_EQ(keys(fresh_saved.get_selected_tables()), (names{L"DEPT", L"EMP"}));
}

// An empty table list selects no table; a profile without one leaves the
// choice to the run (every table). Only the file tells them apart.
TEST_F(UdbConverter, AProfileTellsAnEmptyTableListFromNoList)
{
    struct row {
        const char* name;
        const char* file;
        bool listed;
    };
    // Only the first row lacks a Selected Tables section; any section, even empty or holding only
    // a valued entry, must set tables_listed.
    const row rows[] = {
        {"no section", "[Generic settings]\nmode=1\n", false},
        {"an empty section", "[Selected Tables]\n", true},
        {"an empty section before another", "[Selected Tables]\n\n[Generic settings]\nmode=1\n", true},
        {"a table", "[Generic settings]\n[Selected Tables]\nEMP\n", true},
        {"only an entry with a value", "[Selected Tables]\nT=x\n", true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        tk_test::write_file(home.file("p.velc"), r.file);
        udb_converter c;
        load(c, "p.velc");
        EXPECT_EQ(c.tables_listed, r.listed);
    }

    // What a run of no table saves reads back as an empty list, not as none.
    udb_converter none;
    // A new converter still writes an empty Selected Tables section, so reading it back gives a
    // list with nothing in it.
    save(none, "none.velc");
    udb_converter back;
    load(back, "none.velc");
    EXPECT_TRUE(back.tables_listed);
    EXPECT_TRUE(back.selected_tables.empty());

    // A table-list file replaces the list and its meaning: an empty file
    // has always meant every table.
    tk_test::write_file(home.file("empty.txt"), "");
    back.process_tab_file(home.file("empty.txt"));
    EXPECT_FALSE(back.tables_listed);
}

TEST_F(UdbConverter, FlagsClearOnlyOnExactZero)
{
    struct flag_case {
        std::wstring value;  // empty: the key is absent
        std::uint8_t before;
        std::uint8_t after;
    };
    const flag_case cases[] = {
        {L"0", 1, 0}, {L"1", 0, 1}, {L"no", 0, 1}, {L" 0", 0, 1}, {L"00", 0, 1}, {L"", 1, 1}, {L"", 0, 0},
    };
    for (const auto& fc : cases) {
        // The quotes make an empty or blank value visible in a failure trace.
        SCOPED_TRACE(tk_wide_to_utf8(L"'" + fc.value + L"'"));
        udb_profile p;
        if (!fc.value.empty()) {
            p.set_value(generic, L"only definitions", fc.value);
            p.set_value(generic, L"skip indexes", fc.value);
        }
        udb_converter c;
        c.tab_def = fc.before;
        c.skip_idx = fc.before;
        ASSERT_TRUE(c.load_profile(p));
        EXPECT_EQ(c.tab_def, fc.after);
        EXPECT_EQ(c.skip_idx, fc.after);
    }
}

TEST_F(UdbConverter, ModeIsExactlyOneDigitFromZeroToThree)
{
    for (const std::wstring good : {L"0", L"1", L"2", L"3"}) {
        udb_profile p;
        p.set_value(generic, L"mode", good);
        udb_converter c;
        c.n_mode = 1;
        ASSERT_TRUE(c.load_profile(p));
        // The expected mode is the digit's value, e.g. L"3" gives '3' - '0' = 3.
        EXPECT_EQ(c.n_mode, good[0] - L'0');
    }
    {
        udb_converter c;
        c.n_mode = 2;
        udb_profile p;
        ASSERT_TRUE(c.load_profile(p));
        EXPECT_EQ(c.n_mode, 2) << "an absent mode leaves it";
    }
    const std::string logfile = home.file("run.log");
    // Each bad value is rejected even when it holds a valid digit: 02, a blank on either side of
    // 2, and -1 are not one digit, and 4 is out of range.
    for (const std::wstring bad : {L"02", L"x", L"4", L"-1", L" 2", L"2 "}) {
        SCOPED_TRACE(tk_wide_to_utf8(L"'" + bad + L"'"));
        udb_profile p;
        p.set_value(generic, L"src", L"a.dmp");
        p.set_value(generic, L"dest", L"db");
        p.set_value(generic, L"logfile", tk_utf8_to_wide(logfile));
        p.set_value(generic, L"only definitions", L"1");
        p.set_value(generic, L"mode", bad);
        p.set_value(generic, L"skip indexes", L"1");
        udb_converter c;
        c.n_mode = 1;
        try {
            // A bad mode is expected to throw a level 1 tk_exception with this message, not to
            // make load_profile return false.
            c.load_profile(p);
            ADD_FAILURE() << "no failure";
        } catch (const tk_exception& e) {
            EXPECT_EQ(e.level, 1);
            EXPECT_STREQ(e.what(), "Invalid merge/overwrite mode");
        }
        // The rejected mode is not stored, so n_mode keeps the 1 set above.
        EXPECT_EQ(c.n_mode, 1);
        // Read before the mode: applied; read after it: not.
        EXPECT_EQ(c.src, L"a.dmp");
        EXPECT_EQ(c.dest, L"db");
        EXPECT_EQ(c.log_file, logfile);
        EXPECT_EQ(c.tab_def, 1);
        EXPECT_EQ(c.skip_idx, 0);
    }
}

TEST_F(UdbConverter, RefusedLogfileStopsTheReading)
{
    const std::string folder = home.file("logs");
    // mkdir must succeed so that logfile really names an existing folder.
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    udb_profile p;
    p.set_value(generic, L"src", L"a.dmp");
    p.set_value(generic, L"logfile", tk_utf8_to_wide(folder));
    p.set_value(generic, L"only definitions", L"1");
    p.set_value(generic, L"mode", L"3");
    p.set_value(generic, L"skip indexes", L"1");
    udb_converter c;
    try {
        // A folder as logfile makes load_profile throw a level 1 tk_exception. The path itself is
        // still stored, but only definitions, mode and skip indexes, which come after it, stay at
        // 0.
        c.load_profile(p);
        ADD_FAILURE() << "no failure";
    } catch (const tk_exception& e) {
        EXPECT_EQ(e.level, 1);
    }
    EXPECT_EQ(c.src, L"a.dmp");
    EXPECT_EQ(c.log_file, folder);
    EXPECT_EQ(c.tab_def, 0);
    EXPECT_EQ(c.n_mode, 0);
    EXPECT_EQ(c.skip_idx, 0);
}

TEST_F(UdbConverter, EmptyTextsDoNotOverwrite)
{
    udb_profile p;
    p.set_value(generic, L"src", L"");
    p.set_value(generic, L"dest", L"");
    p.set_value(generic, L"logfile", L"");
    udb_converter c;
    c.src = L"keep.dmp";
    c.dest = L"keep";
    c.log_file = "keep.log";
    // An empty text counts as unset for src, dest and logfile, so the earlier values survive the
    // load.
    ASSERT_TRUE(c.load_profile(p));
    EXPECT_EQ(c.src, L"keep.dmp");
    EXPECT_EQ(c.dest, L"keep");
    EXPECT_EQ(c.log_file, "keep.log");
}
