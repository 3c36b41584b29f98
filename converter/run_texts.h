// What both programs tell the user about a run in the same words: the
// destination's name as the server gets it, the end of an interrupted or
// cancelled run, and a run that found every table already there.
#pragma once

#include <string>

class velconv_convertor;
struct velconv_end_state;
struct velconv_interrupt_report;

// Empty when the server takes the destination's name as it is; else why it
// is refused: PostgreSQL would cut a name longer than 63 bytes (counted in
// UTF-8, after the case setting), and a run into the cut name would report
// success for a database the user never named.
std::string dest_name_refusal(const velconv_convertor& converter);

// "Destination database: <name>" when the case setting changes the name
// the user gave; empty when the server gets it as given.
std::string dest_name_note(const velconv_convertor& converter);

// What an interrupted run leaves behind, lines ending with '\n'. lead opens
// the first line ("The run was interrupted", "The conversion was
// cancelled").
std::string interrupt_text(const velconv_interrupt_report& report, const std::string& lead);

struct velconv_abort_report;

// A run the user aborted: where, the selected tables it never tried, and
// what the database now holds; lines ending with '\n'.
std::string abort_text(const velconv_abort_report& report);

// The last words of a run that ended early: a mode-0 database that is
// unchanged, or the tables the run changed; empty when the run never came
// to the database.
std::string end_state_text(const velconv_end_state& state);

// What a run that did not complete waits for while the server drops the
// database it was building beside the destination.
std::string dropping_new_db_text(const std::wstring& name);

// What a run waits for while the server refuses it a connection because
// the role has as many as its connection limit allows.
std::string connection_wait_text(const std::string& role);

// A completed run whose every table already existed and was skipped.
std::string all_tables_exist_text();
