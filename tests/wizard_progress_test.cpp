// The progress pages over the real sheet, the dump opener and the run, with
// stubbed openings, scripted sources and a recording destination: the
// percentage, moving on only after the worker has ended, the refusal's way
// back, the status line, the run's dialogs, and Cancel while a worker runs.

// Before Qt, whose "slots" keyword the reader's headers use as a name.
#include "ora_dump_file.h"

#include "wizard_progress_support.h"

#include "progress_page.h"

#include "classic_dump_builder.h"
#include "e2e_dumps.h"

#include "dlg_error_continue.h"
#include "run_texts.h"

#include "tk_exception.h"
#include "tk_utils.h"

#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>

#include <algorithm>
#include <chrono>
#include <thread>

using namespace wizard_test;

TEST(conversion_percent_test, SharesOfTablesRecordsAndLocalProgress)
{
    // Each row feeds the table count and index, the record total and index, and the local
    // percentage into conversion_percent, then the result into progress_bar_value. The rows show
    // the terms adding up without a cap: one of one table done, 10 of 10 records and a local 100
    // give 300, which only the bar clamps to 100.
    struct row {
        const char* name;
        std::uint32_t n, cur;
        std::uint64_t recs, rec;
        int local;
        std::uint64_t percent;
        int bar;
    };
    // With no tables the result is 0 whatever the records and local share say. A zero record total
    // drops the record term, so a record index of 7 over 0 records adds nothing: 1 of 2 tables
    // gives 50.
    const row rows[] = {
        {"no tables", 0, 0, 10, 5, 50, 0, 0},
        {"one of four, no records", 4, 1, 0, 0, 0, 25, 25},
        {"no records: no record term", 2, 1, 0, 7, 0, 50, 50},
        {"50 million of 100 million", 1, 0, 100000000, 50000000, 0, 50, 50},
        {"3 billion of 4 billion, past 32 bits", 1, 0, 4000000000ull, 3000000000ull, 0, 75, 75},
        {"a local 150 counts as 100", 1, 0, 0, 0, 150, 100, 100},
        {"a negative local counts as 0", 2, 1, 0, 0, -5, 50, 50},
        {"a sum above 100 shows 100 on the bar", 1, 1, 10, 10, 100, 300, 100},
    };
    // SCOPED_TRACE names the failing row, since all rows run in one test.
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // The 4000000000 total and 3000000000 index need 64-bit arithmetic all the way through; 3
        // of 4 billion must come out as 75.
        const std::uint64_t p = conversion_percent(r.n, r.cur, r.recs, r.rec, r.local);
        EXPECT_EQ(p, r.percent);
        // The bar takes an int and stays within 0 to 100, so 300 shows as 100 while the percent
        // itself stays 300.
        EXPECT_EQ(progress_bar_value(p), r.bar);
    }
}

namespace {

// Adds a real dump file on disk to the shared sheet, for the tests that let the reader scan
// instead of stubbing the opening.
class progress_test : public progress_sheet {
protected:
    // Writes a classic dump of the tables into the work folder as the
    // converter's source.
    void use_dump(const std::string& name, const std::vector<classic_dump::table>& tables)
    {
        // The file lives in the fixture's work folder, so each test writes its own copy under its
        // own name.
        const std::string path = work.file(name);
        // The whole dump, header and every table, is built in memory from the table descriptions,
        // then written byte for byte.
        const classic_dump::bytes dump = classic_dump::whole_dump(tables);
        tk_test::write_file(path, std::string(dump.begin(), dump.end()));
        // The fixture's default source is a path that does not exist; this replaces it, so only
        // tests that call use_dump can let reader.open run.
        converter->src = tk_utf8_to_wide(path);
    }
};

}  // namespace

TEST_F(progress_test, ReadingMovesOnOnlyOnceTheOpenerHasHandedOverItsDatabase)
{
    // The full sheet is shown with the stub page 105 current, so Next goes to the reading page
    // 108.
    build(false);
    std::atomic<bool> hand_over{false};
    // The stubbed opening reports full progress first and then holds on the latch, so the bar can
    // show 100 while the worker has not ended.
    converter->opener().set_open_function([&](ora_dump_reader& reader, const std::wstring&) {
        // The reader's end state comes before the database is handed over.
        reader.set_ui_progress(100);
        hold_until(hand_over);
        return source({fake::table(L"A"), fake::table(L"B")});
    });
    // Next on 105 starts the reading worker on 108 at once, so the page is already 108 when the
    // click returns.
    next();
    EXPECT_EQ(shell->current_idd(), 108);
    // The tick that shows the end has seen the worker still running: the
    // page stays, however many ticks follow.
    ASSERT_TRUE(wait_for_state([&] { return bar(108)->value() == 100; }, "the bar of page 108 at 100"));
    EXPECT_EQ(shell->current_idd(), 108);
    const std::uint64_t ticks = shell->ticks_seen();
    // Two more ticks after the one that showed 100: moving on must not depend on a single tick
    // seeing the worker running.
    ASSERT_TRUE(wait_for_state([&] { return shell->ticks_seen() >= ticks + 2; }, "two more ticks"));
    EXPECT_EQ(shell->current_idd(), 108);
    // The stub table page is counted as never initialised, so nothing was handed to it before the
    // worker ended.
    EXPECT_EQ(tables->inits, 0);
    screenshot(*shell, "reading.png");
    // Releasing the latch lets the opening return its database; the next tick after the worker's
    // end moves the sheet on.
    hand_over = true;
    ASSERT_TRUE(wait_for_state([&] { return shell->current_idd() == 127; }, "page 127"));
    // The table names come from the database the opening returned, in its order.
    EXPECT_EQ(converter->get_all_tables(), (std::vector<std::wstring>{L"A", L"B"}));
    // Leaving the reading page stops the sheet's timer; a running timer here would keep ticking
    // over the table page.
    EXPECT_FALSE(shell->timer_running());
    // The page writes its own "Reading file" line into its log before the opening's output.
    EXPECT_NE(log_text(108).find("Reading file"), std::string::npos);
}

TEST_F(progress_test, AnOpeningThatEndsWithoutADatabaseGoesBackWhateverItsProgressSays)
{
    // The shown sheet starts on 105, the page the failed reading must go back to.
    build(false);
    // Full progress with no database: the page must judge by the missing database, not by the 100.
    converter->opener().set_open_function([&](ora_dump_reader& reader, const std::wstring&) {
        reader.set_ui_progress(100);
        return std::unique_ptr<udb_database>();
    });
    next();
    // The worker has ended and the tick after it has settled where to go.
    ASSERT_TRUE(wait_for_state([&] { return reading->worker_ended() && !shell->timer_running(); },
                               "the reading's end"));
    EXPECT_EQ(shell->current_idd(), 105);
    EXPECT_EQ(tables->inits, 0);
    // No database means no table list either, so a later Next starts from empty.
    EXPECT_EQ(converter->get_all_tables(), std::vector<std::wstring>{});
}

TEST_F(progress_test, TheReadingBarFollowsTheScanAsItsLinesArrive)
{
    // A scan faster than the ticks: the lines of half the tables are there
    // before the first tick comes.
    std::vector<classic_dump::table> tables;
    // Twenty small tables of two rows each give the scan enough lines that half of them marks a
    // middle point of the file.
    for (int i = 0; i < 20; ++i)
        tables.push_back(e2e_dumps::pair_table("T" + std::to_string(i), {{"1", L"one"}, {"2", L"two"}}));
    // This real file is what reader.open scans, since no open function is set here.
    use_dump("twenty.dmp", tables);
    build(false);
    std::atomic<bool> go{false};
    // The reader belongs to the converter's opener and outlives the test body, so its sink must be
    // reset before the test returns.
    ora_dump_reader& reader = converter->opener().reader();
    // The sink takes the place of the reader's own, so it forwards each line to the sheet's log
    // itself before any hold.
    reader.set_log_sink([&go](ora_log_kind, const std::string& text) {
        wizard_shell::write_log_ansi(text + "\n");
        // rfind with position 0 is a prefix test: the worker is held at the line that starts "Read
        // table 'T10'", with ten tables read.
        if (text.rfind("Read table 'T10'", 0) == 0)
            hold_until(go);
    });
    next();
    // Waiting for the line on the page means a tick has shown it, and with it the progress at that
    // moment.
    ASSERT_TRUE(wait_for_state([&] { return log_text(108).find("Read table 'T10'") != std::string::npos; },
                               "the line of table T10"));
    // The scan is held, so its progress no longer moves; with 10 of 20 tables read it must lie
    // well inside 25 to 75.
    const int progress = reader.get_progress();
    EXPECT_GT(progress, 25);
    EXPECT_LT(progress, 75);
    // The ticks keep running while the worker is held, so the bar has caught up with the reader's
    // exact value.
    EXPECT_EQ(bar(108)->value(), progress);
    go = true;
    EXPECT_TRUE(wait_for_state([&] { return shell->current_idd() == 127; }, "page 127"));
    // The sink captures the local latch by reference; left in place it would outlive it.
    reader.set_log_sink(nullptr);
}

TEST_F(progress_test, ThePageMovesOnWithEveryLineTheWorkerWrote)
{
    // The opening writes all its lines only after the latch opens, so they pile up while no event
    // is handled.
    build(false);
    std::atomic<bool> go{false};
    converter->opener().set_open_function([&](ora_dump_reader& reader, const std::wstring&) {
        hold_until(go);
        // Fifty lines, and the check on the first and the last, show that none of them is lost
        // when the page leaves.
        for (int i = 1; i <= 50; ++i)
            wizard_shell::write_log(L"line " + std::to_wstring(i) + L"\n");
        reader.set_ui_progress(100);
        return source({fake::table(L"A")});
    });
    next();
    // ASSERT, not EXPECT: the direct on_timer call below only means something on page 108.
    ASSERT_EQ(shell->current_idd(), 108);
    // The worker has started the sheet's timer once its first line shows.
    ASSERT_TRUE(wait_for_state([&] { return log_text(108).find("Reading file") != std::string::npos; },
                               "the line 'Reading file' on page 108"));
    // No event is handled from here on, so every line the worker writes is
    // still queued when the tick that sees its end comes.
    go = true;
    // A plain sleep loop, unlike wait_for_state, handles no events, so the worker's queued lines
    // stay queued.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(state_wait_ms);
    while (!reading->worker_ended() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(reading->worker_ended()) << "timed out waiting for the opening to end";
    // One tick by hand, with the worker ended and its lines still queued: it must show them all
    // and move on in the same call.
    reading->on_timer();
    // The move to 127 happens inside on_timer, since no event has run since.
    EXPECT_EQ(shell->current_idd(), 127);
    const std::string log = log_text(108);
    EXPECT_NE(log.find("line 1\n"), std::string::npos) << log;
    EXPECT_NE(log.find("line 50\n"), std::string::npos) << log;
}

TEST_F(progress_test, QuickLaunchConvertsTheHandedOverDatabaseOnThePages108To116)
{
    // Quick launch has no file or table pages, so 108 is the first page and 107 the second.
    build(true);
    // The recording destination logs each call by name, which the count of appends below relies
    // on.
    converter->set_dest_provider(std::make_unique<fake::recording_provider>(dest_log));
    converter->selected_tables = {L"A", L"B"};
    converter->opener().set_open_function([&](ora_dump_reader& reader, const std::wstring&) {
        // 150 counts as done, as a local 150 does for conversion_percent.
        reader.set_ui_progress(150);  // above 100 counts as done
        // The wait keeps the reading page current long enough for the polling below to see it.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return source({fake::table(L"A", 3), fake::table(L"B", 2)});
    });
    // Showing the sheet starts the reading at once in quick launch; no Next is clicked.
    shell->show();
    std::vector<int> seen;
    // The lambda records each page it sees once, in order, so the sequence can be compared with
    // the expected pages.
    ASSERT_TRUE(wait_for_state(
        [&] {
            if (seen.empty() || seen.back() != shell->current_idd())
                seen.push_back(shell->current_idd());
            // The screenshot is taken on every poll while 107 is current; each one overwrites the
            // last.
            if (seen.back() == 107)
                screenshot(*shell, "converting.png");
            return shell->current_idd() == 116;
        },
        "page 116"));
    // 108, 107, 116 also proves no page was skipped or visited twice.
    EXPECT_EQ(seen, (std::vector<int>{108, 107, 116}));
    // The run has set its counters back to 0; its page ends full.
    EXPECT_EQ(bar(107)->value(), 100);
    // One append per record: 3 in A plus 2 in B gives 5.
    int appends = 0;
    for (const std::string& c : dest_log.calls)
        appends += c.rfind("append(", 0) == 0;
    EXPECT_EQ(appends, 5);
    EXPECT_NE(log_text(107).find("Table 'B' (2 records) is converted"), std::string::npos);
    const auto* text = shell->page(116)->findChild<QLabel*>("1314");
    EXPECT_TRUE(text->text().startsWith("Wizard has converted your Oracle dump file into\nPostgreSQL"));
    // With no errors the finish page hides its error list.
    EXPECT_FALSE(shell->page(116)->findChild<QPlainTextEdit*>("1016")->isVisible());
    screenshot(*shell, "finish-success.png");
}

TEST_F(progress_test, ARefusalGoesBackOnlyOnceTheOpenerHasEndedAndNextReadsAfresh)
{
    // The shown sheet starts on 105, the page a refusal goes back to.
    build(false);
    std::atomic<bool> release{false};
    // The counter numbers each opening, so the second one can be told from the first in the log.
    std::atomic<int> openings{0};
    converter->opener().set_open_function(
        [&](ora_dump_reader& reader, const std::wstring&) -> std::unique_ptr<udb_database> {
            const int n = ++openings;
            wizard_shell::write_log(L"opening " + std::to_wstring(n) + L"\n");
            // The refusal's progress comes first; the latch stands for its
            // box, still open.
            reader.set_ui_progress(-1);
            hold_until(release);
            // The opening ends by throwing, with no database.
            throw tk_final_exception();
        });
    next();
    // Once the timer runs, the page is ticking over a refusal that has not ended.
    ASSERT_TRUE(wait_for_state([&] { return shell->timer_running(); }, "the reading's timer"));
    const std::uint64_t ticks = shell->ticks_seen();
    // Three ticks with the refusal already marked: the page stays and keeps its timer.
    ASSERT_TRUE(wait_for_state([&] { return shell->ticks_seen() >= ticks + 3; }, "three ticks"));
    EXPECT_EQ(shell->current_idd(), 108);
    EXPECT_TRUE(shell->timer_running());
    release = true;
    // Only the worker's end sends the sheet back, and the timer stops with it.
    ASSERT_TRUE(wait_for_state([&] { return shell->current_idd() == 105; }, "page 105"));
    EXPECT_FALSE(shell->timer_running());

    // The latch is closed again first, so the second opening also holds and its log can be read
    // while it runs.
    release = false;
    next();
    ASSERT_TRUE(wait_for_state([&] { return log_text(108).find("opening 2") != std::string::npos; },
                               "the second opening's line"));
    // The first opening's line is gone: a fresh reading starts with an empty log.
    EXPECT_EQ(log_text(108).find("opening 1"), std::string::npos);
    EXPECT_EQ(shell->current_idd(), 108);
    release = true;
    ASSERT_TRUE(wait_for_state([&] { return shell->current_idd() == 105; }, "page 105"));
    // The opening shows no box itself; the latch stands for the box, so none is recorded.
    EXPECT_TRUE(ui.boxes().empty());
}

TEST_F(progress_test, ARefusalInQuickLaunchClosesTheSheetWith255AfterItsBox)
{
    // Quick launch has no page before 108 to go back to.
    build(true);
    converter->opener().set_open_function(
        [&](ora_dump_reader& reader, const std::wstring&) -> std::unique_ptr<udb_database> {
            reader.set_ui_progress(-1);
            // The opening shows its own error box before throwing, as a refusal does.
            wizard_shell::error(L"refused");
            throw tk_final_exception();
        });
    shell->show();
    ASSERT_TRUE(wait_for_state([&] { return !shell->isVisible(); }, "the sheet to close"));
    // With nowhere to go back to, the sheet closes with result 255 once the box is answered.
    EXPECT_EQ(shell->result(), 255);
    EXPECT_EQ(shell->current_idd(), 108);
    // Exactly one box: the sheet adds none of its own to the opening's.
    ASSERT_EQ(ui.boxes().size(), 1u);
    EXPECT_EQ(ui.boxes()[0].text, L"refused");
}

TEST_F(progress_test, ZeroTablesShowNoProgressUntilTheRunEndsAndTheStatusLineFollowsTheTable)
{
    build(true);
    // A name of 406 characters, far wider than the status label, forces the elided form checked
    // below.
    const std::wstring long_name = L"T_" + std::wstring(400, L'x') + L"_END";
    std::atomic<bool> at_dest{false}, at_table{false}, release{false};
    // The hook holds the run at two points, asking for the destination and creating the table;
    // each mark is set before the hold so the test can wait for it.
    dest_log.on_call = [&](const std::string& call) {
        std::atomic<bool>* mark = call == "get_dest_base"             ? &at_dest
                                  : call.rfind("create_table(", 0) == 0 ? &at_table
                                                                        : nullptr;
        if (!mark)
            return;
        *mark = true;
        hold_until(release);
        // Closing the latch again after each release makes the second hold point stop the run too.
        release = false;
    };
    converter->set_dest_provider(std::make_unique<fake::recording_provider>(dest_log));
    converter->opener().set_open_function([&](ora_dump_reader& reader, const std::wstring&) {
        reader.set_ui_progress(100);
        return source({fake::table(long_name, 1)});
    });
    converter->selected_tables = {long_name};
    shell->show();
    ASSERT_TRUE(wait_for_state([&] { return at_dest.load(); }, "the run asking for its destination"));
    const std::uint64_t ticks = shell->ticks_seen();
    // Two ticks pass while the run waits for its destination and has not reached any table.
    ASSERT_TRUE(wait_for_state([&] { return shell->ticks_seen() >= ticks + 2; }, "two ticks"));
    EXPECT_EQ(shell->current_idd(), 107);
    // With no table started the bar stays at 0 and the status line empty, even though the reading
    // before it ended full.
    EXPECT_EQ(bar(107)->value(), 0);
    auto* status = shell->page(107)->findChild<QLabel*>("1323");
    EXPECT_TRUE(status->text().isEmpty());
    release = true;
    // The run is held again at create_table, so the status line stays on this table while it is
    // read.
    ASSERT_TRUE(wait_for_state([&] { return at_table.load(); }, "the run creating its table"));
    ASSERT_TRUE(wait_for_state([&] { return !status->text().isEmpty(); }, "the status line"));
    const QString shown = status->text();
    EXPECT_TRUE(shown.startsWith("Processing table 'T_x")) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith("_END'")) << shown.toStdString();
    // U+2026 is the ellipsis; the name is cut in its middle, keeping the start and the end with
    // its closing quote.
    EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
    EXPECT_LT(shown.size(), static_cast<int>(long_name.size()));
    // Letting create_table go lets the run finish, so the test ends with no worker held.
    release = true;
    ASSERT_TRUE(wait_for_state([&] { return shell->current_idd() == 116; }, "page 116"));
}

TEST_F(progress_test, ARecordThatFailsAsksContinueOrAbortAndTheFinishPageListsIt)
{
    build(true);
    converter->set_dest_provider(std::make_unique<fake::recording_provider>(dest_log));
    converter->opener().set_open_function([&](ora_dump_reader& reader, const std::wstring&) {
        reader.set_ui_progress(100);
        // A has failures at its records 2 and 3, so the dialog would come twice without the check
        // box.
        return source({fake::table(L"A", 4, {{2, fake::at_record::level0}, {3, fake::at_record::level0}}),
                       fake::table(L"B", 1)});
    });
    converter->selected_tables = {L"A", L"B"};
    int asked = 0;
    // Dialogs are found by their object names; 115 is the Continue/Abort dialog.
    ui.dialog_handlers["115"] = [&](QDialog& d) {
        ++asked;
        // The caption is the sheet's title "T", given in build, followed by Error.
        EXPECT_EQ(d.windowTitle(), "T Error");
        screenshot(d, "continue-dialog.png");
        // Not again: the second failing record asks nothing.
        QTest::mouseClick(d.findChild<QCheckBox*>("1222"), Qt::LeftButton);
        // Button 2 is Continue here.
        QTest::mouseClick(d.findChild<QPushButton*>("2"), Qt::LeftButton);
    };
    shell->show();
    ASSERT_TRUE(wait_for_state([&] { return shell->current_idd() == 116; }, "page 116"));
    // One question for two failing records shows the check box took effect.
    EXPECT_EQ(asked, 1);
    QWidget* finish = shell->page(116);
    EXPECT_TRUE(finish->findChild<QLabel*>("1314")->text().startsWith(
        "There were some errors while converting the database.\nClick 'Finish'"));
    auto* list = finish->findChild<QPlainTextEdit*>("1016");
    // With errors the list is shown and cannot be edited.
    EXPECT_TRUE(list->isVisible());
    EXPECT_TRUE(list->isReadOnly());
    EXPECT_NE(list->toPlainText().indexOf("X"), -1) << list->toPlainText().toStdString();
    // Continue aborted nothing.
    EXPECT_EQ(list->toPlainText().indexOf("aborted"), -1) << list->toPlainText().toStdString();
    // Continuing in A still lets B run to its end.
    EXPECT_NE(log_text(107).find("Table 'B' (1 records) is converted"), std::string::npos);
    screenshot(*shell, "finish-errors.png");
}

// Abort ends the run in the table whose failure it answered: the finish page
// lists that failure and then says that the run was aborted, where, and
// which tables it never came to.
TEST_F(progress_test, AfterAbortTheFinishPageSaysTheRunWasAbortedAndWhichTablesWereNeverTried)
{
    // Quick launch with the recording destination, as in the other run tests.
    build(true);
    converter->set_dest_provider(std::make_unique<fake::recording_provider>(dest_log));
    converter->opener().set_open_function([&](ora_dump_reader& reader, const std::wstring&) {
        reader.set_ui_progress(100);
        // B fails at its second record; C and D come after it and must never be started.
        return source({fake::table(L"A", 1), fake::table(L"B", 4, {{2, fake::at_record::level0}}),
                       fake::table(L"C", 1), fake::table(L"D", 1)});
    });
    converter->selected_tables = {L"A", L"B", L"C", L"D"};
    // Button 1 answers Abort.
    ui.dialog_handlers["115"] = [&](QDialog& d) { QTest::mouseClick(d.findChild<QPushButton*>("1"), Qt::LeftButton); };
    shell->show();
    ASSERT_TRUE(wait_for_state([&] { return shell->current_idd() == 116; }, "page 116"));
    // The whole text of the finish page's error list.
    const std::string shown = shell->page(116)->findChild<QPlainTextEdit*>("1016")->toPlainText().toStdString();
    // The recording destination is no server database: nothing is said of
    // what it holds.
    const std::string aborted = "The conversion was aborted in table B. These tables were never tried: C, D.";
    // The failure answered, then the abort, last.
    ASSERT_GE(shown.size(), aborted.size()) << shown;
    // The abort sentence is the list's last paragraph, after the failure it answered.
    EXPECT_EQ(shown.substr(shown.size() - aborted.size()), aborted) << shown;
    // The failure answered by Abort is still listed.
    EXPECT_NE(shown.find("B, record #2"), std::string::npos) << shown;
    // C never reached the conversion page's log, so the run stopped inside B.
    EXPECT_EQ(log_text(107).find("Table 'C'"), std::string::npos);
}

TEST_F(progress_test, CancelDuringAnOpeningThatWaitsForTheStopClosesTheSheet)
{
    build(false);
    std::atomic<bool> looping{false};
    // The opening only waits for the opener's stop, so the test controls when it can end.
    converter->opener().set_open_function([&](ora_dump_reader&, const std::wstring&) {
        looping = true;
        // The opener is a one-instance object, reached through instance(), which the lambda needs
        // since it captures nothing.
        hold_until([] { return ora_dump_opener_t::instance()->stop_requested(); });
        return std::unique_ptr<udb_database>();
    });
    next();
    ASSERT_TRUE(wait_for_state([&] { return looping.load(); }, "the opening to wait for the stop"));
    // The scripted answer Yes to the exit question must be queued before the Cancel that asks it.
    ui.answers.push_back(true);
    click(*shell, sheet_cancel_id);
    ASSERT_TRUE(wait_for_state([&] { return !shell->isVisible(); }, "the sheet to close"));
    // A Cancel closes the sheet with 0, not with the refusal's 255.
    EXPECT_EQ(shell->result(), 0);
    ASSERT_EQ(ui.boxes().size(), 1u);
    // The exit question is the only box: the stopped opening adds none.
    EXPECT_EQ(ui.boxes()[0].kind, box_kind::question);
}

TEST_F(progress_test, CancelDuringTheScanOfADumpClosesTheSheetWithoutABoxOrAContextFile)
{
    std::vector<classic_dump::table> tables;
    // Three hundred copies of the same table, renamed, make a scan long enough to stop in its
    // middle.
    for (int i = 0; i < 300; ++i) {
        classic_dump::table t = e2e_dumps::dept();
        t.name = "T" + std::to_string(i);
        tables.push_back(t);
    }
    use_dump("many.dmp", tables);
    build(false);
    // The path of the real dump, kept for the check on the file next to it.
    const std::string path = tk_wide_to_utf8(converter->src);
    std::atomic<bool> waiting{false};
    converter->opener().set_open_function(
        [&](ora_dump_reader& reader, const std::wstring& p) -> std::unique_ptr<udb_database> {
        // The user's Cancel comes before the scan's first line, which must
        // then see the stop.
        waiting = true;
        hold_until([] { return ora_dump_opener_t::instance()->stop_requested(); });
        // The stop is already requested when reader.open starts, so the scan must see it at its
        // first line.
        return reader.open(p);
    });
    next();
    ASSERT_TRUE(wait_for_state([&] { return waiting.load(); }, "the opening to wait for the stop"));
    ui.answers.push_back(true);
    click(*shell, sheet_cancel_id);
    ASSERT_TRUE(wait_for_state([&] { return !shell->isVisible(); }, "the sheet to close"));
    // Only the exit question: the stopped scan shows no box and no dialog.
    EXPECT_EQ(ui.boxes().size(), 1u);
    EXPECT_TRUE(ui.dialogs().empty());
    // A stopped scan hands over no database.
    EXPECT_EQ(converter->opener().database(), nullptr);
    // No file named after the dump with ".vcx" is left next to it.
    EXPECT_FALSE(tk_is_file_exist(path + ".vcx", 0));
}

TEST_F(progress_test, CancelInATablesRowsRollsThatTableBackKeepsTheOnesBeforeAndNamesIt)
{
    build(true);
    std::atomic<bool> copying{false};
    dest_log.on_call = [&](const std::string& call) {
        // Each append into BIG sleeps 1 ms, so 100000 rows take far longer than the Cancel needs
        // to arrive.
        if (call.rfind("append(public.BIG", 0) == 0) {
            copying = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    };
    converter->set_dest_provider(std::make_unique<fake::recording_provider>(dest_log));
    converter->opener().set_open_function([&](ora_dump_reader& reader, const std::wstring&) {
        reader.set_ui_progress(100);
        return source({fake::table(L"FIRST", 3), fake::table(L"BIG", 100000), fake::table(L"LATER", 1)});
    });
    converter->selected_tables = {L"FIRST", L"BIG", L"LATER"};
    shell->show();
    // The first append into BIG means FIRST is done and BIG is in its rows.
    ASSERT_TRUE(wait_for_state([&] { return copying.load(); }, "the run copying the rows of BIG"));
    ui.answers.push_back(true);
    click(*shell, sheet_cancel_id);
    ASSERT_TRUE(wait_for_state([&] { return !shell->isVisible(); }, "the sheet to close"));
    EXPECT_EQ(shell->result(), 0);
    EXPECT_TRUE(ui.dialogs().empty());
    // The exit question, then what the stop left, before the sheet closed.
    const auto boxes = ui.boxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].kind, box_kind::question);
    EXPECT_EQ(boxes[1].kind, box_kind::information);
    // The information box names the table that was cut and says what happened to the ones before
    // it.
    EXPECT_EQ(boxes[1].text, L"The conversion was cancelled: table BIG was not converted (its rows are rolled "
                             L"back); the tables converted before it stay.");
    // The caption is the sheet's title "T" followed by Message.
    EXPECT_EQ(boxes[1].caption, L"T Message");
    // BIG's rows are dropped before its release could commit them; FIRST,
    // done before the Cancel, is released whole; LATER is never made.
    std::vector<std::string> ends;
    bool later = false;
    // The loop gathers the calls that end a table and notes any call that mentions LATER.
    for (const std::string& c : dest_log.calls) {
        later = later || c.find("LATER") != std::string::npos;
        if (c.rfind("discard(", 0) == 0 || c.rfind("release(", 0) == 0 || c.rfind("finish(", 0) == 0)
            ends.push_back(c);
    }
    EXPECT_FALSE(later);
    // Everything from BIG's discard on must be exactly discard then release: the rows are dropped
    // before any release of BIG.
    const auto big = std::find(ends.begin(), ends.end(), "discard(public.BIG)");
    EXPECT_EQ(std::vector<std::string>(big, ends.end()),
              (std::vector<std::string>{"discard(public.BIG)", "release(public.BIG)"}))
        << testing::PrintToString(ends);
    // FIRST ended with finish and was never discarded.
    EXPECT_NE(std::find(ends.begin(), ends.end(), "finish(public.FIRST)"), ends.end());
    EXPECT_EQ(std::find(ends.begin(), ends.end(), "discard(public.FIRST)"), ends.end());
}

TEST_F(progress_test, NoToTheExitQuestionLeavesTheRunAsIfNothingHadBeenAsked)
{
    build(true);
    std::atomic<bool> copying{false};
    dest_log.on_call = [&](const std::string& call) {
        // 50 microseconds per append over 20002 appends is about a second for the run.
        if (call.rfind("append(", 0) == 0) {
            copying = true;
            // About a second for the whole run: the question comes well
            // before its end.
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    };
    converter->set_dest_provider(std::make_unique<fake::recording_provider>(dest_log));
    converter->opener().set_open_function([&](ora_dump_reader& reader, const std::wstring&) {
        reader.set_ui_progress(100);
        return source({fake::table(L"A", 20000), fake::table(L"B", 2)});
    });
    converter->selected_tables = {L"A", L"B"};
    shell->show();
    ASSERT_TRUE(wait_for_state([&] { return copying.load(); }, "the run copying rows"));
    // While the question is open the run goes on.
    ui.on_box = [&](const scripted_ui_services::box& b) {
        // Only the exit question waits; any other box passes through.
        if (b.kind != box_kind::question)
            return;
        const std::uint64_t at = converter->cur_rec.load();
        const std::uint32_t table = converter->cur_table.load();
        wait_for_state([&] { return converter->cur_rec.load() > at || converter->cur_table.load() > table ||
                                    converter->is_completed(); },
                       "the run to go on while the question is open");
    };
    // The scripted No answers the question raised by the Cancel.
    ui.answers.push_back(false);
    click(*shell, sheet_cancel_id);
    // The handler captures locals, so it is removed right after the Cancel's question.
    ui.on_box = nullptr;
    // A No leaves no stop request and no interruption behind.
    EXPECT_FALSE(converter->stop_requested());
    EXPECT_FALSE(converter->is_interrupted());
    ASSERT_TRUE(wait_for_state([&] { return shell->current_idd() == 116; }, "page 116"));
    EXPECT_TRUE(converter->is_all_converted());
    int appends = 0;
    for (const std::string& c : dest_log.calls)
        appends += c.rfind("append(", 0) == 0;
    // Every record was copied: 20000 in A plus 2 in B.
    EXPECT_EQ(appends, 20002);
    EXPECT_TRUE(shell->page(116)->findChild<QLabel*>("1314")->text().startsWith("Wizard has converted"));
    // The exit question was the only box.
    EXPECT_EQ(ui.boxes().size(), 1u);
}

TEST_F(progress_test, AReportWhileTheExitQuestionIsOpenWaitsForTheAnswerAndAYesDropsIt)
{
    // The same steps run once for No and once for Yes, each on a fresh sheet.
    for (const bool yes : {false, true}) {
        SCOPED_TRACE(yes ? "Yes" : "No");
        build(false);
        std::atomic<bool> report{false};
        std::atomic<int> aborted{-1};
        converter->opener().set_open_function([&](ora_dump_reader& reader, const std::wstring&) {
            // The opening holds until the exit question is open, then raises its report while the
            // question still waits.
            hold_until(report);
            const continue_answer answer =
                front_end::instance()->ask_continue(L"The dump ends before the end of the export.");
            // -1 until the opening has its answer: 1 for Abort, 0 for Continue.
            aborted = answer.abort ? 1 : 0;
            if (answer.abort)
                throw tk_final_exception();
            reader.set_ui_progress(100);
            return source({fake::table(L"A")});
        });
        int continues = 0;
        ui.dialog_handlers["115"] = [&](QDialog& d) {
            ++continues;
            // The handler counts the dialogs shown and answers Continue.
            QTest::mouseClick(d.findChild<QPushButton*>(QString::number(dlg_continue_id)), Qt::LeftButton);
        };
        next();
        ASSERT_TRUE(wait_for_state([&] { return shell->timer_running(); }, "the reading's timer"));
        bool waited = false;
        // Counted before the question, so only the dialogs opened under it are counted below.
        const std::size_t dialogs_before = ui.dialogs().size();
        std::size_t dialogs_over_question = 0;
        ui.on_box = [&](const scripted_ui_services::box& b) {
            if (b.kind != box_kind::question)
                return;
            // Releasing the opening from inside the question makes its report arrive while the
            // question is open.
            report = true;
            // dialogs_waiting at 1 shows the worker's dialog queued and waiting, not shown.
            waited = wait_for_state([&] { return shell->dialogs_waiting() == 1; },
                                    "the worker's dialog to wait for the answer");
            // Ticks come and go, and neither a dialog opens nor the page
            // moves under the question.
            const std::uint64_t ticks = shell->ticks_seen();
            wait_for_state([&] { return shell->ticks_seen() >= ticks + 2; }, "two ticks");
            // Dialogs opened while the question stayed up; none may.
            dialogs_over_question = ui.dialogs().size() - dialogs_before;
        };
        // The answer is queued before the Cancel that asks it.
        ui.answers.push_back(yes);
        click(*shell, sheet_cancel_id);
        ui.on_box = nullptr;
        EXPECT_TRUE(waited);
        EXPECT_EQ(dialogs_over_question, 0u);
        // Yes drops the queued dialog: the worker gets Abort without any dialog shown.
        if (yes) {
            // The user is leaving: the dialog is not shown, the run stops.
            ASSERT_TRUE(wait_for_state([&] { return !shell->isVisible(); }, "the sheet to close"));
            EXPECT_EQ(shell->result(), 0);
            EXPECT_EQ(continues, 0);
            EXPECT_EQ(aborted.load(), 1);
        } else {
            // The dialog follows the question; Continue, and the reading
            // ends as it would have.
            ASSERT_TRUE(wait_for_state([&] { return shell->current_idd() == 127; }, "page 127"));
            EXPECT_EQ(continues, 1);
            EXPECT_EQ(aborted.load(), 0);
            EXPECT_EQ(ui.dialogs().size(), dialogs_before + 1);
        }
        // The worker must end before drop_sheet, which needs no worker running.
        ASSERT_TRUE(wait_for_state([&] { return reading->worker_ended(); }, "the reading to end"));
        // A fresh sheet for the next case.
        drop_sheet();
        // The handler captures this iteration's counter, so it goes with the sheet.
        ui.dialog_handlers.clear();
    }
}

TEST_F(progress_test, AWorkersCallTheGuiThreadHasNotRunWhenTheSheetClosesIsDroppedSoTheWorkerEnds)
{
    // Once the sheet has closed the program joins its workers without
    // handling events: a worker that still waited for its call there would
    // wait for good, and the join with it.
    struct row {
        const char* name;
        // The call each row makes from the worker thread to the GUI thread.
        std::function<void()> call;  // on the worker
        std::function<void()> check;
    };
    // Written by the Continue/Abort row on the worker, read by its check after the join.
    continue_answer answer;
    // What the standard error received while the worker ran.
    std::string err;
    // The text the internal-error row expects, with a newline after it, on standard error.
    const std::wstring internal = L"Internal error: \ncode=dmx_shel 00000172";
    const row rows[] = {
        {"an error box", [] { wizard_shell::error(L"The dump is damaged."); },
         [&] { EXPECT_TRUE(ui.boxes().empty()); }},
        {"the Continue/Abort dialog",
         [&] { answer = front_end::instance()->ask_continue(L"The dump ends before the end of the export."); },
         [&] {
             EXPECT_TRUE(answer.abort);
             EXPECT_TRUE(ui.dialogs().empty());
         }},
        {"the progress timer", [&] { shell->set_timer(200); }, [&] { EXPECT_FALSE(shell->timer_running()); }},
        // The program ends after it: its text must reach the user somewhere.
        {"an internal error", [&] { front_end::instance()->show_internal_error(internal); },
         [&] {
             EXPECT_TRUE(ui.dialogs().empty());
             EXPECT_NE(err.find(utf8(internal) + "\n"), std::string::npos) << err;
         }},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        build(false);
        // The new sheet serves worker calls until it closes.
        ASSERT_TRUE(shell->serving_workers());
        std::atomic<bool> ended{false};
        // Standard error is captured from before the worker starts, so the internal error's text
        // is caught.
        testing::internal::CaptureStderr();
        std::thread worker([&] {
            r.call();
            ended = true;
        });
        // No event is handled from here: the call stays in the queue.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(state_wait_ms);
        // A sleep loop handles no events, so the worker's call stays queued and waits.
        while (shell->dialogs_waiting() == 0 && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // One call queued and waiting, which the close must let go.
        EXPECT_EQ(shell->dialogs_waiting(), 1);
        // Closing the sheet with calls still queued must drop them and let the worker go on.
        shell->close_sheet(0);
        // Still no events: the worker must end on the close alone.
        while (!ended && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_TRUE(ended.load()) << "the worker still waits for the GUI thread";
        // A worker that still waits is let go, so that the test ends.
        wait_for_state([&] { return ended.load(); }, "the worker to end");
        worker.join();
        err = testing::internal::GetCapturedStderr();
        // A closed sheet serves no more worker calls and holds none queued.
        EXPECT_FALSE(shell->serving_workers());
        EXPECT_EQ(shell->dialogs_waiting(), 0);
        r.check();
        // Dropped, not postponed: nothing opens once events run again.
        QTest::qWait(50);
        r.check();
        drop_sheet();
    }
}

TEST_F(progress_test, AllTablesSkippedAsExistingIsNoSuccess)
{
    build(true);
    // With n_mode 2 and a destination that already holds public.A and public.B, the run is
    // expected to skip both tables.
    converter->n_mode = 2;
    converter->set_dest_provider(std::make_unique<fake::recording_provider>(dest_log, std::vector<std::wstring>{L"public.A", L"public.B"}));
    converter->opener().set_open_function([&](ora_dump_reader& reader, const std::wstring&) {
        reader.set_ui_progress(100);
        return source({fake::table(L"A", 3), fake::table(L"B", 2)});
    });
    converter->selected_tables = {L"A", L"B"};
    shell->show();
    ASSERT_TRUE(wait_for_state([&] { return shell->current_idd() == 116; }, "page 116"));
    // Every table skipped as existing is counted apart from success.
    EXPECT_TRUE(converter->is_all_skipped());
    const QString text = shell->page(116)->findChild<QLabel*>("1314")->text();
    EXPECT_TRUE(text.startsWith("Nothing was converted: every selected table exists")) << text.toStdString();
    EXPECT_FALSE(text.contains("successfully")) << text.toStdString();
    // simplified folds line breaks and spaces, so the label's wrapping does not matter.
    EXPECT_EQ(text.simplified().toStdString(), QString::fromStdString(all_tables_exist_text() +
                                                                       " Click 'Finish' to exit the wizard.")
                                                   .simplified()
                                                   .toStdString());
    screenshot(*shell, "finish-nothing.png");
}

TEST_F(progress_test, TheFinishPageSaysHowManyErrorsItLeavesOutAndTheDestinationsRealName)
{
    struct row {
        const char* name;
        int errors;
        bool log_file;
        std::wstring dest;
        // With 25 errors only 20 are listed; the last paragraph counts the rest and points to the
        // log file when there is one.
        const char* list_end;  // the error list's last paragraph
        // The rows pair "Destination database: mydb" with MyDB, a name the case folding changes;
        // with mydb given the text ends on the Click 'Finish' line.
        const char* note;      // the text's last line
    };
    const row rows[] = {
        {"25 errors, a log file", 25, true, L"MyDB", "and 5 more (see the log file)", "Destination database: mydb"},
        {"25 errors, no log file", 25, false, L"mydb", "and 5 more", "Click 'Finish' to exit the wizard."},
        {"20 errors", 20, true, L"mydb", "failure 20", "Click 'Finish' to exit the wizard."},
        {"no error", 0, true, L"MyDB", "", "Destination database: mydb"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        build(false);
        // The destination name as given, before case folding.
        converter->dest = r.dest;
        // Case-insensitive names are folded, so MyDB is shown as mydb.
        converter->set_case_sens(false);
        // An empty name means no log file, which leaves the pointer to it out of the list's last
        // paragraph.
        converter->set_logfile(r.log_file ? work.file("run.log") : "");
        // The failures are fed to the reporter in quiet mode; the finish page then lists them from
        // it.
        reporter.set_quiet(true);
        for (int i = 1; i <= r.errors; ++i)
            reporter.handle(tk_exception("failure " + std::to_string(i), 0), false);
        reporter.set_quiet(false);
        // Jumps to the finish page without any run, so only the reporter's errors and the
        // converter's settings shape it.
        shell->set_current(116);
        ASSERT_EQ(shell->current_idd(), 116);
        const QString text = shell->page(116)->findChild<QLabel*>("1314")->text();
        EXPECT_TRUE(text.endsWith(QString::fromUtf8(r.note))) << text.toStdString();
        auto* list = shell->page(116)->findChild<QPlainTextEdit*>("1016");
        // The list is shown only when there are errors.
        EXPECT_EQ(list->isVisible(), r.errors != 0);
        if (r.errors != 0) {
            const QStringList paragraphs = list->toPlainText().split("\n\n", Qt::SkipEmptyParts);
            // 20 listed at most, plus one closing paragraph past 20: 25 errors give 21 paragraphs,
            // 20 give 20.
            EXPECT_EQ(paragraphs.size(), std::min(r.errors, 20) + (r.errors > 20 ? 1 : 0));
            EXPECT_EQ(paragraphs.back().trimmed().toStdString(), r.list_end);
        }
        // Cleared before the next row, so each row sets its own log file.
        converter->set_logfile("");
        drop_sheet();
    }
}
