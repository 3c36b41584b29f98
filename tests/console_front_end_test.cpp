/*
 * Checks the console front end against temporary files given as its output and error streams. Text
 * written to either stream comes back byte for byte, and the dialog-style calls leave both files
 * untouched. An interrupted run's report is compared case by case with its exact wording. A second
 * part ends the program through the real error handler inside a death-test child, which writes
 * into files in a folder shared through the environment. The parent then compares those files with
 * the exact text expected for each level, quiet setting and record context.
 */
#include "console_front_end.h"

#include "error_handler.h"
#include "velconv_convertor.h"
#include "test_support.h"
#include "tk_exception.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

// Reads back everything written to a temporary stream.
std::string contents(FILE* f)
{
    // Flushing first pushes out what the front end wrote through the same FILE, and rewinding is
    // needed because writing left the position at the end, where fread would read nothing.
    std::fflush(f);
    std::rewind(f);
    std::string s;
    char buf[256];
    std::size_t n;
    // Reads in 256-byte chunks until fread gives 0; appending n bytes rather than a C string keeps
    // any embedded zero byte.
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        s.append(buf, n);
    return s;
}

TEST(console_front_end, writes_each_stream_as_given_and_has_no_windows)
{
    FILE* out = std::tmpfile();
    FILE* err = std::tmpfile();
    // tmpfile may return null; the assertion stops the test before a front end is built on a null
    // stream.
    ASSERT_TRUE(out && err);
    {
        // The front end lives in its own block so that its destructor runs before the checks
        // below, which expect the current instance cleared and the files' contents final.
        console_front_end fe(out, err);
        // While it lives, the test expects this object to be the one try_instance reports.
        EXPECT_EQ(front_end::try_instance(), &fe);
        EXPECT_TRUE(fe.is_console());
        fe.write_out("Table EMP\n");
        // The bytes above 0x7F must reach the error stream unchanged, with no conversion on the
        // way.
        fe.write_err("Warning: \xD0\x96\n");
        // The explicit length 4 keeps the embedded zero, so write_out must not stop at a zero
        // byte.
        fe.write_out(std::string("a\0b\n", 4));

        // None of these calls may write to either stream: the expected contents below hold only
        // the three writes above.
        fe.show_internal_error(L"internal");
        fe.show_error(L"error");
        // With no dialog to show, the answer is to go on and to keep showing.
        const continue_answer a = fe.ask_continue(L"go on?");
        EXPECT_FALSE(a.abort);
        EXPECT_FALSE(a.do_not_show_again);
        fe.add_error_text("listed");
        // On the console the error list is never ready and stays at size 0, whatever text is
        // added.
        EXPECT_FALSE(fe.error_list_ready());
        EXPECT_EQ(fe.error_list_size(), 0u);
    }
    // Once destroyed, no front end is reported.
    EXPECT_EQ(front_end::try_instance(), nullptr);
    // 14 bytes are the 10 of "Table EMP\n" plus the 4 of "a\0b\n"; without the length the literal
    // would end at the zero.
    EXPECT_EQ(contents(out), std::string("Table EMP\na\0b\n", 14));
    EXPECT_EQ(contents(err), "Warning: \xD0\x96\n");
    std::fclose(out);
    std::fclose(err);
}

// Where an interrupt found the run decides what is said; an open table line
// is ended first.
TEST(console_front_end, an_interrupted_run_says_where_it_stopped_and_what_the_database_holds)
{
    // One interrupt case: its trace label, the report handed to run_interrupted, and the exact
    // text expected on the error stream.
    struct row {
        const char* what;
        velconv_interrupt_report report;
        const char* printed;
    };
    // db empty: the run never came to the database; unchanged: a mode-0
    // database left as it was; changed: the tables the run changed.
    const auto report = [](bool before_tables, const wchar_t* table, bool kept, const wchar_t* db, bool unchanged,
                           std::vector<std::wstring> changed = {}, const wchar_t* left = L"") {
        // Every row uses the same signal number, so only where the run stopped and what the
        // destination holds change the text.
        velconv_interrupt_report r;
        r.signal_number = 2;
        r.before_tables = before_tables;
        r.table = table;
        r.table_rows_kept = kept;
        r.dest.db = db;
        r.dest.unchanged = unchanged;
        r.dest.changed_tables = std::move(changed);
        r.dest.left_behind = left;
        return r;
    };
    // Rows with unchanged set print "interrupted in table X" with no rolled-back wording; a named
    // database that is not unchanged adds its changed tables joined by ", ", e.g. DEPT and EMP
    // give "DEPT, EMP".
    const row rows[] = {
        {"in a table's rows", report(false, L"EMP", false, L"", false),
         "The run was interrupted: table EMP was not converted (its rows are rolled back); the tables converted "
         "before it stay.\n"},
        {"in a table's keys", report(false, L"EMP", true, L"", false),
         "The run was interrupted: table EMP was converted, without all of its keys and indexes; the tables "
         "converted before it stay.\n"},
        {"between two tables", report(false, L"", false, L"", false),
         "The run was interrupted; the tables converted before it stay.\n"},
        {"before the first table", report(true, L"", false, L"", false),
         "The run was interrupted before any table was converted.\n"},
        {"mode 1, tables changed", report(false, L"EMP", false, L"d\u00FCst", false, {L"DEPT", L"EMP"}),
         "The run was interrupted: table EMP was not converted (its rows are rolled back); the tables converted "
         "before it stay.\nThe run changed these tables of the database 'd\xC3\xBCst': DEPT, EMP.\n"},
        {"mode 3, no table changed", report(true, L"", false, L"dest", false),
         "The run was interrupted before any table was converted.\nThe run changed no table of the database "
         "'dest'.\n"},
        {"mode 0, in a table", report(false, L"\u00C4MTER", false, L"d\u00FCst", true),
         "The run was interrupted in table \xC3\x84MTER.\nThe database 'd\xC3\xBCst' is unchanged.\n"},
        {"mode 0, between two tables", report(false, L"", false, L"dest", true),
         "The run was interrupted.\nThe database 'dest' is unchanged.\n"},
        {"mode 0, before the first table", report(true, L"", false, L"dest", true),
         "The run was interrupted before any table was converted.\nThe database 'dest' is unchanged.\n"},
        {"mode 0, the new database left behind", report(false, L"EMP", false, L"dest", true, {}, L"dest_velc_new"),
         "The run was interrupted in table EMP.\nThe database 'dest' is unchanged.\nThe unfinished database "
         "'dest_velc_new' could not be dropped; the next run in mode 0 drops it.\n"},
    };
    // Each row gets fresh files and a fresh front end, so no text carries over from one case to
    // the next.
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        FILE* out = std::tmpfile();
        FILE* err = std::tmpfile();
        ASSERT_TRUE(out && err);
        {
            console_front_end fe(out, err);
            // The started table leaves its line open; the report must end it first, which is why
            // the output file holds the newline and the error file begins with the report itself.
            fe.table_started(L"EMP");
            fe.run_interrupted(r.report);
        }
        // Only the table line and its newline reach standard output; the whole report goes to the
        // error stream.
        EXPECT_EQ(contents(out), "Converting table EMP\n");
        EXPECT_EQ(contents(err), r.printed);
        std::fclose(out);
        std::fclose(err);
    }
}

// ---------------------------------------------------------------------------
// The program's end through the real console front end, in a child process.

struct ending_row {
    const char* name;
    // The level the text is raised with; it is not used when assertion is set.
    int level;
    // Makes the handler quiet before the failure is handled.
    bool quiet;
    const char* context;  // record context of table EMP, record 3, when set
    bool assertion;       // an internal error of ("abc", 12) instead of text
    const char* text;
    const char* printed;
};

// The case's name, in the test list and in failure messages, in place of
// its raw bytes.
void PrintTo(const ending_row& row, std::ostream* os)
{
    *os << row.name;
}

// One parameter per row of ending_rows.
class console_ending : public ::testing::TestWithParam<ending_row> {};

// The child of a "threadsafe" death test runs the test again from its start;
// the folder that the parent made reaches it through the environment.
constexpr const char* dir_variable = "CONSOLE_ENDING_TEST_DIR";

// Runs in the death-test child and is expected never to return. Exit code 3 means a file could not
// be opened and 4 that handle returned; either differs from 255, so the parent's check fails.
[[noreturn]] void report_and_fail(const ending_row& row, const std::string& dir)
{
    FILE* out = std::fopen((dir + "/out.txt").c_str(), "wb");
    FILE* err = std::fopen((dir + "/err.txt").c_str(), "wb");
    if (!out || !err)
        std::_Exit(3);
    // The files stay open, since the process is expected to end inside handle.
    console_front_end fe(out, err);
    // A real handler with the program's code table, so the text is produced exactly as a run would
    // produce it.
    error_handler reporter(error_handler_code_count, error_handler_codes);
    reporter.set_quiet(row.quiet);
    if (row.context)
        reporter.set_record_context(L"EMP", 3);
    if (row.assertion)
        reporter.handle(tk_mail_assertion("abc", 12), false);
    else
        reporter.handle(tk_exception(std::string(row.text), row.level), false);
    std::_Exit(4);  // handle returned: the program did not end
}

TEST_P(console_ending, ends_with_status_255_after_the_exact_text)
{
    // The threadsafe style starts the child from this test's beginning, so the child reaches the
    // folder setup below before it writes.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const ending_row& row = GetParam();

    // Made before EXPECT_EXIT so that parent and child both hold the same folder when the child
    // writes into it.
    tk_test::death_test_dir shared(dir_variable);
    const std::string& dir = shared.path();

    // Only the exit code is matched; the empty pattern accepts whatever the child prints, since
    // the report is read from err.txt.
    EXPECT_EXIT(report_and_fail(row, dir), ::testing::ExitedWithCode(255), "");
    // Nothing of an ending goes to standard output.
    EXPECT_EQ(tk_test::read_file(dir + "/out.txt"), "");
    // With record context EMP #3, the text "bad\nvalue" at level 1 becomes "Error:\nEMP, record
    // #3: bad value\n", the line break turning into a space, while level 2 keeps it
    // ("broken\nstate").
    EXPECT_EQ(tk_test::read_file(dir + "/err.txt"), row.printed);
}

// Quiet hides a level-1 report entirely but not a level-2 one, and level2_quiet sets the record
// context yet prints no "EMP, record #3", so a level-2 report does not show the context.
const ending_row ending_rows[] = {
    {"level1", 1, false, nullptr, false, "disk full", "Error:\ndisk full\n"},
    {"level1_record_context", 1, false, "EMP", false, "bad\nvalue", "Error:\nEMP, record #3: bad value\n"},
    {"level1_quiet", 1, true, nullptr, false, "disk full", ""},
    {"level2", 2, false, nullptr, false, "broken\nstate", "Internal error: broken\nstate\n"},
    {"level2_quiet", 2, true, "EMP", false, "broken", "Internal error: broken\n"},
    {"assertion_quiet", 2, true, nullptr, true, nullptr,
     "Internal error: Internal error: \ncode=6162635c3132\n"},
};

// Test names come from the rows' names, which therefore must be unique and valid identifiers.
INSTANTIATE_TEST_SUITE_P(table, console_ending, ::testing::ValuesIn(ending_rows),
                         [](const ::testing::TestParamInfo<ending_row>& info) { return std::string(info.param.name); });

}  // namespace
