// Cancel on the conversion page while a table's rows are being copied into
// the test server: as Ctrl+C in velcagent, the table being loaded is rolled
// back, the table converted before it stays, the tables after it are never
// made, and the wizard says which table was not converted before it closes.
// While the server drops what a mode-0 run built, the page says so, in its
// log and on its status line for as long as the drop lasts.

#include "wizserver_quick_support.h"

#include "converter_fakes.h"
#include "progress_page.h"
#include "run_wizard.h"

#include "run_texts.h"
#include "velconv_convertor.h"

#include "tk_unicode.h"

#include <QLabel>
#include <QPlainTextEdit>

#include <atomic>
#include <cstdint>

using namespace wizard_test;

namespace {

using cancel_test = quick_fixture;

constexpr int big_rows = 5000;
// The record at which the source waits for the user's Cancel.
constexpr int cancel_at = 1000;

std::string status_line(const wizard_shell& shell)
{
    return shell.page(107)->findChild<QLabel*>(QString::number(status_line_id))->text().toStdString();
}

}  // namespace

TEST_F(cancel_test, CancelWhileATableIsCopiedRollsItBackKeepsTheTableBeforeAndNamesIt)
{
    struct row {
        const char* name;
        bool dest_exists;  // mode 0 over an existing database
    };
    for (const row& r : {row{"a new destination", false}, row{"mode 0 over an existing database", true}}) {
        SCOPED_TRACE(r.name);
        exec("DROP DATABASE IF EXISTS " + quoted(db) + " WITH (FORCE)", "postgres");
        if (r.dest_exists) {
            exec("CREATE DATABASE " + quoted(db), "postgres");
            exec("CREATE TABLE old_table (id int)", db);
        }
        // The source holds its record until the Cancel has been handled, so
        // the COPY is running, with its first rows on their way, whatever
        // the machine's speed.
        std::atomic<bool> holding{false};
        std::atomic<bool> cancel_handled{false};
        fake::table_script big = fake::table(L"BIG", big_rows);
        big.on_record = [&](int number) {
            if (number != cancel_at)
                return;
            holding = true;
            hold_until(cancel_handled);
        };
        const std::string p = profile(work.file("scripted.dmp"), 0, "ALPHA\r\nBIG\r\nLATER\r\n");
        // Binary, as a dump is: a text file is refused before any opening.
        tk_test::write_file(work.file("scripted.dmp"), "\x01 the opening is scripted");

        // In mode 0 the run's end drops the database it built; that drop is
        // held until the test has seen the page through a few ticks.
        std::atomic<bool> drop_held{false};
        std::atomic<bool> drop_go{false};
        velconv_convertor* run = nullptr;
        wizard_hooks hooks;
        hooks.converter_ready = [&](velconv_convertor& c) {
            run = &c;
            c.engine.set_statement_hook([&](const std::string& sql) {
                if (!cancel_handled || sql.rfind("DROP DATABASE", 0) != 0 || sql.find("_velc_new") == std::string::npos)
                    return;
                drop_held = true;
                hold_until(drop_go);
            });
            c.opener().set_open_function([&](ora_dump_reader& reader, const std::wstring&) {
                reader.set_ui_progress(100);
                return std::unique_ptr<udb_database>(std::make_unique<fake::script_source>(
                    std::vector<fake::table_script>{fake::table(L"ALPHA", 3), big, fake::table(L"LATER", 1)}));
            });
        };
        std::uint32_t table_at_cancel = 99;
        std::wstring told;
        // The conversion page's log and status line as the sheet closed.
        std::string log;
        std::string status;
        std::string status_during_drop;
        ui.dialog_handlers["sheet"] = [&](QDialog& d) {
            auto& shell = dynamic_cast<wizard_shell&>(d);
            if (!wait_for_state([&] { return shell.current_idd() == 107 && holding.load(); },
                                "the run to hold record " + std::to_string(cancel_at) + " of BIG"))
                return;
            table_at_cancel = run->cur_table.load();
            ui.answers.push_back(true);
            press(d, sheet_cancel_id);
            EXPECT_TRUE(run->is_interrupted());
            cancel_handled = true;
            if (r.dest_exists &&
                wait_for_state([&] { return drop_held.load(); }, "the run to drop the database it built")) {
                // The ticks refresh the status line; the note must outlast
                // them.
                const std::uint64_t ticks = shell.ticks_seen();
                wait_for_state([&] { return shell.ticks_seen() >= ticks + 3; }, "three ticks during the drop");
                status_during_drop = status_line(shell);
            }
            drop_go = true;
            // The sheet closes by itself once the run has ended and its end
            // has been told.
            wait_for_state([&] { return !shell.isVisible(); }, "the sheet to close after the Cancel");
            std::string expected = interrupt_text(run->interrupt_report(), "The conversion was cancelled");
            expected.pop_back();
            told = tk_utf8_to_wide(expected);
            QWidget* page = shell.page(107);
            log = page->findChild<QPlainTextEdit*>(QString::number(log_box_id))->toPlainText().toStdString();
            status = status_line(shell);
        };
        const std::size_t boxes_before = ui.boxes().size();
        EXPECT_EQ(run_wizard({p}, ui, hooks), 0);

        EXPECT_EQ(table_at_cancel, 1u);
        // The exit question, then the end of the run, as the converter
        // reports it: the table it rolled back, and in mode 0 the
        // destination it left.
        const auto boxes = ui.boxes();
        ASSERT_EQ(boxes.size(), boxes_before + 2);
        EXPECT_EQ(boxes[boxes_before].kind, box_kind::question);
        const auto& end = boxes[boxes_before + 1];
        EXPECT_EQ(end.kind, box_kind::information);
        EXPECT_EQ(end.text, told);
        // No Continue/Abort dialog, no error box.
        for (const std::string& dialog : ui.dialogs())
            EXPECT_EQ(dialog, "sheet");
        if (r.dest_exists) {
            // The new database was built beside the old one and is dropped:
            // the old one is as it was, and nothing else is left.
            EXPECT_EQ(utf8(end.text), "The conversion was cancelled in table BIG.\nThe database '" + db +
                                          "' is unchanged.");
            EXPECT_EQ(user_tables(), "old_table");
            // The page said what the run waited for while the server
            // dropped it.
            const std::string dropping = "Dropping the unfinished database '" + db + "_velc_new' ...";
            EXPECT_NE(log.find("\n" + dropping + "\n"), std::string::npos) << log;
            EXPECT_EQ(status_during_drop, dropping);
            EXPECT_EQ(status, dropping);
            EXPECT_EQ(query("SELECT count(*) FROM pg_database WHERE datname IN ('" + db + "_velc_new', '" + db +
                            "_velc_old')"),
                      "0");
            continue;
        }
        EXPECT_EQ(end.text.rfind(L"The conversion was cancelled: table BIG was not converted", 0), 0u) << utf8(end.text);
        // Nothing was built beside the destination: nothing to drop.
        EXPECT_EQ(log.find("Dropping"), std::string::npos) << log;
        // ALPHA stays whole; BIG holds none of its rows; LATER was never made.
        EXPECT_EQ(query("SELECT count(*) FROM alpha"), "3");
        const std::string tables = user_tables();
        EXPECT_EQ(tables.find("later"), std::string::npos) << tables;
        if (tables.find("big") != std::string::npos) {
            EXPECT_EQ(query("SELECT count(*) FROM big"), "0");
        }
    }
}
