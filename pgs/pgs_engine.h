// The program's one connection to a PostgreSQL server, and the quoting rules
// by which every name reaches SQL as exactly one identifier.
#pragma once

#include "pgs_connection.h"
#include "pgs_validator.h"
#include "tk_singleton.h"

#include <pqxx/pqxx>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>


class pgs_database;

struct pgs_conn_strings {
    std::string main;      // with dbname
    std::string fallback;  // the same without dbname: the user's default database
};

class pgs_engine : public tk_singleton<pgs_engine> {
public:
    pgs_engine();
    ~pgs_engine() override;

    // Connects to the database (UTF-8), or with an empty one to "postgres"
    // and failing that to the user's default database. On failure the
    // previous connection stays.
    void connect(const std::string& host, const std::string& user, const std::string& password,
                 const std::string& database, int port);
    // How long a run waits for sessions that are about to end: a run that
    // only tidies up after itself, or sessions of the role that still take
    // the connections a run needs (the last run's drop of its old database,
    // which waits for a checkpoint, the longest).
    static constexpr std::chrono::seconds closing_session_wait{30};
    // connect with no database for a run that nobody watches: a refusal
    // for the role's connection limit is tried again, as claim_db does,
    // for up to closing_session_wait; any other failure raises at once.
    void connect_waiting(const std::string& host, const std::string& user, const std::string& password,
                         int port);
    // Told when the server refuses a connection because the role has as
    // many as its connection limit allows and the engine waits for one of
    // them to close (waiting, with the role's name), and when it waits no
    // longer, whatever the outcome.
    void set_slot_wait_note(std::function<void(const std::string& role, bool waiting)> note)
    {
        slot_wait_note = std::move(note);
    }
    // Asked between the tries of that wait: true ends it with the refusal.
    void set_stop_check(std::function<bool()> check) { stop_check = std::move(check); }
    bool is_db_exist(const std::wstring& name);
    // Makes the database and connects to it there; a database this call
    // made that cannot then be connected to is dropped again.
    std::unique_ptr<pgs_database> create_db(const std::wstring& name);
    // The CREATE DATABASE alone, which leaves the connection where it is.
    // With born_closed the database allows no connection until
    // open_marked_db: nobody can have put anything into it, so one left so
    // is known for what it is without a comment, which CREATE DATABASE
    // cannot set in the same step.
    void make_db(const std::wstring& name, bool born_closed = false);
    // Gives a database that make_db made closed its comment and opens it
    // to connections, in one transaction.
    void open_marked_db(const std::wstring& name, const std::string& comment);
    // Whether the role may create databases (CREATEDB or a superuser).
    bool may_create_db();
    // Whether the database is one of the server's templates.
    bool is_db_template(const std::wstring& name);
    // A database as the catalogue has it: its identity, its comment and
    // whether it takes connections; exists is false when there is none.
    struct db_facts {
        bool exists = false;
        std::uint32_t oid = 0;
        std::optional<std::string> comment;
        bool allows_connections = true;
    };
    db_facts db_state(const std::wstring& name);
    // The same asked on the claim's connection (keep_claim first), for a
    // run whose own connection is gone.
    db_facts claimed_db_state(const std::wstring& name);
    // The database's comment; none when it has none or does not exist.
    std::optional<std::string> db_comment(const std::wstring& name);
    // Sets the database's comment (UTF-8), or removes it with none; only
    // its owner may.
    void set_db_comment(const std::wstring& name, const std::optional<std::string>& text);
    // Takes the claim that keeps other runs off the database of that name,
    // on a connection of its own to the maintenance database, held until
    // released or the program ends (a killed program's claim goes with its
    // connection). An exclusive claim (a run that replaces the database)
    // excludes every other run into the name, a shared one (a run that
    // changes it in place) only exclusive ones. False when another run
    // holds a claim that excludes this one; true at once when this engine
    // holds the same claim already. Raises pgs_exception when the
    // connection is refused: at once, unless the refusal is for the role's
    // connection limit, which is waited out for up to closing_session_wait
    // while the role's limit leaves room for this run beside the runs that
    // hold claims.
    // A run that only tidies up after itself holds a claim for a few
    // statements: a run that meets one waits for it instead of being
    // refused.
    bool claim_db(const std::wstring& name, bool exclusive);
    void release_claim() noexcept;
    // Whether the claim of the last claim_db still holds, asked on its
    // connection (one whose server went away does not know it until it is
    // used). One lost with the server (a restart) is taken again on a new
    // connection, which a restarting server gets a few seconds to take;
    // with tidying it shows that its run only tidies up after itself.
    // False when another run has claimed the name meanwhile, true also
    // when no claim was taken; raises pgs_exception when the server cannot
    // be reached.
    bool keep_claim(bool tidying);
    // With force, the sessions on it are ended first where the server can
    // (13 and later).
    void delete_db(const std::wstring& name, bool force = false);
    // Gives the name to the database of the other name, which no session
    // may be on (this connection included).
    void rename_db(const std::wstring& from, const std::wstring& to, const std::optional<std::string>& comment);
    // Puts the database new_name in the place of name in one transaction,
    // so that the name is never missing: name is renamed retired and gets
    // retired_comment, new_name is renamed name and loses its comment. No
    // session may be on either (this connection included).
    void swap_db(const std::wstring& name, const std::wstring& new_name, const std::wstring& retired,
                 const std::optional<std::string>& retired_comment);
    // The names of the databases of these identities as the server has
    // them now, asked on a connection of its own, which a server that is
    // restarting gets a few seconds to take; an identity no database has is
    // left out. Nullopt when the server cannot be reached.
    std::optional<std::vector<std::pair<std::uint32_t, std::string>>> db_names_by_oid(
        const std::vector<std::uint32_t>& oids);
    // Why the database cannot be dropped now, in a sentence; empty when it
    // can: the role must own it (or be a superuser) and no session but this
    // one may be connected to it.
    std::string drop_db_obstacle(const std::wstring& name);
    // Drops the database on a connection of its own to the maintenance
    // database, whatever this one is doing (a COPY, a lost connection): the
    // sessions on it, this connection's included, are ended first where the
    // server can (13 and later). A server that is restarting gets a few
    // seconds to come back. With an identity, only the database of that
    // identity is dropped: one that another run has made under the name
    // meanwhile is left.
    void drop_db_apart(const std::wstring& name, std::uint32_t oid = 0);
    // Leaves the database connected to for the maintenance one, as connect
    // with no database does.
    void connect_maintenance();
    // Sends the drop of the database and does not wait for it: the
    // server's drop forces a checkpoint, which would hold the caller for as
    // long as writing out everything written lately takes. It goes on the
    // claim's connection, which the claim leaves first (the drop ends the
    // run's business with the name), or else on a connection of its own.
    // The server completes the drop also when this program has ended.
    // Raises pgs_exception when the drop cannot be sent.
    void drop_db_detached(const std::wstring& name);
    std::unique_ptr<pgs_database> open_db(const std::wstring& name, std::int32_t open_flags,
                                          const std::wstring& schema);

    // A schema-qualified name (table, sequence): split at the first dot, each
    // part quoted with its double quotes doubled; A to Z lower-cased unless
    // keep_case. The one-argument forms read keep_case from the registered
    // engine.
    static std::wstring make_name(const std::wstring& name);
    static std::wstring make_name(const std::wstring& name, bool keep_case);
    // One identifier, dots included: database, schema, column, index and
    // constraint names.
    static std::wstring make_ident(const std::wstring& name);
    static std::wstring make_ident(const std::wstring& name, bool keep_case);
    static std::string make_ident8(const std::wstring& name);
    static std::string make_name8(const std::wstring& name);
    // The statement by which create_db makes the database.
    static std::string create_db_sql(const std::wstring& name);
    // A text as an SQL string literal, escaped for the connection.
    static std::string quote_literal(pqxx::transaction_base& tx, const std::string& text);
    // A to Z to a to z, nothing else.
    static std::wstring lower_ascii(std::wstring text);
    static std::string lower_ascii(std::string text);
    static bool current_keep_case();
    // A name as the catalogue keeps it: unchanged with keep_case, else with
    // its ASCII letters lowered.
    static std::wstring case_form(const std::wstring& name);

    // The libpq connection strings: empty values left out, every other
    // value single-quoted with \ and ' escaped.
    static pgs_conn_strings make_conn_strings(const std::string& host, const std::string& user,
                                              const std::string& password, const std::string& database, int port,
                                              bool keep_case);

    // Every statement on the connection passes here, so a test can see what
    // was sent.
    pqxx::result exec(pqxx::transaction_base& tx, const std::string& sql);
    void note_statement(const std::string& sql);
    void set_statement_log(std::vector<std::string>* log) { statement_log = log; }
    // Called with every statement before it is sent; a test's seam.
    void set_statement_hook(std::function<void(const std::string&)> hook) { statement_hook = std::move(hook); }

    // The connection; a pgs_exception when there is none.
    pqxx::connection_base& connection();
    // The connection's libpq handle (see connection()).
    pgs_connection::handle_type raw_handle();
    bool is_connected() const { return conn != nullptr; }
    // True when there is a connection and it is gone: the server closed it
    // or its backend was ended. Nothing can be sent on it any more.
    bool is_connection_lost() const noexcept;
    // libpq's text for the lost connection (the server's message); empty
    // when there is none.
    std::string connection_error_text() const;
    // Cancels the statement that runs now; the one call allowed from another
    // thread.
    void cancel_query() noexcept;

    // Transactions and COPY streams open on the connection: while any is,
    // the connection must not be replaced.
    void work_opened() { ++open_work; }
    void work_closed() { --open_work; }
    int get_open_work() const { return open_work; }

    pgs_in_validator& index_validator() { return in_validator; }

    bool keep_case = false;
    bool bulk_copy = true;
    std::string host;
    std::string user;
    std::string password;
    std::int32_t port = 0;

private:
    void set_up_connection(pgs_connection& c);
    void replace_connection(std::unique_ptr<pgs_connection> c);
    // connect's work; quiet leaves out its progress lines, for a try that
    // repeats one just made.
    void connect_to(const std::string& host, const std::string& user, const std::string& password,
                    const std::string& database, int port, bool quiet);
    // Calls attempt (with again true after its first call) until it does
    // not raise a refusal for the role's connection limit; such a refusal is
    // tried again every 100 ms for up to closing_session_wait, unless in_vain
    // (asked once) says that no connection can come free for this program,
    // or the stop check ends the wait. Any other failure passes at once.
    void wait_for_slot(const std::function<void(bool again)>& attempt, const std::function<bool()>& in_vain);
    // Whether the role's connection limit leaves no room for the connections
    // the engine holds and one more, once the runs of the role that hold a
    // claim keep the two each needs. Asked on the engine's connection;
    // false when there is none or it cannot be asked.
    bool slot_in_vain();
    // A connection of its own to the maintenance database (or, failing
    // that, the user's default one), as connect with no database makes.
    std::unique_ptr<pgs_connection> connect_apart();
    // The same, asked again after each pause up to attempts times: a
    // server that is restarting gets that long to come back.
    std::unique_ptr<pgs_connection> connect_apart_waiting(
        int attempts, std::chrono::milliseconds pause = std::chrono::seconds(1));
    // The claim's connection with the claim given up on it, for a last
    // statement of the run's or to be closed; null when there was none or
    // it is gone.
    std::unique_ptr<pgs_connection> take_claim_connection() noexcept;
    // Takes the claim on the connection: the lock, then the claim shown,
    // then a look for another's, waiting while others only tidy up. False
    // when another run's claim excludes this one.
    bool show_claim(pgs_connection& c, std::int64_t key, bool exclusive, bool tidying);
    db_facts db_state_on(pqxx::connection_base& c, const std::wstring& name);
    static constexpr const char* release_claim_sql =
        "SELECT pg_advisory_unlock_all(), set_config('application_name', '', false)";

    std::unique_ptr<pgs_connection> conn;
    // The connection of the last detached drop, kept until the next one or
    // the engine's end; never waited for.
    std::unique_ptr<pgs_connection> detached_drop;
    // Moves the connection to another database (empty: the maintenance
    // one). When the server refuses a second connection (a role's or the
    // server's limit), the old one is given up first.
    void move_to(const std::string& database);
    // Ends the connection of the last detached drop once the server has
    // answered it.
    void reap_detached_drop() noexcept;
    // The connection that holds the claim of claim_db, its key and kind.
    std::unique_ptr<pgs_connection> claim;
    std::int64_t claim_key = 0;
    bool claim_exclusive = false;
    // A claim was taken and not released: its connection may be gone.
    bool claim_wanted = false;
    // Held while the connection is replaced and while a cancel reads it
    // from another thread.
    mutable std::mutex conn_mutex;
    pgs_in_validator in_validator;
    std::vector<std::string>* statement_log = nullptr;
    std::function<void(const std::string&)> statement_hook;
    std::function<void(const std::string&, bool)> slot_wait_note;
    std::function<bool()> stop_check;
    int open_work = 0;
};

// The text of a library exception, without its final line break.
std::string pgs_error_text(const std::exception& e);

// Raises the failure of a server call whose library text is given:
// pgs_connection_lost when the engine's connection is gone (with the
// server's text where the library's lacks it), else pgs_exception. prefix
// goes before the text either way.
[[noreturn]] void pgs_raise(const std::string& library_text, const std::string& prefix = std::string());
// The same for a failure that the caller would pass over (an index, a
// sequence): returns when the connection is still there.
void pgs_raise_if_lost(const std::string& library_text, const std::string& prefix = std::string());
