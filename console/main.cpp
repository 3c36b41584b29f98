// velcagent: converts an Oracle export dump into a PostgreSQL database,
// unattended, as its command line (or a profile it names) says. Exits 0
// when every selected table was converted with every record, 1 when the run
// completed but reported tables or records it left out, 255 when it did not
// complete, and 130 or 143 when SIGINT or SIGTERM ended it.

#include "console_front_end.h"
#include "console_interrupt.h"
#include "error_handler.h"
#include "fatal_exit.h"
#include "ora_dump_parser.h"
#include "parse_cmd_line.h"
#include "run_texts.h"
#include "velconv_convertor.h"

#include "tk_exception.h"
#include "tk_logger.h"
#include "tk_pause_point.h"

#include <cstdlib>
#include <exception>
#include <string>

int main(int argc, char** argv)
{
    xml_platform_guard xml;
    tk_logger logger(nullptr, false, 3, true);
    console_front_end fe;
    error_handler reporter(error_handler_code_count, error_handler_codes);
    bool completed = false;
    bool all_converted = false;
    int interrupted_by = 0;
    try {
        velconv_convertor converter;
        // Declared after the converter, so that no signal reaches it once it
        // is gone.
        console_interrupt interrupt([&converter](int signal_number) { converter.interrupt(signal_number); });
        apply_cmd_line(argc, argv);
        TK_TRACE(2, "pgs_converter_impl::connect_pgs_server(%s)", "");
        // Nobody watches the run: a role whose connections are all taken by
        // sessions that are closing (the last run's) is waited for.
        try {
            converter.engine.connect_waiting(converter.host, converter.user, converter.password, converter.port);
        } catch (const tk_exception& e) {
            // A signal that ended that wait interrupted the run, which says
            // so as it starts.
            if (!converter.is_interrupted()) {
                // libpq's lines (what failed, then its hint) as they read:
                // the reporter would join them into one.
                TK_TRACE(3, "Error:\n%s", e.message);
                if (!reporter.is_quiet())
                    fe.write_err("Error:\n" + e.message + "\n");
                fe.end_program(255);
            }
        }
        // The run checks a mode-0 destination itself, once the dump has
        // opened, and replaces it only once it has completed: a refused
        // dump or a run that stops leaves the database as it was.
        converter();
        completed = converter.is_completed();
        // A completed run's conversion stands (in mode 0 the new database
        // has taken the old one's place): a stop signal from now on has
        // nothing to stop, and must not end the program unsaid.
        if (completed)
            interrupt.ignore_from_now();
        all_converted = converter.is_all_converted();
        // Every table there already and skipped: an exit code of 0 alone
        // would read as a conversion.
        if (converter.is_all_skipped() && !converter.silent)
            fe.write_out(all_tables_exist_text() + "\n");
        // A signal after the run's normal end interrupted nothing.
        if (!completed && converter.is_interrupted()) {
            const velconv_interrupt_report report = converter.interrupt_report();
            fe.run_interrupted(report);
            interrupted_by = report.signal_number;
        }
    } catch (const tk_exception& e) {
        // Levels 1 and 2 end the program inside the reporter.
        reporter.handle(e, false);
    } catch (const std::exception& e) {
        fatal_exit(e.what());
    }
    // A test holds the program here, with its run over and its
    // connections closed, to send it a signal.
    tk_pause_point("the program's end");
    if (interrupted_by != 0)
        return 128 + interrupted_by;
    if (!completed) {
        // Not unwound further: an unfinished COPY is rolled back by the
        // server when the connection drops.
        fe.end_program(255);
    }
    return all_converted ? 0 : 1;
}
