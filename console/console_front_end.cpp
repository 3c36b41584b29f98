/*
 * Reports a conversion's progress and errors on two C streams, out and err. table_started leaves a
 * "Converting table" line open, and line_open records that. write_line_safe then ends that line
 * with a line feed on out before printing anything else, while table_converted completes it with
 * the record count. Most reports are dropped when a convertor instance exists and is silent. The
 * dialog-style calls do nothing, and end_program winds up the convertor, prints its end-state
 * text, flushes both streams and exits.
 */
#include "console_front_end.h"

#include "fatal_exit.h"
#include "ora_dump_reader.h"
#include "run_texts.h"
#include "velconv_convertor.h"

#include "tk_logger.h"
#include "tk_unicode.h"

#include <cstdlib>
#include <utility>

console_front_end::console_front_end(FILE* out_, FILE* err_) : out(out_), err(err_)
{
    TK_TRACE(2, "console_front_end::ctor");
}

console_front_end::~console_front_end() = default;

// A null stream drops the text.
void console_front_end::write(FILE* stream, const std::string& text)
{
    if (!stream)
        return;
    std::fwrite(text.data(), 1, text.size(), stream);
    // Flushed at once so that progress shows while a table runs and the two
    // streams keep their order on one terminal.
    std::fflush(stream);
}

// An open table line is ended first, on out, where table_started began it.
void console_front_end::write_line_safe(FILE* stream, const std::string& text)
{
    if (line_open) {
        line_open = false;
        write(out, "\n");
    }
    write(stream, text);
}

// Returns false when no convertor exists yet, so reports made before one exists are shown.
bool console_front_end::silent()
{
    const velconv_convertor* c = velconv_convertor::try_instance();
    return c && c->silent;
}

void console_front_end::write_out(const std::string& text)
{
    write_line_safe(out, text);
}

void console_front_end::write_err(const std::string& text)
{
    write_line_safe(err, text);
}

void console_front_end::reading_file(const std::wstring& path)
{
    if (!silent())
        write_line_safe(out, "Reading file " + tk_wide_to_utf8(path) + "\n");
}

void console_front_end::dump_warnings(bool compound_dump, bool first_part)
{
    // Printed even in silent mode.
    if (compound_dump)
        write_line_safe(err, std::string(ora_dump_reader::message(10)) + "\n");
    if (first_part)
        write_line_safe(err, std::string(ora_dump_reader::message(14)) + "\n");
}

void console_front_end::dump_note(const std::string& text)
{
    if (!silent())
        write_line_safe(out, text + "\n");
}

void console_front_end::converting_file(const std::wstring&, std::uint64_t n_tables)
{
    if (!silent())
        write_line_safe(out, "Converting Oracle dump file (" + std::to_string(n_tables) + " tables)\n");
}

void console_front_end::table_missing(const std::wstring& name)
{
    if (!silent())
        write_line_safe(err, "Table " + tk_wide_to_utf8(name) + " not exists\n");
}

void console_front_end::schema_line(const std::wstring& text)
{
    if (!silent())
        write_line_safe(out, tk_wide_to_utf8(text));
}

void console_front_end::table_skipped(const std::wstring& name)
{
    if (!silent())
        write_line_safe(out, "Table '" + tk_wide_to_utf8(name) + "' exists, skipped\n");
}

void console_front_end::table_started(const std::wstring& name)
{
    if (silent())
        return;
    // No line feed: the line stays open for the record count, or for a report that ends it.
    write_line_safe(out, "Converting table " + tk_wide_to_utf8(name));
    line_open = true;
}

void console_front_end::definitions_done(const std::wstring&)
{
    // Ends the open line early; a later table_converted then prints its count on a line of its
    // own.
    if (silent() || !line_open)
        return;
    line_open = false;
    write(out, "\n");
}

void console_front_end::table_converted(const std::wstring&, std::uint64_t records)
{
    if (silent())
        return;
    // Completes the table's line, or, when a report ended it, stands alone.
    line_open = false;
    write(out, " (" + std::to_string(records) + " records)\n");
}

void console_front_end::other_exception(const std::string& text)
{
    // Traced whether or not the console is silent.
    tk_trace(3, "ERROR:\n%s", text);
    if (!silent())
        write_line_safe(err, text + "\n");
}

void console_front_end::dropping_new_db(const std::wstring& name)
{
    if (!silent())
        write_line_safe(out, dropping_new_db_text(name) + "\n");
}

void console_front_end::connection_wait(const std::string& role, bool waiting)
{
    // std::exchange sets the flag and returns its old value, so the notice prints at most once per
    // front end; a call with waiting false, or made while silent, returns before the flag is
    // touched.
    if (!waiting || silent() || std::exchange(connection_wait_told, true))
        return;
    write_line_safe(out, connection_wait_text(role) + "\n");
}

void console_front_end::dump_open_failed(const std::string& text)
{
    fatal_exit(text);
}

void console_front_end::run_interrupted(const velconv_interrupt_report& report)
{
    if (!silent())
        write_line_safe(err, interrupt_text(report, "The run was interrupted"));
}

void console_front_end::show_internal_error(const std::wstring&) {}

void console_front_end::show_error(const std::wstring&) {}

// A default answer, given with no prompt.
continue_answer console_front_end::ask_continue(const std::wstring&)
{
    return continue_answer{};
}

void console_front_end::add_error_text(const std::string&) {}

void console_front_end::end_program(int exit_code)
{
    TK_TRACE(2, "console_front_end::end_program(%d)", exit_code);
    // A run ended from inside (a lost connection, a level-1 failure) drops
    // what a mode-0 run was building, as its own end would, and its last
    // words say what the database holds.
    if (velconv_convertor* c = velconv_convertor::try_instance()) {
        // wind_up runs even when silent; only its words are held back.
        const std::string words = end_state_text(c->wind_up());
        if (!words.empty() && !silent())
            write_line_safe(err, words);
    }
    if (out)
        std::fflush(out);
    if (err)
        std::fflush(err);
    std::exit(exit_code);
}
