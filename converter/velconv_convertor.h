// The main converter: the one object that holds every setting of a
// conversion, for both programs, owns the PostgreSQL engine and the dump
// opener, and runs the conversion. Its settings come from the wizard's
// settings file (only in velconv), from profiles and, in velcagent, from the
// command line.
//
// The registered front end says at construction which program the converter
// serves. That decides the case setting's default (1 in velconv, 0 in
// velcagent), whether the settings file is read at construction and
// written at destruction (only in velconv: velcagent never reads, writes or
// creates it), and the console steps of the run.
//
// Use from the console program's main (one thread):
//   console_front_end fe; error_handler reporter(...); velconv_convertor c;
//   apply_cmd_line(argc, argv);            // fills the settings
//   c.engine.connect_waiting(c.host, c.user, c.password, c.port);
//   c();                                   // the run; never throws
//   return c.is_all_converted() ? 0 : c.is_completed() ? 1 : 255;
// main does not call check_dest: the run claims a mode-0 destination before
// it reads the dump (claim_dest), and checks it only after the dump has
// opened and the table list is final. The run opens
// the dump itself in velcagent (the opener, on this thread); a refused dump
// ends the program inside the reporter with 255. is_completed() is true
// only when the run reached its normal end (level-0 reports included); a
// run ended by a failure outside the table loop (a destination that cannot
// be replaced, opened or created, no dump database) leaves it false.
//
// Mode 0 over an existing database builds the new one beside it, under
// replacement_db_name, and puts it in the old one's place only once the run
// has completed (the old one renamed away, the new one renamed to the name,
// the old one dropped); a run that ends before drops what it built, so the
// old database is never lost to a run that did not finish. The databases
// it keeps beside carry leftover_mark, and only a database with that mark
// is ever dropped or renamed as a leftover.
#pragma once

#include "ora_dump_opener_t.h"
#include "pgs_converter_impl.h"

#include "tk_reg_key.h"
#include "tk_singleton.h"
#include "udb_converter.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class udb_database;
class udb_profile;
class velconv_convertor;

// Where the run's destination comes from. The default uses the engine;
// tests put a database of their own in its place.
class velconv_dest_provider {
public:
    virtual ~velconv_dest_provider() = default;
    // Prepares the destination before it is opened.
    virtual void check_dest(velconv_convertor& converter) = 0;
    // Whether the destination database exists already; a provider that
    // cannot tell says it does, so that nothing is taken for new.
    virtual bool dest_exists(velconv_convertor&) { return true; }
    // The destination database, opened or created; owned by the caller.
    virtual std::unique_ptr<udb_database> get_dest_base(velconv_convertor& converter) = 0;
};

// The version that the usage text and the wizard's title show.
inline constexpr int velc_version_major = 3;
inline constexpr int velc_version_minor = 1;

// The settings key; its file is <config>/Fennick/Velmora-to-PostgreSQL.conf.
inline constexpr const char* velc_settings_key = "Software\\Fennick\\Velmora-to-PostgreSQL";

// What a run that ended early left in the destination, for its last words.
struct velconv_end_state {
    // The destination as the server names it; empty when the run never
    // came to it (nothing there was changed).
    std::wstring db;
    // Mode 0 over an existing database: the run stopped before the new
    // database took the old one's place, and the old one is as it was.
    bool unchanged = false;
    // With unchanged, when the run's claim on the name was lost with its
    // connection (a restart of the server) and so another run may have come
    // meanwhile: another run has claimed the name since (this one touched
    // nothing more), another run has replaced the database meanwhile, or
    // it could not be checked again (the server away, the name gone).
    bool other_run_under_way = false;
    bool replaced_meanwhile = false;
    bool not_checked = false;
    // Mode 0: the connection was lost as the new database took the old
    // one's place, and the server could not be asked again which one now
    // has the name; pending is the new database's own name.
    bool unknown = false;
    std::wstring pending;
    // The unfinished new database that could not be dropped (the server was
    // gone); the next mode-0 run drops it. Empty when none is left.
    std::wstring left_behind;
    // Otherwise: the source names of the tables that the run made, dropped
    // and made again, or added rows to, in the order of the run.
    std::vector<std::wstring> changed_tables;
};

// What an interrupted run leaves behind, for the console's last words.
struct velconv_interrupt_report {
    // The signal that ended the run; 0 when none did.
    int signal_number = 0;
    // No table had been taken up yet.
    bool before_tables = true;
    // The table underway, empty between two tables.
    std::wstring table;
    // Its rows were committed before the interrupt (its keys and indexes may
    // be missing); otherwise they are rolled back.
    bool table_rows_kept = false;
    // What the destination holds, as velconv_end_state says.
    velconv_end_state dest;
};

// A run that the user ended with Abort in the answer to a failure's
// report, for the finish page.
struct velconv_abort_report {
    bool aborted = false;
    // The table the failure was in; empty outside a table.
    std::wstring table;
    // The selected tables after it that the run never came to, in the
    // run's order.
    std::vector<std::wstring> untried;
    // What the destination holds, as velconv_end_state says.
    velconv_end_state dest;
};

class velconv_convertor : public udb_converter,
                          public tk_singleton<velconv_convertor>,
                          public pgs_converter_impl,
                          public tk_serializer {
public:
    // Needs the registered front end.
    velconv_convertor();
    // Never throws: a settings file that cannot be written and a dump
    // database that fails while it is destroyed are traced.
    ~velconv_convertor() override;

    // The conversion run. Nothing leaves it, except the program's end from
    // inside the reporter (level 1 in velcagent, level 2 everywhere).
    void operator()() override;
    bool is_ready() override { return true; }
    // True when the last run reached its normal end.
    bool is_completed() const { return completed.load(std::memory_order_acquire); }
    // True when the last run reached its normal end with every selected
    // table converted and no failure reported: no table the dump lacks, no
    // table or record refused, no dump reading that stopped early.
    bool is_all_converted() const { return all_converted.load(std::memory_order_acquire); }
    // True when the last run was all converted and yet made no table: each
    // selected table existed and the mode skipped it. Such a run converted
    // nothing, which the user must not take for a success.
    bool is_all_skipped() const { return all_skipped.load(std::memory_order_acquire); }

    // Ends the run as a user's interrupt asks (SIGINT or SIGTERM in
    // velcagent, Cancel in the wizard, which passes SIGINT): the cooperative
    // stop, except that the table underway keeps none of its rows. Any
    // thread but a signal handler may call it; the first call counts.
    void interrupt(int signal_number);
    bool is_interrupted() const { return interrupted_by.load(std::memory_order_acquire) != 0; }
    // Read once the run has ended.
    velconv_interrupt_report interrupt_report() const;
    // Read once the run has ended.
    velconv_abort_report abort_report() const;
    // What the destination holds after a run that did not complete; read
    // once the run has ended.
    velconv_end_state end_state() const;
    // For the program's end from inside the run (the console's level-1
    // failure): drops a mode-0 run's unfinished new database and gives up
    // the claim, as the run's own end would, and says what the destination
    // holds. Never throws.
    velconv_end_state wind_up() noexcept;

    // True when the converter serves velcagent.
    bool is_console() const { return console; }

    // Loads (store false) or saves the eleven settings of the settings file.
    // Loading sets each default before its value is read, so a missing or
    // unreadable value keeps it. True when the key opened and every value
    // was read or written; always false in velcagent, which leaves the file
    // alone.
    bool serialize(bool store);

    // The generic settings, the "pgs settings" section, "case_sens" and
    // "use_schema". The saved "Selected Tables" are the current selection
    // plus the loaded entries that carry a value.
    bool store_profile(udb_profile& profile) override;
    // Adds the profile's settings to the current ones. Raises level 1 for a
    // refused log file, mode or port; what was applied before stays.
    bool load_profile(udb_profile& profile) override;

    // True when written.
    bool save_profile_file(const std::wstring& path);
    // True when loaded and applied. A missing file raises level 1; a file
    // that is not a valid profile gives false with nothing applied.
    bool load_profile_file(const std::wstring& path);

    // The destination database's name as the server gets it: dest as given
    // under the case setting, else with A to Z lowered.
    std::wstring dest_db_name() const { return engine.keep_case ? dest : pgs_engine::lower_ascii(dest); }

    // In mode 0: refuses the server's own databases, and keeps a second
    // run out of the destination's name until this run has ended (level 1
    // when another holds it). check_dest calls it; the run calls it first,
    // before the dump is read. The claim's connection waits for sessions
    // of the role that are closing (see pgs_engine::claim_db), and the
    // user's stop ends that wait.
    void claim_dest();
    // In mode 0: when the destination exists, checks that it can be
    // replaced (a whole dump, the right to drop and rename it, no other
    // session on it; else level 1, nothing changed), and drops what earlier
    // runs left beside it; the new database is then built beside it. A
    // database under either name of replacement_db_name and
    // retired_db_name that does not carry this program's mark is not
    // touched: the run is refused (level 1). The run calls it, after the
    // dump has opened and the tables are chosen.
    void check_dest();
    // Opens the destination database (flags 40 outside mode 0), or creates
    // it when it does not exist; in mode 0 over an existing database it
    // creates the new one beside it (a refusal is level 1). Owned by the
    // caller.
    std::unique_ptr<udb_database> get_dest_base();
    // The name under which mode 0 builds the new database beside the old
    // one: the destination's name (as the server has it) with "_velc_new",
    // within the server's 63 bytes; a name too long for that is cut, and a
    // hash of the whole name keeps it the destination's own.
    static std::wstring replacement_db_name(const std::wstring& dest_name);
    // The same with "_velc_old": the old database between the renames of
    // the replacement and its drop.
    static std::wstring retired_db_name(const std::wstring& dest_name);
    // The comment by which a database is known for the new (or the old)
    // database of a mode-0 run into the destination of that name (as the
    // server has it); the old one's own comment may follow on a line of its
    // own.
    static std::string leftover_mark(const std::wstring& dest_name, bool old_db);
    // Why mode 0 refuses a destination by its name alone (the server's
    // maintenance and template databases); empty when it does not.
    static std::string own_db_refusal(const std::wstring& dest_name);
    // Replaces where check_dest and get_dest_base go; null restores the
    // engine.
    void set_dest_provider(std::unique_ptr<velconv_dest_provider> provider);

    // The table names of the dump database that the opener holds (or, once
    // a run has taken it, of the source database); empty when there is
    // none.
    std::vector<std::wstring> get_all_tables();

    ora_dump_opener_t& opener() { return dump_opener; }

    // The case setting: only the engine's keep_case changes what a run does.
    void set_case_sens(bool on);
    // Merging schema and table names: only the dump reader's merge_schema
    // acts on it.
    void set_use_schema(bool on);
    // The case and merge settings become what the engine and the reader
    // were told. The settings file fills only the two fields; the wizard's
    // dump-file page hands them on, and quick launch, which has no such
    // page, runs with what its profile set (or the defaults), so that a
    // profile saved afterwards holds what the run did.
    void settle_name_settings();

    std::uint8_t case_sens = 0;
    std::uint8_t use_schema = 0;
    // The wizard's quick launch: the tables to convert are the profile's
    // (every table, when it holds no table list), chosen on no page, and a
    // refusal of the selection says so.
    bool tables_from_profile = false;

protected:
    // Runs on the thread that asks for the stop. Inside a table's record
    // loop the run polls the stop at the next record, and the rows already
    // copied are committed; a cancel there would roll the table's COPY
    // back, which is what an interrupt wants, so it cancels there too.
    // Anywhere else (table or index creation, the COPY's end,
    // dropping or creating the database) the worker may be blocked in a
    // server statement, which is cancelled here.
    void on_stop_requested() override;

private:
    // Mode 0: puts the completed new database in the old one's place: two
    // renames in one transaction, then the old one's drop, which the run
    // does not wait for.
    void replace_dest();
    // Mode 0: drops the unfinished new database, if one stands, or if its
    // CREATE got no answer and the server shows it made. Never throws: one
    // that cannot be dropped is named in the end state.
    void drop_new_db() noexcept;
    // Mode 0: makes the new database, closed to connections until it
    // carries its mark (a refusal is level 1).
    void make_new_db();
    // Refuses (level 1) the run for a database of the user's under a name
    // that mode 0 uses beside the destination.
    [[noreturn]] void refuse_foreign(const std::wstring& other) const;
    // Drops a database that an earlier run left (a refusal is level 1).
    void drop_leftover(const std::wstring& leftover);
    // Refuses (level 1) a selection that names no table of the dump, and,
    // in mode 0, one that names no table at all (the wizard's empty
    // selection, a dump without tables, in velcagent only when it would
    // replace a database).
    void check_selection();
    void run_tables(udb_database& dest);
    void convert_table(udb_database& dest, pgs_tn_validator& validator, std::vector<std::wstring>& taken,
                       const std::wstring& name);
    // The keys and indexes of a table the run created, after its rows; each
    // refused one is reported as the table's.
    void build_keys(udb_database& dest, const std::wstring& target_name, const std::wstring& name);

    bool console;
    ora_dump_opener_t dump_opener;
    std::unique_ptr<velconv_dest_provider> dest_provider;
    std::atomic<bool> completed{false};
    // Set once per table around its record loop.
    std::atomic<bool> in_record_loop{false};
    std::atomic<bool> all_converted{false};
    std::atomic<bool> all_skipped{false};
    // Listed tables that the dump lacks, in the last run.
    std::uint32_t missing_tables = 0;
    // Tables of the last run skipped as existing, and tables it made.
    std::uint32_t skipped_tables = 0;
    std::uint32_t made_tables = 0;

    // Where the run is, for the report of an interrupt.
    enum class table_phase { none, rows, keys };
    std::atomic<int> interrupted_by{0};
    std::atomic<table_phase> phase{table_phase::none};
    bool tables_taken_up = false;
    bool dest_made = false;
    // Mode 0 over an existing database: the new database's name (empty
    // otherwise), whether it stands unfinished, and one that could not be
    // dropped.
    std::wstring new_db;
    std::atomic<bool> new_db_standing{false};
    std::wstring new_db_left;
    // Set while the new database takes the old one's place: a stop then
    // does not cancel the step.
    std::atomic<bool> replacing{false};
    // The CREATE of the new database was sent.
    bool new_db_sent = false;
    // The identities of the destination when the run checked it and of the
    // new database it made: after a lost claim, the names alone no longer
    // say whose a database is.
    std::uint32_t dest_oid = 0;
    std::uint32_t new_db_oid = 0;
    // What the run's end found after its claim was lost (see
    // velconv_end_state).
    bool other_run_under_way = false;
    bool replaced_meanwhile = false;
    bool dest_not_checked = false;
    // The connection was lost as the new database took the old one's
    // place, and which one has the name could not be asked.
    bool replace_unknown = false;
    std::vector<std::wstring> changed_tables;
    // The tables of the run in its order, as the dump names them; and
    // whether the user's Abort ended it.
    std::vector<std::wstring> run_order;
    bool aborted = false;

public:
    // The opened dump, taken from the opener when the run starts; declared
    // after the opener, so that it goes before the reader.
    std::unique_ptr<udb_database> source_db;
};

// The wizard's title.
std::wstring make_title();
