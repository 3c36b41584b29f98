// The conversion run over a scripted source and a recording destination, in
// the console form and the wizard's form.

#include "velconv_convertor.h"

#include "console_front_end.h"
#include "converter_console_capture.h"
#include "converter_fakes.h"
#include "error_handler.h"
#include "recording_front_end.h"
#include "run_texts.h"
#include "test_support.h"

#include "tk_exception.h"
#include "tk_unicode.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using fake::at_record;
using fake::table;
using fake::table_script;
using mode = recording_front_end::mode;
using strings = std::vector<std::string>;

// The recording front end, with the reports and the table events also
// entered into the destination's call log, so that one sequence shows what
// was released before what was reported.
class logging_front_end : public recording_front_end {
public:
    // Every override below forwards to the recording base and also appends a line to the
    // destination's call log, so one list holds reports, table events and database calls in their
    // true order.
    logging_front_end(mode m, fake::call_log& log_) : recording_front_end(m), log(log_) {}
    // The report is logged after the base has it; the base writes nothing into the call log, so
    // the order there is the order of the calls.
    void write_err(const std::string& text) override
    {
        recording_front_end::write_err(text);
        log.calls.push_back("report(" + text + ")");
    }
    // Logged before the base answers, so any destination call the answer leads to comes after the
    // report in the log.
    continue_answer ask_continue(const std::wstring& text) override
    {
        log.calls.push_back("report(" + tk_wide_to_utf8(text) + ")");
        return recording_front_end::ask_continue(text);
    }
    void show_error(const std::wstring& text) override
    {
        log.calls.push_back("report(" + tk_wide_to_utf8(text) + ")");
        recording_front_end::show_error(text);
    }
    // Mode 2 reports an existing table through this event in place of converting it.
    void table_skipped(const std::wstring& name) override
    {
        recording_front_end::table_skipped(name);
        log.calls.push_back("skipped(" + tk_wide_to_utf8(name) + ")");
    }
    void table_started(const std::wstring& name) override
    {
        recording_front_end::table_started(name);
        log.calls.push_back("started(" + tk_wide_to_utf8(name) + ")");
    }
    // Reached instead of table_converted when only definitions are converted.
    void definitions_done(const std::wstring& name) override
    {
        recording_front_end::definitions_done(name);
        log.calls.push_back("defined(" + tk_wide_to_utf8(name) + ")");
    }
    // n is the count the run reports, which in these cases is the table's record count, including
    // failed records.
    void table_converted(const std::wstring& name, std::uint64_t n) override
    {
        recording_front_end::table_converted(name, n);
        log.calls.push_back("converted(" + tk_wide_to_utf8(name) + " " + std::to_string(n) + ")");
    }

private:
    fake::call_log& log;
};

// The calls of one table that converts all its rows.
strings converted(const std::string& name, int rows, const std::string& dest_name = {})
{
    // A generated destination name, such as public.A_B00000, is passed in; otherwise the name is
    // the source name under the public schema.
    const std::string d = dest_name.empty() ? "public." + name : dest_name;
    strings s = {"create_schema(public)", "create_table(" + d + " cols=1 idx=1)", "started(" + name + ")"};
    for (int i = 1; i <= rows; ++i)
        s.push_back("append(" + d + " #" + std::to_string(i) + ")");
    s.push_back("finish(" + d + ")");
    s.push_back("converted(" + name + " " + std::to_string(rows) + ")");
    // The table object is released before its key is built, so the key comes from build_next_index
    // on the database, after all of the table's rows.
    s.push_back("release(" + d + ")");
    // The key after the rows.
    s.push_back("index(" + d + " #1)");
    return s;
}

// Joins expected call lists in the order given.
strings concat(std::initializer_list<strings> parts)
{
    strings all;
    for (const strings& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Every run that reaches the destination starts with these two provider calls and, when it gets a
// database, ends with its release.
const strings run_start = {"check_dest", "get_dest_base"};
const strings run_end = {"release_db"};

// One scenario: the dump, the selection, the settings, the scripted failures and stops, and the
// whole log and outcome expected.
struct run_case {
    run_case(std::string name_, mode form_, std::vector<table_script> dump_, std::vector<std::wstring> selected_,
             strings expected_, bool completed_ = true, std::optional<int> exit_code_ = std::nullopt)
        : name(std::move(name_)), form(form_), dump(std::move(dump_)), selected(std::move(selected_)),
          expected(std::move(expected_)), completed(completed_), exit_code(exit_code_)
    {
    }
    std::string name;
    mode form;
    std::vector<table_script> dump;
    std::vector<std::wstring> selected;
    strings expected;  // the destination's calls, the reports and the table events, in order
    bool completed = true;
    // The code of a front_end_exit thrown by the run; empty when conv() returns normally.
    std::optional<int> exit_code;
    // Completed with nothing left out; a report or a table the dump lacks
    // clears it.
    bool all_converted = true;
    // Settings and scripts applied before the run.
    int n_mode = 0;
    // Convert the tables' definitions with no rows.
    bool tab_def = false;
    // Build no keys or indexes; a table is then created with idx=0.
    bool skip_idx = false;
    // Table names that already exist in the destination before the run.
    std::vector<std::wstring> existing;
    // Logged calls that throw the given failure instead of happening.
    std::map<std::string, tk_exception> failures;
    // Answers given in turn to ask_continue.
    std::vector<continue_answer> answers;
    std::string stop_after;  // the call after which the user asks to stop
    // The dump ends early; the destination database is there already.
    bool truncated = false;
    // Whether the provider says the destination database exists.
    bool dest_there = true;
};

// Shows the case's name in test output in place of its raw fields.
void PrintTo(const run_case& c, std::ostream* os)
{
    *os << c.name;
}

// Builds the scenario table; because each expected log is compared as a whole, any extra, missing
// or reordered call fails its case.
std::vector<run_case> run_cases()
{
    // A level-0 failure, used as the server's refusal of the rows at finish or append; level 0 is
    // reported and the run goes on.
    const tk_exception copy_refused("ERROR: null value in column \"ID\"", 0);
    // A key build cancelled by the server; after a stop request it must end the run with no
    // report.
    const tk_exception cancelled_key("primary key PK_A not created: ERROR:  canceling statement due to user request",
                                     0);
    std::vector<run_case> rows;
    // Table list.
    // The wizard converts no table when none is selected; in mode 0 that
    // would put an empty database in the old one's place, so such a run
    // touches no database and says why.
    for (int n_mode : {1, 2, 3}) {
        // In modes 1 to 3 an empty wizard selection still opens and releases the destination, with
        // no table calls, and the run counts as completed.
        run_case c{"gui_empty_selection_converts_nothing_in_mode_" + std::to_string(n_mode), mode::gui,
                   {table(L"EMP")}, {}, concat({run_start, run_end})};
        c.n_mode = n_mode;
        rows.push_back(c);
    }
    // Mode 0 is the default n_mode; the run is not completed and not even the provider is called.
    rows.push_back({"gui_mode_0_empty_selection_touches_no_database", mode::gui, {table(L"EMP")}, {},
                    {"report(No table of the dump is selected: nothing was converted, and the database 'd' is "
                     "left as it is.)"},
                    false});
    rows.push_back({"gui_mode_0_dump_without_tables_touches_no_database", mode::gui, {}, {},
                    {"report(The dump holds no table: nothing was converted, and the database 'd' is left as it "
                     "is.)"},
                    false});
    // With no selection the console converts the dump's own order B, A, C, not a sorted one.
    rows.push_back({"console_empty_selection_takes_the_dump_order", mode::console,
                    {table(L"B", 1), table(L"A", 1), table(L"C", 1)}, {},
                    concat({run_start, converted("B", 1), converted("A", 1), converted("C", 1), run_end})});
    {
        // A table with no columns is neither created nor reported, so all_converted stays true.
        table_script none = table(L"NOCOL", 3);
        none.columns.clear();
        rows.push_back({"a_columnless_table_is_skipped_silently", mode::gui, {none, table(L"EMP")},
                        {L"NOCOL", L"EMP"}, concat({run_start, converted("EMP", 2), run_end})});
    }
    {
        // The missing NOPE clears all_converted, yet the run completes.
        run_case c{"console_skips_a_table_the_dump_lacks", mode::console, {table(L"EMP", 1)},
                   {L"NOPE", L"EMP"}, concat({run_start, converted("EMP", 1), run_end})};
        c.all_converted = false;
        rows.push_back(c);
    }
    // Modes.
    {
        // Mode 1 drops the existing table after the schema call and before create_table.
        run_case c{"mode_1_drops_an_existing_table_before_making_it", mode::console, {table(L"EMP", 1)}, {L"EMP"},
                   concat({run_start,
                           {"create_schema(public)", "delete_tab(public.EMP)", "create_table(public.EMP cols=1 idx=1)",
                            "started(EMP)", "append(public.EMP #1)", "finish(public.EMP)", "converted(EMP 1)",
                            "release(public.EMP)", "index(public.EMP #1)"},
                           run_end})};
        c.n_mode = 1;
        c.existing = {L"public.EMP"};
        rows.push_back(c);
    }
    {
        // Mode 2 only reports EMP as skipped, with no drop and no create, then DEPT converts
        // normally.
        run_case c{"mode_2_leaves_an_existing_table_and_goes_on", mode::console, {table(L"EMP"), table(L"DEPT", 1)},
                   {L"EMP", L"DEPT"},
                   concat({run_start, {"create_schema(public)", "skipped(EMP)"}, converted("DEPT", 1), run_end})};
        c.n_mode = 2;
        c.existing = {L"public.EMP"};
        rows.push_back(c);
    }
    // A dump that ends early never costs an existing database; into a new
    // one, or into existing tables, its whole tables convert.
    for (mode form : {mode::console, mode::gui}) {
        // Both forms refuse before any provider call; the console wraps the refusal as
        // "Error:\n...\n" and ends with -1, while the wizard shows it bare and returns.
        const bool console = form == mode::console;
        const std::string refusal = "The database 'd' is not replaced: the dump file is truncated or incomplete.";
        // The console ends the program with 255 at the report.
        run_case c{std::string(console ? "console" : "gui") + "_mode_0_keeps_an_existing_database_from_a_truncated_dump",
                   form,
                   {table(L"EMP", 1)},
                   {L"EMP"},
                   {"report(" + (console ? "Error:\n" + refusal + "\n" : refusal) + ")"},
                   false,
                   console ? std::optional<int>(-1) : std::nullopt};
        // truncated with dest_there left true is the existing database that mode 0 would replace.
        c.truncated = true;
        rows.push_back(c);
    }
    {
        // With no database to lose, a truncated dump converts in mode 0.
        run_case c{"mode_0_fills_a_new_database_from_a_truncated_dump", mode::console, {table(L"EMP", 1)}, {L"EMP"},
                   concat({run_start, converted("EMP", 1), run_end})};
        c.truncated = true;
        c.dest_there = false;
        rows.push_back(c);
    }
    {
        // Mode 3 converts a truncated dump's whole tables into existing ones.
        run_case c{"mode_3_merges_the_whole_tables_of_a_truncated_dump", mode::console, {table(L"EMP", 1)}, {L"EMP"},
                   concat({run_start, converted("EMP", 1), run_end})};
        c.truncated = true;
        c.n_mode = 3;
        rows.push_back(c);
    }
    {
        // tab_def with skip_idx: the table is made with idx=0, finish and release come with no
        // append, and defined(EMP) replaces converted.
        run_case c{"definitions_only_finish_and_release_without_rows", mode::console, {table(L"EMP", 5)}, {L"EMP"},
                   concat({run_start,
                           {"create_schema(public)", "create_table(public.EMP cols=1 idx=0)", "started(EMP)",
                            "finish(public.EMP)", "release(public.EMP)", "defined(EMP)"},
                           run_end})};
        c.tab_def = true;
        c.skip_idx = true;
        rows.push_back(c);
    }
    // Names.
    rows.push_back(
        {"restricted_names_get_their_own_generated_names", mode::gui, {table(L"A/B", 1), table(L"A?B", 1)},
         {L"A/B", L"A?B"},
         concat({run_start, converted("A/B", 1, "public.A_B"), converted("A?B", 1, "public.A_B00000"),
                 {"map(A/B->public.A_B)", "map(A?B->public.A_B00000)"}, run_end})});
    // The three entries resolve to one dump table, so EMP converts once under one name.
    rows.push_back({"a_table_listed_twice_or_in_another_case_converts_once", mode::console, {table(L"EMP", 1)},
                    {L"EMP", L"emp", L"EMP"}, concat({run_start, converted("EMP", 1), run_end})});
    // The second table gets the generated name public.Emp00000, and the destination logs that
    // mapping when it is released, before release_db.
    rows.push_back({"two_tables_differing_in_case_both_convert_under_two_names", mode::console,
                    {table(L"EMP", 1), table(L"Emp", 1)}, {L"EMP", L"Emp"},
                    concat({run_start, converted("EMP", 1), converted("Emp", 1, "public.Emp00000"),
                            {"map(Emp->public.Emp00000)"}, run_end})});
    // Record and COPY failures.
    {
        // A level-0 record failure is reported with the table and record number and the next
        // record follows; converted still says 4 though only 3 records were appended.
        run_case c{"a_record_failure_is_reported_and_the_next_record_follows", mode::console,
                   {table(L"EMP", 4, {{3, at_record::level0}})}, {L"EMP"},
                   concat({run_start,
                           {"create_schema(public)", "create_table(public.EMP cols=1 idx=1)", "started(EMP)",
                            "append(public.EMP #1)", "append(public.EMP #2)", "report(Error:\nEMP, record #3: X\n)",
                            "append(public.EMP #4)", "finish(public.EMP)", "converted(EMP 4)", "release(public.EMP)",
                            "index(public.EMP #1)"},
                           run_end})};
        c.all_converted = false;
        rows.push_back(c);
    }
    {
        // A null record gives "The record cannot be read." and the table goes on; the count stays
        // 5.
        run_case c{"a_missing_record_is_reported_and_the_table_goes_on", mode::console,
                   {table(L"T", 5, {{3, at_record::no_record}})}, {L"T"},
                   concat({run_start,
                           {"create_schema(public)", "create_table(public.T cols=1 idx=1)", "started(T)",
                            "append(public.T #1)", "append(public.T #2)",
                            "report(Error:\nT, record #3: The record cannot be read.\n)", "append(public.T #4)",
                            "append(public.T #5)", "finish(public.T)", "converted(T 5)", "release(public.T)",
                            "index(public.T #1)"},
                           run_end})};
        c.all_converted = false;
        rows.push_back(c);
    }
    {
        // finish throws: the table is released before the report, its key is still built, B
        // follows, and no converted(A) event appears.
        run_case c{"a_refused_copy_is_a_table_failure_released_before_the_report", mode::console,
                   {table(L"A", 1), table(L"B", 1)}, {L"A", L"B"},
                   concat({run_start,
                           {"create_schema(public)", "create_table(public.A cols=1 idx=1)", "started(A)",
                            "append(public.A #1)", "finish(public.A)", "release(public.A)",
                            "report(Error:\nA: ERROR: null value in column \"ID\"\n)",
                            // The table stays, with its key.
                            "index(public.A #1)"},
                           converted("B", 1), run_end})};
        c.failures.emplace("finish(public.A)", copy_refused);
        c.all_converted = false;
        rows.push_back(c);
    }
    {
        // get_table fails before anything of A reaches the destination, not even the schema call.
        table_script bad = table(L"A", 1);
        bad.get_table_failure = "cannot read the definition";
        run_case c{"a_table_failure_names_the_table_and_the_next_follows", mode::gui, {bad, table(L"B", 1)},
                   {L"A", L"B"},
                   concat({run_start, {"report(A: cannot read the definition)"}, converted("B", 1), run_end})};
        c.all_converted = false;
        rows.push_back(c);
    }
    // Keys and indexes, after the rows of a table the run made.
    {
        // With one unique index A has two indexes, the key and UQ_A1, hence idx=2.
        table_script a = table(L"A", 1);
        a.unique_indexes = 1;
        // A's calls up to its keys.
        const strings a_rows = {"create_schema(public)", "create_table(public.A cols=1 idx=2)", "started(A)",
                                "append(public.A #1)", "finish(public.A)", "converted(A 1)", "release(public.A)"};
        for (mode form : {mode::console, mode::gui}) {
            const bool console = form == mode::console;
            // The key's failure text gains "Table A: " in front and is wrapped as an error on the
            // console only.
            const std::string report = "Table A: primary key PK_A not created: ERROR: refused";
            run_case c{std::string(console ? "console" : "gui") +
                           "_a_refused_key_is_the_tables_report_and_the_next_follows",
                       form,
                       {a, table(L"B", 1)},
                       {L"A", L"B"},
                       concat({run_start, a_rows,
                               {"index(public.A #1)", "report(" + (console ? "Error:\n" + report + "\n" : report) + ")",
                                "index(public.A #2)"},
                               converted("B", 1), run_end})};
            // Only the first index fails; after the report the second is still built.
            c.failures.emplace("index(public.A #1)", tk_exception("primary key PK_A not created: ERROR: refused", 0));
            c.all_converted = false;
            rows.push_back(c);
        }
        {
            // Answering to abort after the refused key builds no second index and converts no B,
            // so the run is not completed.
            run_case c{"gui_abort_at_a_refused_key_builds_no_further", mode::gui, {a, table(L"B", 1)}, {L"A", L"B"},
                       concat({run_start, a_rows, {"index(public.A #1)", "report(Table A: ERROR: refused)"}, run_end}),
                       false};
            c.failures.emplace("index(public.A #1)", tk_exception("ERROR: refused", 0));
            c.answers = {continue_answer{true, false}};
            rows.push_back(c);
        }
        {
            // A lost connection is level 1: the console ends the program.
            run_case c{"console_a_lost_connection_at_a_key_ends_the_program", mode::console, {a, table(L"B", 1)},
                       {L"A", L"B"},
                       concat({run_start, a_rows,
                               {"index(public.A #1)", "report(Error:\nTable A: server closed the connection\n)"},
                               run_end}),
                       false, -1};
            // Level 1 at a key ends the console run with -1 after the report; B is never reached.
            c.failures.emplace("index(public.A #1)", tk_exception("server closed the connection", 1));
            rows.push_back(c);
        }
        for (mode form : {mode::console, mode::gui}) {
            run_case c{std::string(form == mode::console ? "console" : "gui") +
                           "_a_stop_while_a_key_is_built_ends_the_run_quietly",
                       form,
                       {a, table(L"B", 1)},
                       {L"A", L"B"},
                       concat({run_start, a_rows, {"index(public.A #1)"}, run_end}),
                       false};
            // The stop is requested when the key call is logged, before the scripted cancel is
            // thrown, so the cancel counts as the stop: no report and no second index.
            c.stop_after = "index(public.A #1)";
            c.failures.emplace("index(public.A #1)", cancelled_key);
            rows.push_back(c);
        }
        {
            // With tab_def alone, both indexes are built after defined(A).
            run_case c{"definitions_only_build_the_keys_after_the_table", mode::console, {a}, {L"A"},
                       concat({run_start,
                               {"create_schema(public)", "create_table(public.A cols=1 idx=2)", "started(A)",
                                "finish(public.A)", "release(public.A)", "defined(A)", "index(public.A #1)",
                                "index(public.A #2)"},
                               run_end})};
            c.tab_def = true;
            rows.push_back(c);
        }
        {
            // Mode 3 with public.A already there appends the rows but builds no key or index.
            run_case c{"mode_3_builds_nothing_on_a_table_it_merges_into", mode::console, {a}, {L"A"},
                       concat({run_start, a_rows, run_end})};
            c.n_mode = 3;
            c.existing = {L"public.A"};
            rows.push_back(c);
        }
    }
    // Ending early.
    {
        // A level-1 record failure on the console ends with -1: no finish, no converted event and
        // no table B.
        run_case c{"console_level_1_record_failure_ends_the_program_without_finish", mode::console,
                   {table(L"EMP", 4, {{3, at_record::level1}}), table(L"B", 1)}, {L"EMP", L"B"},
                   concat({run_start,
                           {"create_schema(public)", "create_table(public.EMP cols=1 idx=1)", "started(EMP)",
                            "append(public.EMP #1)", "append(public.EMP #2)", "report(Error:\nEMP, record #3: Y\n)",
                            // Only the test's front end unwinds; the real one exits here.
                            "release(public.EMP)"},
                           run_end}),
                   false, -1};
        rows.push_back(c);
    }
    {
        // The wizard's abort answer at record 2's report releases A and converts nothing further.
        run_case c{"gui_abort_releases_the_table_and_converts_no_further", mode::gui,
                   {table(L"A", 3, {{2, at_record::level0}}), table(L"B", 1)}, {L"A", L"B"},
                   concat({run_start,
                           {"create_schema(public)", "create_table(public.A cols=1 idx=1)", "started(A)",
                            "append(public.A #1)", "report(A, record #2: X)", "release(public.A)"},
                           run_end}),
                   false};
        c.answers = {continue_answer{true, false}};
        rows.push_back(c);
    }
    // A stop ends the run at the next record, and after the stop a failure
    // is the stop: no report, no dialog, no end of the program, and no
    // further table, in both forms.
    const tk_exception cancelled("ERROR:  canceling statement due to user request", 0);
    for (mode form : {mode::gui, mode::console}) {
        const std::string suffix = form == mode::gui ? "_gui" : "_console";
        for (bool failing : {false, true}) {
            const std::string name =
                failing ? "a_record_failure_after_a_stop_is_the_stop" : "a_stop_request_ends_the_run_at_the_next_record";
            // The stop is requested when append #2 is logged, so record 3 is never appended and A
            // is released without finish. With failing, append #2 also throws copy_refused, which
            // the run takes as the stop and does not report.
            run_case c{name + suffix,
                       form,
                       {table(L"A", 3), table(L"B", 1)},
                       {L"A", L"B"},
                       concat({run_start,
                               {"create_schema(public)", "create_table(public.A cols=1 idx=1)", "started(A)",
                                "append(public.A #1)", "append(public.A #2)", "release(public.A)"},
                               run_end}),
                       false};
            c.stop_after = "append(public.A #2)";
            if (failing)
                c.failures.emplace("append(public.A #2)", copy_refused);
            rows.push_back(c);
        }
        {
            // create_table throws after the stop, before any table object exists, so neither
            // started(A) nor a release of A appears.
            run_case c{"a_stop_during_a_table_creation_ends_the_run_quietly" + suffix, form,
                       {table(L"A", 3), table(L"B", 1)}, {L"A", L"B"},
                       concat({run_start, {"create_schema(public)", "create_table(public.A cols=1 idx=1)"}, run_end}),
                       false};
            c.stop_after = "create_table(public.A cols=1 idx=1)";
            c.failures.emplace("create_table(public.A cols=1 idx=1)", cancelled);
            rows.push_back(c);
        }
        {
            // The stop comes at get_dest_base, whose cancel follows; no database is made, so the
            // log holds no release_db.
            run_case c{"a_failure_after_a_stop_outside_the_tables_is_quiet" + suffix, form, {table(L"A", 3)},
                       {L"A"}, run_start, false};
            c.stop_after = "get_dest_base";
            c.failures.emplace("get_dest_base", cancelled);
            rows.push_back(c);
        }
    }
    {
        // Without a stop, a failure at get_dest_base is a single report and the run is not
        // completed.
        run_case c{"a_destination_failure_is_one_report_and_not_completed", mode::console, {table(L"A")}, {L"A"},
                   {"check_dest", "get_dest_base", "report(Error:\nno server\n)"}, false};
        c.failures.emplace("get_dest_base", tk_exception("no server", 0));
        rows.push_back(c);
    }
    // Edges.
    rows.push_back({"a_foreign_throw_is_an_unknown_exception_at_level_1", mode::gui,
                    {table(L"A", 2, {{2, at_record::foreign}}), table(L"B", 1)}, {L"A", L"B"},
                    concat({run_start,
                            {"create_schema(public)", "create_table(public.A cols=1 idx=1)", "started(A)",
                             "append(public.A #1)", "release(public.A)", "release_db", "report(Unknown exception)"}}),
                    false});
    // No report line reaches the log; the table and the database are both released and the run is
    // not completed.
    rows.push_back({"a_standard_exception_reaches_the_front_end", mode::gui,
                    {table(L"A", 2, {{1, at_record::std_error}})}, {L"A"},
                    concat({run_start,
                            {"create_schema(public)", "create_table(public.A cols=1 idx=1)", "started(A)",
                             "release(public.A)", "release_db"}}),
                    false});
    return rows;
}

class conversion_run : public tk_test::home_fixture, public ::testing::WithParamInterface<run_case> {};

TEST_P(conversion_run, scenario)
{
    const run_case& c = GetParam();
    fake::call_log log;
    logging_front_end fe(c.form, log);
    // Answers are handed out in order to the run's ask_continue calls.
    fe.answers.assign(c.answers.begin(), c.answers.end());
    // Lives for the whole run; after a completed run its record context is expected to be empty.
    error_handler reporter(error_handler_code_count, error_handler_codes);
    velconv_convertor conv;
    conv.src = L"/data/x.dmp";
    conv.dest = L"d";
    conv.n_mode = c.n_mode;
    conv.tab_def = c.tab_def ? 1 : 0;
    conv.skip_idx = c.skip_idx ? 1 : 0;
    conv.selected_tables = c.selected;
    // Copied from the case, so the scripted failures throw from the log's call.
    log.failures = c.failures;
    // on_call runs after a call is logged and before its scripted failure, so a stop set here is
    // already requested when that failure is thrown.
    if (!c.stop_after.empty())
        log.on_call = [&](const std::string& call) {
            if (call == c.stop_after)
                conv.request_stop();
        };
    // The provider's existing names become the destination's table list, which modes 1 to 3 check.
    auto provider = std::make_unique<fake::recording_provider>(log, c.existing);
    provider->dest_there = c.dest_there;
    conv.set_dest_provider(std::move(provider));
    // Copied into locals so that the lambda captures them by value.
    const std::vector<table_script> dump = c.dump;
    const bool truncated = c.truncated;
    auto make_source = [dump, truncated] {
        auto source = std::make_unique<fake::script_source>(dump);
        source->truncated = truncated;
        return std::unique_ptr<udb_database>(std::move(source));
    };
    // The console opens the dump through the opener's function, while the wizard hands over a
    // database made before the run; either way it must end up in conv.source_db.
    if (c.form == mode::console)
        conv.opener().set_open_function([make_source](ora_dump_reader&, const std::wstring&) { return make_source(); });
    else
        conv.opener().set_database(make_source());

    // The test front end throws front_end_exit where the console would end the process; its code
    // is kept for the check.
    std::optional<int> exit_code;
    try {
        conv();
    } catch (const front_end_exit& e) {
        exit_code = e.code;
    }

    EXPECT_EQ(log.calls, c.expected);
    EXPECT_EQ(exit_code, c.exit_code);
    EXPECT_EQ(conv.is_completed(), c.completed);
    // An incomplete run is never all converted, whatever all_converted says.
    EXPECT_EQ(conv.is_all_converted(), c.completed && c.all_converted);
    EXPECT_TRUE(conv.is_finished());
    // The dump went over to the converter and stays with it.
    EXPECT_EQ(conv.opener().database(), nullptr);
    EXPECT_NE(conv.source_db, nullptr);
    if (c.completed) {
        // After a completed run the table counters are back at zero, while the last table's name
        // and record counts stay.
        EXPECT_EQ(conv.n_tables.load(), 0u);
        EXPECT_EQ(conv.cur_table.load(), 0u);
        EXPECT_EQ(reporter.get_context(), "");
    }
}

INSTANTIATE_TEST_SUITE_P(table, conversion_run, ::testing::ValuesIn(run_cases()),
                         [](const auto& info) { return info.param.name; });

// Gives a run a dump through the opener's function, with the reader's compound and first_part
// flags set at open time.
class run_front_end : public tk_test::home_fixture {
protected:
    void give(velconv_convertor& conv, std::vector<table_script> dump)
    {
        // this is captured, so the flags are read when the dump is opened and need only be set
        // before conv() runs.
        conv.opener().set_open_function([dump, this](ora_dump_reader& reader, const std::wstring&) {
            reader.compound_dump = compound;
            reader.first_part = first_part;
            return std::unique_ptr<udb_database>(std::make_unique<fake::script_source>(dump));
        });
        conv.set_dest_provider(std::make_unique<fake::recording_provider>(log));
        conv.src = L"/data/x.dmp";
        conv.dest = L"d";
    }
    // Shared by the fixture's provider; each test gets a fresh one.
    fake::call_log log;
    bool compound = false;
    bool first_part = false;
};

TEST_F(run_front_end, the_events_of_a_console_run_in_order)
{
    recording_front_end fe(mode::console);
    error_handler reporter(error_handler_code_count, error_handler_codes);
    velconv_convertor conv;
    compound = true;
    give(conv, {table(L"EMP", 2)});
    conv.selected_tables = {L"NOPE", L"EMP"};
    conv();
    // converting_file counts 1 because NOPE, absent from the dump, is not counted; it is reported
    // as missing before the schema line.
    EXPECT_EQ(fe.effects(), (strings{"run_started()", "reading_file(/data/x.dmp)", "dump_warnings(1 0)",
                                     // Only the tables that will be converted count.
                                     "converting_file(/data/x.dmp 1)", "table_missing(NOPE)",
                                     "schema_line(Creating schema if necessary: 'public'\n)", "table_started(EMP)",
                                     "table_converted(EMP 2)"}));
    EXPECT_TRUE(conv.is_completed());
    // The last table's counters stay.
    EXPECT_EQ(conv.current_table.get(), L"EMP");
    // cur_rec and table_recs keep EMP's 2 after the run.
    EXPECT_EQ(conv.cur_rec.load(), 2u);
    EXPECT_EQ(conv.table_recs.load(), 2u);
}

TEST_F(run_front_end, console_output_of_a_run_and_a_report_after_an_open_table_line)
{
    fake::captured_console fe;
    error_handler reporter(error_handler_code_count, error_handler_codes);
    velconv_convertor conv;
    give(conv, {table(L"EMP", 3, {{2, at_record::level0}}), table(L"DEPT", 1)});
    conv.selected_tables = {L"EMP", L"NOPE", L"DEPT"};
    conv();
    // EMP's open line is ended before its record error, so " (3 records)" goes on a line of its
    // own, while DEPT has no report in between and keeps its count on the same line.
    EXPECT_EQ(fe.out(),
              "Reading file /data/x.dmp\n"
              "Converting Oracle dump file (2 tables)\n"
              "Creating schema if necessary: 'public'\n"
              "Converting table EMP\n"
              " (3 records)\n"
              "Creating schema if necessary: 'public'\n"
              "Converting table DEPT (1 records)\n");
    // The missing NOPE is reported after EMP's record error, in selection order.
    EXPECT_EQ(fe.err(), "Error:\nEMP, record #2: X\nTable NOPE not exists\n");
    EXPECT_TRUE(conv.is_completed());
    // The record error and the missing table leave the run completed but not all converted.
    EXPECT_FALSE(conv.is_all_converted());
}

TEST_F(run_front_end, silent_console_shows_only_the_dump_warnings)
{
    fake::captured_console fe;
    error_handler reporter(error_handler_code_count, error_handler_codes);
    // Quiet hides the level-0 record error, and silent hides the progress lines.
    reporter.set_quiet(true);
    velconv_convertor conv;
    conv.set_silent(true);
    compound = true;
    first_part = true;
    give(conv, {table(L"EMP", 3, {{2, at_record::level0}})});
    conv.selected_tables = {L"NOPE", L"EMP"};
    conv();
    EXPECT_EQ(fe.out(), "");
    // Only the reader's two messages remain, each on its own line.
    EXPECT_EQ(fe.err(), std::string(ora_dump_reader::message(10)) + "\n" + ora_dump_reader::message(14) + "\n");
    EXPECT_TRUE(conv.is_completed());
}

TEST_F(run_front_end, a_standard_exception_goes_to_the_standard_error)
{
    fake::captured_console fe;
    error_handler reporter(error_handler_code_count, error_handler_codes);
    velconv_convertor conv;
    give(conv, {table(L"EMP", 3, {{2, at_record::std_error}})});
    conv();
    // A standard exception prints only its what() text, with no "Error:" prefix.
    EXPECT_EQ(fe.err(), "boom\n");
    // The open table line was ended first.
    EXPECT_EQ(fe.out().substr(fe.out().size() - 21), "Converting table EMP\n");
    EXPECT_FALSE(conv.is_completed());
    // No program end was requested for a standard exception.
    EXPECT_FALSE(fe.exit_code);
}

TEST_F(run_front_end, without_a_dump_database_nothing_touches_the_destination)
{
    for (mode form : {mode::console, mode::gui}) {
        SCOPED_TRACE(form == mode::console ? "console" : "gui");
        // The fixture's log is shared by both forms, so it is emptied for each.
        log.calls.clear();
        recording_front_end fe(form);
        error_handler reporter(error_handler_code_count, error_handler_codes);
        velconv_convertor conv;
        conv.set_dest_provider(std::make_unique<fake::recording_provider>(log));
        conv.src = L"/data/x.dmp";
        conv.dest = L"d";
        // The opening gives nothing (in the wizard: none was made).
        conv.opener().set_open_function([](ora_dump_reader&, const std::wstring&) { return nullptr; });
        std::optional<int> exit_code;
        try {
            conv();
        } catch (const front_end_exit& e) {
            exit_code = e.code;
        }
        EXPECT_TRUE(log.calls.empty());
        EXPECT_FALSE(conv.is_completed());
        EXPECT_TRUE(conv.is_finished());
        if (form == mode::console) {
            // The console reports that the dump was not read and then ends the program with -1.
            EXPECT_EQ(exit_code, -1);
            EXPECT_EQ(fe.effects().back(), "end_program(-1)");
            EXPECT_NE(std::find(fe.effects().begin(), fe.effects().end(),
                                "write_err(Error:\nThe dump file has not been read.\n)"),
                      fe.effects().end());
        } else {
            EXPECT_FALSE(exit_code);
            // The wizard shows the same text as its last effect and returns normally.
            EXPECT_EQ(fe.effects().back(), "show_error(The dump file has not been read.)");
        }
    }
}

TEST_F(run_front_end, a_refused_dump_leaves_the_destination_alone)
{
    // The reader's refusal in the wizard: reported there, then the stop.
    recording_front_end fe(mode::gui);
    error_handler reporter(error_handler_code_count, error_handler_codes);
    velconv_convertor conv;
    conv.set_dest_provider(std::make_unique<fake::recording_provider>(log));
    conv.opener().set_open_function(
        [](ora_dump_reader&, const std::wstring&) -> std::unique_ptr<udb_database> { throw tk_final_exception(); });
    // The opening runs first as its own step; its failure leaves the converter without a dump
    // database.
    conv.opener()();
    // The run that follows touches neither the provider nor the destination.
    conv();
    EXPECT_TRUE(log.calls.empty());
    EXPECT_FALSE(conv.is_completed());
}

TEST(converter_edges, destruction_completes_when_the_settings_cannot_be_written)
{
    tk_test::temp_dir home;
    tk_test::scoped_env env_home("HOME", home.path());
    tk_test::scoped_env env_config("XDG_CONFIG_HOME", home.file("cfg"));
    // The settings folder cannot be made: a file stands in its place.
    tk_test::write_file(home.file("cfg"), "not a folder");
    recording_front_end fe(mode::gui);
    error_handler reporter(error_handler_code_count, error_handler_codes);
    bool destroyed = false;
    {
        auto conv = std::make_unique<velconv_convertor>();
        auto source = std::make_unique<fake::script_source>(std::vector<table_script>{table(L"A")});
        source->on_destroy = [&] { destroyed = true; };
        conv->source_db = std::move(source);
        // Destroying the converter must not throw even though its settings cannot be written.
        EXPECT_NO_THROW(conv.reset());
    }
    // The dump database went with the converter.
    EXPECT_TRUE(destroyed);
    // No converter is reported once it is destroyed.
    EXPECT_EQ(velconv_convertor::try_instance(), nullptr);
}

TEST(converter_edges, the_case_and_schema_settings_reach_the_engine_and_the_reader)
{
    tk_test::temp_dir home;
    tk_test::scoped_env env_home("HOME", home.path());
    tk_test::scoped_env env_config("XDG_CONFIG_HOME", home.file("cfg"));
    recording_front_end fe(mode::console);
    velconv_convertor conv;
    EXPECT_FALSE(conv.engine.keep_case);
    conv.set_case_sens(true);
    EXPECT_TRUE(conv.engine.keep_case);
    // The case setting is also what pgs_engine::current_keep_case gives.
    EXPECT_TRUE(pgs_engine::current_keep_case());
    conv.set_case_sens(false);
    EXPECT_FALSE(conv.engine.keep_case);
    conv.set_use_schema(true);
    // The schema setting is passed on to the opener's reader.
    EXPECT_TRUE(conv.opener().reader().merge_schema);
    EXPECT_EQ(make_title(), L"Velmora to PostgreSQL 3.1");
    // No dump database: an empty list.
    EXPECT_TRUE(conv.get_all_tables().empty());
    conv.opener().set_database(std::make_unique<fake::script_source>(std::vector<table_script>{table(L"B"), table(L"A")}));
    EXPECT_EQ(conv.get_all_tables(), (std::vector<std::wstring>{L"B", L"A"}));
}

}  // namespace

// What the finish page says after Abort: the table, the tables never tried
// (a long list cut), and what the destination holds.
TEST(abort_text, SaysWhereTheRunStoppedAndWhatItNeverTried)
{
    // 22 names, two more than the finish page lists.
    std::vector<std::wstring> many;
    for (int i = 0; i < 22; ++i)
        many.push_back(L"T" + std::to_wstring(i));
    velconv_end_state unchanged;
    unchanged.db = L"scott";
    unchanged.unchanged = true;
    struct row {
        const char* name;
        std::wstring table;
        std::vector<std::wstring> untried;
        velconv_end_state dest;
        std::string text;
    };
    // One untried table uses the singular "This table was never tried"; none gives "the last table
    // of the run"; 22 list the first 20 and end with "and 2 more". An empty dest adds no database
    // line.
    const std::vector<row> rows = {
        {"one table after it", L"EMP", {L"SALGRADE"}, unchanged,
         "The conversion was aborted in table EMP. This table was never tried: SALGRADE.\n"
         "The database 'scott' is unchanged.\n"},
        {"the last table", L"EMP", {}, {}, "The conversion was aborted in table EMP, the last table of the run.\n"},
        {"more than twenty", L"A", many, {},
         "The conversion was aborted in table A. These tables were never tried: T0, T1, T2, T3, T4, T5, T6, T7, "
         "T8, T9, T10, T11, T12, T13, T14, T15, T16, T17, T18, T19 and 2 more.\n"},
    };
    // Each row builds an aborted report from its table, untried list and destination state and
    // compares abort_text's whole result.
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        velconv_abort_report report;
        report.aborted = true;
        report.table = r.table;
        report.untried = r.untried;
        report.dest = r.dest;
        EXPECT_EQ(abort_text(report), r.text);
    }
}
