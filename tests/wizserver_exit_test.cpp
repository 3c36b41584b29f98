// Yes to the exit question while a worker's report waits for the answer:
// the whole program (run_wizard in quick launch) ends at once, the report
// is dropped as an Abort, and every worker thread is joined. The report is
// raised in each of the worker's phases: the reading of a dump cut short
// (the reader's own report), a record of the rows, and a key.

// Before Qt, whose "slots" keyword the reader's headers use as a name.
#include "ora_dump_file.h"

#include "wizserver_quick_support.h"

#include "converter_fakes.h"
#include "ora_dump_writer_pump.h"
#include "run_wizard.h"

#include "velconv_convertor.h"

#include "tk_unicode.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

using namespace wizard_test;

namespace {

using exit_test = quick_fixture;

// A Data Pump export of A, B and C, cut inside B's rows, so that the
// reader finds it ends before the export's end.
ora_pump::bytes cut_pump_dump()
{
    const std::vector<ora_pump::column> columns = {{"ID", 2, 22, 4, 0, 0, true}, {"NAME", 1, 20, {}, {}, 873}};
    std::vector<ora_pump::export_table> tables;
    for (const auto& [name, rows] : {std::pair<std::string, int>{"A", 3}, {"B", 200}, {"C", 4}}) {
        ora_pump::export_table t{"SCOTT", name, columns, {}, {{"PK_" + name, 2, {"ID"}}}, {}, true};
        for (int i = 1; i <= rows; ++i) {
            const std::string text = "name " + std::to_string(i);
            t.rows.push_back(ora_pump::record({ora_pump::value(ora_rows::number(std::to_string(i))),
                                               ora_pump::value(ora_pump::bytes(text.begin(), text.end()))}));
        }
        tables.push_back(t);
    }
    ora_pump::export_writer e;
    std::vector<ora_pump::export_writer::unit> units;
    for (const auto& t : tables)
        units.push_back(e.table(t));
    e.master(tables);
    ora_pump::bytes data = e.data();
    data.resize(static_cast<std::size_t>(units[1].rows + (units[1].rows_end - units[1].rows) / 2));
    return data;
}

// Ends the test program when run_wizard has not returned by the deadline:
// a thread that waits on a window that will never open holds the program
// for good, and the test is to say so rather than be killed.
class watchdog {
public:
    explicit watchdog(int ms)
        : thread([this, ms] {
              std::unique_lock<std::mutex> lock(mutex);
              if (!done.wait_for(lock, std::chrono::milliseconds(ms), [this] { return returned; })) {
                  std::fprintf(stderr, "FAILED: run_wizard has not returned after %d ms: a thread waits for "
                                       "another that will never answer\n", ms);
                  std::fflush(stderr);
                  std::_Exit(1);
              }
          })
    {
    }
    ~watchdog()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            returned = true;
        }
        done.notify_all();
        thread.join();
    }

private:
    std::mutex mutex;
    std::condition_variable done;
    bool returned = false;
    std::thread thread;
};

}  // namespace

TEST_F(exit_test, YesWhileAReportWaitsForTheAnswerEndsTheProgramAndJoinsEveryWorker)
{
    enum class phase { reading, rows, keys };
    struct row {
        const char* name;
        phase at;
        int page;  // where the report is raised
        const char* report;  // how the run's error list starts
    };
    const row rows[] = {
        {"the reading of a dump cut short", phase::reading, 108, "The dump file ends before the end of the export"},
        {"a record of the rows", phase::rows, 107, "B, record #5: "},
        {"a key", phase::keys, 107, "Table B: The key cannot be built"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string dump = r.at == phase::reading ? write_dump("cut.dmp", cut_pump_dump())
                                                         : write_dump("scripted.dmp", std::string("\x01 scripted"));
        const std::string p = profile(dump, 1, "A\r\nB\r\nC\r\n");

        // The worker raises its report only once the question is open, so
        // the report always meets the question.
        std::atomic<bool> question_open{false};
        fake::call_log dest_log;
        if (r.at == phase::keys) {
            dest_log.failures.emplace("index(public.B #1)", tk_exception("The key cannot be built", 0));
            dest_log.on_call = [&](const std::string& call) {
                if (call == "index(public.B #1)")
                    hold_until(question_open);
            };
        }
        wizard_hooks hooks;
        hooks.converter_ready = [&](velconv_convertor& c) {
            c.opener().set_open_function(
                [&](ora_dump_reader& reader, const std::wstring& path) -> std::unique_ptr<udb_database> {
                    if (r.at == phase::reading) {
                        hold_until(question_open);
                        return reader.open(path);
                    }
                    fake::table_script b = fake::table(L"B", 10);
                    if (r.at == phase::rows) {
                        b.records[5] = fake::at_record::level0;
                        b.on_record = [&](int number) {
                            if (number == 5)
                                hold_until(question_open);
                        };
                    }
                    reader.set_ui_progress(100);
                    return std::make_unique<fake::script_source>(
                        std::vector<fake::table_script>{fake::table(L"A", 3), b, fake::table(L"C", 1)});
                });
            if (r.at != phase::reading)
                c.set_dest_provider(std::make_unique<fake::recording_provider>(dest_log));
        };

        bool report_waited = false;
        bool closed = false;
        std::vector<std::string> errors;
        ui.dialog_handlers["sheet"] = [&](QDialog& d) {
            auto& shell = dynamic_cast<wizard_shell&>(d);
            if (!wait_for_state([&] { return shell.current_idd() == r.page && shell.timer_running(); },
                                "page " + std::to_string(r.page) + " at work"))
                return;
            ui.on_box = [&](const scripted_ui_services::box& b) {
                if (b.kind != box_kind::question)
                    return;
                question_open = true;
                // The report enters the error list before it waits.
                report_waited = wait_for_state(
                    [&] { return shell.errors_reported() == 1 && shell.dialogs_waiting() == 1; },
                    "the worker's report to wait for the answer");
            };
            ui.answers.push_back(true);
            press(d, sheet_cancel_id);
            ui.on_box = nullptr;
            closed = wait_for_state([&] { return !shell.isVisible(); }, "the sheet to close after Yes");
            errors = shell.error_texts();
        };
        const std::size_t boxes_before = ui.boxes().size();
        const auto start = std::chrono::steady_clock::now();
        int result = -2;
        {
            watchdog guard(state_wait_ms);
            result = run_wizard({p}, ui, hooks);
        }
        const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // run_wizard returned: its pages, and with them the workers, are
        // gone; the run's own end follows the stop at once.
        EXPECT_EQ(result, 0);
        EXPECT_TRUE(report_waited);
        EXPECT_TRUE(closed);
        EXPECT_LT(seconds, state_wait_ms / 2000.0);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].rfind(r.report, 0), 0u) << errors[0];
        // The report was dropped: no Continue/Abort dialog ever opened, and
        // the run stopped where the report was raised.
        for (const std::string& dialog : ui.dialogs())
            EXPECT_EQ(dialog, "sheet");
        const auto boxes = ui.boxes();
        ASSERT_GT(boxes.size(), boxes_before);
        EXPECT_EQ(boxes[boxes_before].kind, box_kind::question);
        for (std::size_t i = boxes_before + 1; i < boxes.size(); ++i)
            EXPECT_NE(boxes[i].kind, box_kind::error) << utf8(boxes[i].text);
        if (r.at != phase::reading) {
            bool c_made = false;
            for (const std::string& call : dest_log.calls)
                c_made = c_made || call.find("public.C") != std::string::npos;
            EXPECT_FALSE(c_made) << "the run went on after the Yes";
        }
        ui.dialog_handlers.clear();
    }
}
