/*
 * Gives front_end its constructor and destructor, which only trace, and empty bodies for the dump
 * and run events, so a front end overrides only the events its program shows. Unless a front end
 * overrides dump_open_failed, a dump that fails to open is shown the way other_exception shows it.
 */
#include "front_end.h"

#include "tk_logger.h"

front_end::front_end()
{
    TK_TRACE(2, "front_end::ctor");
}

front_end::~front_end()
{
    TK_TRACE(2, "front_end::dtor");
}

void front_end::reading_file(const std::wstring&) {}

void front_end::run_started() {}

void front_end::dump_warnings(bool, bool) {}

void front_end::dump_note(const std::string&) {}

void front_end::converting_file(const std::wstring&, std::uint64_t) {}

void front_end::table_missing(const std::wstring&) {}

void front_end::schema_line(const std::wstring&) {}

void front_end::table_skipped(const std::wstring&) {}

void front_end::table_started(const std::wstring&) {}

void front_end::definitions_done(const std::wstring&) {}

void front_end::table_converted(const std::wstring&, std::uint64_t) {}

void front_end::other_exception(const std::string&) {}

void front_end::dropping_new_db(const std::wstring&) {}

void front_end::connection_wait(const std::string&, bool) {}

void front_end::dump_open_failed(const std::string& text)
{
    other_exception(text);
}
