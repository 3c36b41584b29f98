#include "pgs_engine.h"

#include "pgs_database.h"
#include "pgs_exception.h"
#include "tk_logger.h"
#include "tk_pause_point.h"
#include "tk_string.h"

#include <pqxx/pqxx>

#include <libpq-fe.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <utility>

namespace {

std::string quote_conn_value(const std::string& value)
{
    std::string out = "'";
    for (char c : value) {
        if (c == '\\' || c == '\'')
            out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('\'');
    return out;
}

void append_quoted_ident(std::wstring& out, std::wstring_view part)
{
    out.push_back(L'"');
    for (wchar_t c : part) {
        if (c == L'"')
            out.push_back(L'"');
        out.push_back(c);
    }
    out.push_back(L'"');
}

// libpq's text of a failed connection: what failed, then on lines that
// start with a tab a hint ("Is the server running ..."). The lines as they
// read, without the tab and the last line end.
std::string connection_failure_lines(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\t' && (i == 0 || text[i - 1] == '\n'))
            continue;
        out.push_back(text[i]);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
        out.pop_back();
    return out;
}

// The server refused the connection because the role has as many as its
// connection limit allows (SQLSTATE 53300, which libpq's text of a refused
// connection does not carry; the server's words do).
bool is_role_limit_refusal(const std::string& text)
{
    return text.find("too many connections for role") != std::string::npos;
}

// The role that such a refusal names; empty when the text names none.
std::string refused_role(const std::string& text)
{
    const std::string lead = "too many connections for role \"";
    const std::size_t at = text.find(lead);
    if (at == std::string::npos)
        return std::string();
    const std::size_t from = at + lead.size();
    const std::size_t to = text.find('"', from);
    return to == std::string::npos ? std::string() : text.substr(from, to - from);
}

// Both connections that connect with no database tries were refused: the
// first one to "postgres", the second one to the user's default database,
// which libpq names after the user. Each says why in the server's words.
std::string both_failures(const std::string& to_postgres, const std::string& to_default)
{
    return "The database \"postgres\" refused the connection: " + to_postgres +
           "\nThe user's default database refused it too: " + to_default;
}

// libpq takes the port from PGPORT when none is given. A value that is no
// port would fail both connections tried (to "postgres", then to the user's
// database) with two reports, neither naming the variable: it is said once
// here instead. A list (a port for each host of a PGHOST list) is checked
// item by item; an empty item is the default port.
void check_env_port()
{
    const char* env = std::getenv("PGPORT");
    if (!env)
        return;
    const std::string value = env;
    std::size_t at = 0;
    for (;;) {
        const std::size_t comma = value.find(',', at);
        const std::string item = tk_trim(value.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
        // Five digits at most, so the number is never out of an int's range.
        const bool digits = item.size() <= 5 && item.find_first_not_of("0123456789") == std::string::npos;
        const int number = digits && !item.empty() ? std::stoi(item) : 0;
        if (!digits || (!item.empty() && (number < 1 || number > 65535)))
            throw pgs_exception("Invalid port number '" + value +
                                "' in the environment variable PGPORT: a port is a number from 1 to 65535");
        if (comma == std::string::npos)
            return;
        at = comma + 1;
    }
}

}  // namespace

std::string pgs_error_text(const std::exception& e)
{
    std::string text = e.what();
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

namespace {

// The text of a lost connection's failure: the library's, when it holds the
// server's message; otherwise the library said something generic ("not
// connected") and the server's text stands in its place.
std::string lost_text(const pgs_engine& engine, const std::string& library_text)
{
    const std::string server = engine.connection_error_text();
    if (server.empty())
        return library_text;
    const std::string first_line = server.substr(0, server.find('\n'));
    if (library_text.find(first_line) != std::string::npos)
        return library_text;
    return server;
}

}  // namespace

void pgs_raise_if_lost(const std::string& library_text, const std::string& prefix)
{
    const pgs_engine* engine = pgs_engine::try_instance();
    if (engine && engine->is_connection_lost()) {
        const std::string text = prefix + lost_text(*engine, library_text);
        TK_TRACE(3, "The connection to the PostgreSQL server is lost: %s", text);
        throw pgs_connection_lost(text);
    }
}

void pgs_raise(const std::string& library_text, const std::string& prefix)
{
    pgs_raise_if_lost(library_text, prefix);
    throw pgs_exception(prefix + library_text);
}

pgs_engine::pgs_engine()
{
    TK_TRACE(2, "pgs_engine::ctor");
}

pgs_engine::~pgs_engine()
{
    TK_TRACE(2, "pgs_engine::dtor");
}

std::wstring pgs_engine::lower_ascii(std::wstring text)
{
    for (wchar_t& c : text)
        c = tk_ascii_lower(c);
    return text;
}

std::string pgs_engine::lower_ascii(std::string text)
{
    for (char& c : text)
        c = tk_ascii_lower(c);
    return text;
}

std::wstring pgs_engine::case_form(const std::wstring& name)
{
    return current_keep_case() ? name : lower_ascii(name);
}

bool pgs_engine::current_keep_case()
{
    const pgs_engine* e = try_instance();
    return e && e->keep_case;
}

std::wstring pgs_engine::make_name(const std::wstring& name)
{
    return make_name(name, current_keep_case());
}

std::wstring pgs_engine::make_name(const std::wstring& name, bool keep_case)
{
    TK_TRACE(1, "pgs_engine::make_name(%s,%d)", name, keep_case ? 1 : 0);
    const std::wstring text = keep_case ? name : lower_ascii(name);
    std::wstring out;
    out.reserve(text.size() + 6);
    const std::size_t dot = text.find(L'.');
    if (dot == std::wstring::npos) {
        append_quoted_ident(out, text);
    } else {
        append_quoted_ident(out, std::wstring_view(text).substr(0, dot));
        out.push_back(L'.');
        append_quoted_ident(out, std::wstring_view(text).substr(dot + 1));
    }
    return out;
}

std::wstring pgs_engine::make_ident(const std::wstring& name)
{
    return make_ident(name, current_keep_case());
}

std::wstring pgs_engine::make_ident(const std::wstring& name, bool keep_case)
{
    std::wstring out;
    out.reserve(name.size() + 2);
    append_quoted_ident(out, keep_case ? name : lower_ascii(name));
    return out;
}

std::string pgs_engine::quote_literal(pqxx::transaction_base& tx, const std::string& text)
{
    // What tx.quote does, appended piece by piece: g++ 12 at -O3 warns of
    // an overlapping copy in libpqxx's own "'" + text + "'".
    const std::string escaped = tx.esc(text);
    std::string quoted;
    quoted.reserve(escaped.size() + 2);
    quoted += '\'';
    quoted += escaped;
    quoted += '\'';
    return quoted;
}

std::string pgs_engine::make_ident8(const std::wstring& name)
{
    return tk_to_utf8(make_ident(name));
}

std::string pgs_engine::make_name8(const std::wstring& name)
{
    return tk_to_utf8(make_name(name));
}

pgs_conn_strings pgs_engine::make_conn_strings(const std::string& host, const std::string& user,
                                               const std::string& password, const std::string& database, int port,
                                               bool keep_case)
{
    std::string base;
    auto add = [&base](const char* key, const std::string& value) {
        if (value.empty())
            return;
        if (!base.empty())
            base.push_back(' ');
        base += key;
        base.push_back('=');
        base += quote_conn_value(value);
    };
    add("user", user);
    add("password", password);
    add("host", host);
    pgs_conn_strings s;
    s.fallback = base;
    add("dbname", database.empty() ? std::string("postgres") : (keep_case ? database : lower_ascii(database)));
    s.main = base;
    if (port != 0) {
        const std::string p = " port=" + quote_conn_value(std::to_string(port));
        s.main += p;
        s.fallback += s.fallback.empty() ? p.substr(1) : p;
    }
    return s;
}

void pgs_engine::note_statement(const std::string& sql)
{
    tk_pause_point(sql);
    if (statement_hook)
        statement_hook(sql);
    if (statement_log)
        statement_log->push_back(sql);
}

pqxx::result pgs_engine::exec(pqxx::transaction_base& tx, const std::string& sql)
{
    note_statement(sql);
    return tx.exec(sql);
}

pgs_connection::handle_type pgs_engine::raw_handle()
{
    connection();
    return conn->raw_handle();
}

pqxx::connection_base& pgs_engine::connection()
{
    if (!conn)
        throw pgs_exception("The PostgreSQL server is not connected");
    // A lost connection stays lost: every later call says so at once.
    if (conn->is_lost())
        pgs_raise(conn->error_text());
    return *conn;
}

bool pgs_engine::is_connection_lost() const noexcept
{
    return conn && conn->is_lost();
}

std::string pgs_engine::connection_error_text() const
{
    return conn ? conn->error_text() : std::string();
}

void pgs_engine::cancel_query() noexcept
{
    try {
        std::lock_guard<std::mutex> lock(conn_mutex);
        if (pgs_connection* c = conn.get())
            c->cancel_query();
    } catch (const std::exception& e) {
        TK_TRACE(2, "Cannot cancel the query: %s", e.what());
    }
}

void pgs_engine::replace_connection(std::unique_ptr<pgs_connection> c)
{
    std::unique_ptr<pgs_connection> old;
    std::lock_guard<std::mutex> lock(conn_mutex);
    old = std::exchange(conn, std::move(c));
}

void pgs_engine::set_up_connection(pgs_connection& c)
{
    c.set_client_encoding("UTF8");
    // The SQL literals double apostrophes and keep backslashes: make that
    // their meaning on any server.
    pqxx::nontransaction tx(c, "settings");
    exec(tx, "SET standard_conforming_strings = on");
    TK_TRACE(1, "The connection has been established");
}

void pgs_engine::connect(const std::string& host_, const std::string& user_, const std::string& password_,
                         const std::string& database, int port_)
{
    connect_to(host_, user_, password_, database, port_, false);
}

void pgs_engine::connect_waiting(const std::string& host_, const std::string& user_, const std::string& password_,
                                 int port_)
{
    // Nothing of the run's holds a connection yet: how many the role may
    // still get cannot be asked.
    wait_for_slot([&](bool again) { connect_to(host_, user_, password_, std::string(), port_, again); }, nullptr);
}

void pgs_engine::wait_for_slot(const std::function<void(bool again)>& attempt, const std::function<bool()>& in_vain)
{
    const auto start = std::chrono::steady_clock::now();
    // Whether the wait was told, and for which role.
    struct told_wait {
        pgs_engine& engine;
        bool told = false;
        std::string role;
        ~told_wait()
        {
            if (!told || !engine.slot_wait_note)
                return;
            try {
                engine.slot_wait_note(role, false);
            } catch (...) {
            }
        }
    } wait{*this, false, std::string()};
    for (bool again = false;; again = true) {
        try {
            attempt(again);
            return;
        } catch (const pgs_exception& e) {
            if (!is_role_limit_refusal(e.message))
                throw;
            if (std::chrono::steady_clock::now() - start >= closing_session_wait) {
                TK_TRACE(3, "No connection of the role came free");
                throw;
            }
            if (stop_check && stop_check()) {
                TK_TRACE(2, "The wait for a connection of the role is stopped");
                throw;
            }
            if (!wait.told) {
                if (in_vain && in_vain())
                    throw;
                const std::string role = refused_role(e.message);
                wait.role = role.empty() ? user : role;
                wait.told = true;
                TK_TRACE(3, "The role '%s' has as many connections as its limit allows: waiting for one to close",
                         wait.role);
                if (slot_wait_note)
                    slot_wait_note(wait.role, true);
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

void pgs_engine::connect_to(const std::string& host_, const std::string& user_, const std::string& password_,
                            const std::string& database, int port_, bool quiet)
{
    TK_TRACE(2, "pgs_engine::connect(%s,%s,%s,%d)", host_, user_, password_, port_);
    TK_TRACE(1, "database=%s", database);
    // Replacing the connection under an open transaction would leave that
    // transaction on a freed connection.
    TK_CHECK(open_work == 0, "pgs_engine", 210);
    reap_detached_drop();
    if (port_ == 0)
        check_env_port();
    const pgs_conn_strings strings = make_conn_strings(host_, user_, password_, database, port_, keep_case);
    user = user_;
    password = password_;
    if (!host_.empty())
        host = host_;
    if (port_ != 0)
        port = port_;
    if (!quiet)
        TK_TRACE(3, "Connecting to PostgreSQL server (1)...");
    TK_TRACE(2, "strConn=%s", strings.main);
    std::string first_failure;
    try {
        auto c = std::make_unique<pgs_connection>(strings.main);
        set_up_connection(*c);
        replace_connection(std::move(c));
        return;
    } catch (const pqxx::pqxx_exception& e) {
        first_failure = connection_failure_lines(e.base().what());
        // A refusal of the role is none of the database's: the user's
        // database would refuse it too, or take a connection that came free
        // meanwhile where "postgres" is the one meant.
        if (!database.empty() || is_role_limit_refusal(first_failure))
            throw pgs_exception(first_failure);
    }
    if (!quiet)
        TK_TRACE(3, "Connecting to PostgreSQL server (2)...");
    try {
        auto c = std::make_unique<pgs_connection>(strings.fallback);
        set_up_connection(*c);
        replace_connection(std::move(c));
    } catch (const pqxx::pqxx_exception& e) {
        throw pgs_exception(both_failures(first_failure, connection_failure_lines(e.base().what())));
    }
}

void pgs_engine::reap_detached_drop() noexcept
{
    // Once the server has answered, the connection only takes a slot of
    // the role's or the server's connections.
    if (!detached_drop)
        return;
    PGconn* c = detached_drop->raw_handle();
    if (c && PQconsumeInput(c) == 1 && PQisBusy(c) == 1)
        return;
    try {
        detached_drop.reset();
    } catch (...) {
    }
}

void pgs_engine::move_to(const std::string& database)
{
    try {
        connect(host, user, password, database, port);
        return;
    } catch (const pgs_exception&) {
        if (!conn || open_work != 0)
            throw;
    }
    TK_TRACE(2, "pgs_engine::move_to(%s): again without the old connection", database);
    replace_connection(nullptr);
    // The server counts a session whose client has closed it until its
    // backend has ended, a few milliseconds later.
    for (int attempt = 0;; ++attempt) {
        try {
            connect(host, user, password, database, port);
            return;
        } catch (const pgs_exception&) {
            if (attempt >= 10)
                throw;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

bool pgs_engine::is_db_exist(const std::wstring& name)
{
    TK_TRACE(2, "pgs_engine::is_db_exist(%s)", name);
    try {
        pqxx::transaction<pqxx::read_committed> tx(connection(), "get_contents");
        const std::string text = tk_to_utf8(keep_case ? name : lower_ascii(name));
        std::string sql = "SELECT datname FROM pg_database WHERE datistemplate = false and datname = ";
        sql += quote_literal(tx, text);
        TK_TRACE(1, "query=%s", sql);
        return !exec(tx, sql).empty();
    } catch (const pqxx::pqxx_exception& e) {
        pgs_raise(e.base().what());
    }
}

std::string pgs_engine::create_db_sql(const std::wstring& name)
{
    return "CREATE DATABASE " + make_ident8(name);
}

std::unique_ptr<pgs_database> pgs_engine::create_db(const std::wstring& name)
{
    TK_TRACE(2, "pgs_engine::create_db(%s)", name);
    make_db(name);
    try {
        return open_db(name, udb_open_flags::created, std::wstring());
    } catch (const pgs_exception& e) {
        // Made by this call and not usable: a run would leave it behind
        // empty.
        try {
            drop_db_apart(name);
        } catch (const std::exception& again) {
            tk_trace(3, "The database '%s' cannot be dropped again: %s", name, pgs_error_text(again));
        }
        throw;
    }
}

void pgs_engine::make_db(const std::wstring& name, bool born_closed)
{
    TK_TRACE(2, "pgs_engine::make_db(%s)", name);
    TK_TRACE(3, "Creating PostgreSQL database '%s'", name);
    try {
        pqxx::nontransaction tx(connection(), "make_db");
        exec(tx, create_db_sql(name) + (born_closed ? " WITH ALLOW_CONNECTIONS = false" : ""));
    } catch (const pqxx::pqxx_exception& e) {
        pgs_raise(pgs_error_text(e.base()));
    }
}

void pgs_engine::open_marked_db(const std::wstring& name, const std::string& comment)
{
    TK_TRACE(2, "pgs_engine::open_marked_db(%s)", name);
    try {
        pqxx::transaction<pqxx::read_committed> tx(connection(), "open_marked_db");
        const std::string ident = make_ident8(name);
        exec(tx, "COMMENT ON DATABASE " + ident + " IS " + quote_literal(tx, comment));
        exec(tx, "ALTER DATABASE " + ident + " WITH ALLOW_CONNECTIONS = true");
        tx.commit();
    } catch (const pqxx::pqxx_exception& e) {
        pgs_raise(pgs_error_text(e.base()));
    }
}

bool pgs_engine::may_create_db()
{
    TK_TRACE(2, "pgs_engine::may_create_db");
    try {
        pqxx::transaction<pqxx::read_committed> tx(connection(), "may_create_db");
        const pqxx::result r =
            exec(tx, "SELECT rolcreatedb OR rolsuper FROM pg_roles WHERE rolname = current_user");
        return !r.empty() && r[0][0].as<bool>();
    } catch (const pqxx::pqxx_exception& e) {
        pgs_raise(pgs_error_text(e.base()));
    }
}

bool pgs_engine::is_db_template(const std::wstring& name)
{
    TK_TRACE(2, "pgs_engine::is_db_template(%s)", name);
    try {
        pqxx::transaction<pqxx::read_committed> tx(connection(), "is_db_template");
        const std::string literal = quote_literal(tx, tk_to_utf8(keep_case ? name : lower_ascii(name)));
        return !exec(tx, "SELECT 1 FROM pg_database WHERE datistemplate AND datname = " + literal).empty();
    } catch (const pqxx::pqxx_exception& e) {
        pgs_raise(pgs_error_text(e.base()));
    }
}

pgs_engine::db_facts pgs_engine::db_state(const std::wstring& name)
{
    TK_TRACE(2, "pgs_engine::db_state(%s)", name);
    return db_state_on(connection(), name);
}

pgs_engine::db_facts pgs_engine::claimed_db_state(const std::wstring& name)
{
    TK_TRACE(2, "pgs_engine::claimed_db_state(%s)", name);
    if (!claim || claim->is_lost())
        throw pgs_exception("The claim's connection is gone");
    try {
        return db_state_on(*claim, name);
    } catch (const tk_exception& e) {
        // Not the run's own connection: its failure is none of the run's
        // connection.
        throw pgs_exception(e.message);
    }
}

pgs_engine::db_facts pgs_engine::db_state_on(pqxx::connection_base& c, const std::wstring& name)
{
    try {
        pqxx::transaction<pqxx::read_committed> tx(c, "db_state");
        const std::string literal = quote_literal(tx, tk_to_utf8(keep_case ? name : lower_ascii(name)));
        const pqxx::result r = exec(tx, "SELECT oid, shobj_description(oid, 'pg_database'), datallowconn "
                                        "FROM pg_database WHERE datname = " +
                                            literal);
        db_facts facts;
        if (r.empty())
            return facts;
        facts.exists = true;
        facts.oid = r[0][0].as<std::uint32_t>();
        if (!r[0][1].is_null())
            facts.comment = std::string(r[0][1].c_str());
        facts.allows_connections = r[0][2].as<bool>();
        return facts;
    } catch (const pqxx::pqxx_exception& e) {
        pgs_raise(pgs_error_text(e.base()));
    }
}

std::optional<std::string> pgs_engine::db_comment(const std::wstring& name)
{
    TK_TRACE(2, "pgs_engine::db_comment(%s)", name);
    try {
        pqxx::transaction<pqxx::read_committed> tx(connection(), "db_comment");
        const std::string literal = quote_literal(tx, tk_to_utf8(keep_case ? name : lower_ascii(name)));
        const pqxx::result r =
            exec(tx, "SELECT shobj_description(oid, 'pg_database') FROM pg_database WHERE datname = " + literal);
        if (r.empty() || r[0][0].is_null())
            return std::nullopt;
        return std::string(r[0][0].c_str());
    } catch (const pqxx::pqxx_exception& e) {
        pgs_raise(pgs_error_text(e.base()));
    }
}

void pgs_engine::set_db_comment(const std::wstring& name, const std::optional<std::string>& text)
{
    TK_TRACE(2, "pgs_engine::set_db_comment(%s)", name);
    try {
        pqxx::nontransaction tx(connection(), "set_db_comment");
        exec(tx, "COMMENT ON DATABASE " + make_ident8(name) + " IS " + (text ? quote_literal(tx, *text) : "NULL"));
    } catch (const pqxx::pqxx_exception& e) {
        pgs_raise(pgs_error_text(e.base()));
    }
}

namespace {

// The advisory lock's key of a database name: FNV-1a over a text of this
// program's own, so that other applications' keys are not met by chance.
std::int64_t db_lock_key_of(const std::string& name)
{
    const std::string text = "velc database " + name;
    return static_cast<std::int64_t>(tk_fnv1a64(reinterpret_cast<const unsigned char*>(text.data()), text.size()));
}

}  // namespace

std::unique_ptr<pgs_connection> pgs_engine::connect_apart()
{
    const pgs_conn_strings strings = make_conn_strings(host, user, password, "", port, keep_case);
    try {
        return std::make_unique<pgs_connection>(strings.main);
    } catch (const std::exception& first) {
        // As connect has it: the role's refusal is not the database's.
        if (is_role_limit_refusal(first.what()))
            throw pgs_exception(connection_failure_lines(first.what()));
        try {
            return std::make_unique<pgs_connection>(strings.fallback);
        } catch (const std::exception& e) {
            throw pgs_exception(connection_failure_lines(e.what()));
        }
    }
}

std::unique_ptr<pgs_connection> pgs_engine::connect_apart_waiting(int attempts, std::chrono::milliseconds pause)
{
    for (int attempt = 1;; ++attempt) {
        try {
            return connect_apart();
        } catch (const pgs_exception&) {
            if (attempt >= attempts)
                throw;
        }
        std::this_thread::sleep_for(pause);
    }
}

std::unique_ptr<pgs_connection> pgs_engine::take_claim_connection() noexcept
{
    std::unique_ptr<pgs_connection> c = std::move(claim);
    if (!c || c->is_lost())
        return nullptr;
    // Its session's end would release the lock and the application name,
    // but the server keeps both a few milliseconds longer, until the
    // backend has ended: they are given up first, so that a run that
    // starts at once does not meet them.
    try {
        pqxx::nontransaction tx(*c, "release_claim");
        tx.exec(release_claim_sql);
        return c;
    } catch (const std::exception& e) {
        TK_TRACE(2, "The claim cannot be given up on its connection: %s", pgs_error_text(e));
        return nullptr;
    }
}

namespace {

// What a claim shows to every session of the server, whatever database and
// role it has: its application name. An advisory lock holds only within its
// database, and two runs need not reach the same one (a role refused on
// "postgres" falls back to its own).
std::string claim_tag(std::int64_t key, const char* kind)
{
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(key));
    return std::string("velc ") + kind + " " + hex;
}

// The kinds of claim: a run that replaces the database, one that changes
// it in place, and one that only tidies up after it lost its claim with
// the server, which the others wait for instead of being refused.
constexpr const char* replaces_kind = "replaces";
constexpr const char* changes_kind = "changes";
constexpr const char* tidies_kind = "tidies";

}  // namespace

bool pgs_engine::claim_db(const std::wstring& name, bool exclusive)
{
    TK_TRACE(2, "pgs_engine::claim_db(%s,%d)", name, exclusive ? 1 : 0);
    const std::int64_t key = db_lock_key_of(tk_to_utf8(keep_case ? name : lower_ascii(name)));
    if (claim && !claim->is_lost() && claim_key == key && claim_exclusive == exclusive)
        return true;
    // A claim of the other kind on the same name changes on its own
    // session: a new one would meet the old one until its backend ends.
    std::unique_ptr<pgs_connection> c;
    if (claim && claim_key == key)
        c = take_claim_connection();
    release_claim();
    reap_detached_drop();
    // A role with a connection limit may meet the sessions of a run that
    // has just ended: the server counts a session whose client has closed
    // it until its backend has ended, and the last run's drop of its old
    // database goes on in the server until a checkpoint is done.
    if (!c)
        wait_for_slot([&](bool) { c = connect_apart(); }, [this] { return slot_in_vain(); });
    if (!show_claim(*c, key, exclusive, false))
        return false;
    claim = std::move(c);
    claim_key = key;
    claim_exclusive = exclusive;
    claim_wanted = true;
    return true;
}

bool pgs_engine::show_claim(pgs_connection& c, std::int64_t key, bool exclusive, bool tidying)
{
    try {
        pqxx::nontransaction tx(c, "claim_db");
        const auto ask = [&](const std::string& sql) {
            note_statement(sql);
            return tx.exec(sql);
        };
        std::string others = "'" + claim_tag(key, replaces_kind) + "'";
        if (exclusive)
            others += ", '" + claim_tag(key, changes_kind) + "'";
        const std::string mine = claim_tag(key, !exclusive ? changes_kind : tidying ? tidies_kind : replaces_kind);
        const std::string lock = exclusive ? "pg_try_advisory_lock(" : "pg_try_advisory_lock_shared(";
        // A run that tidies up ends within a few statements (a drop that
        // waits for a checkpoint the longest); a lock whose holder shows
        // no claim is about to show one, or to be given up.
        const auto start = std::chrono::steady_clock::now();
        for (;;) {
            // The lock decides between runs that meet in one database, at
            // once and for good; a run that does not get it shows itself
            // nowhere.
            const bool locked = ask("SELECT " + lock + std::to_string(key) + ")")[0][0].as<bool>();
            // Then the run shows its claim to the whole server, and only
            // then looks for another's: of two runs in different
            // databases, the later one to show itself sees the earlier one.
            if (locked)
                ask("SELECT set_config('application_name', '" + mine + "', false)");
            const pqxx::result r =
                ask("SELECT count(*) FILTER (WHERE application_name IN (" + others +
                    ")), count(*) FILTER (WHERE application_name = '" + claim_tag(key, tidies_kind) +
                    "') FROM pg_stat_activity WHERE pid <> pg_backend_pid()");
            const long running = r[0][0].as<long>();
            const long tidying_runs = r[0][1].as<long>();
            if (locked && running == 0 && tidying_runs == 0)
                return true;
            if (locked)
                ask(release_claim_sql);
            if (running != 0)
                return false;
            const auto waited = std::chrono::steady_clock::now() - start;
            if (waited > (tidying_runs != 0 ? closing_session_wait : std::chrono::seconds(1)))
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    } catch (const pqxx::pqxx_exception& e) {
        throw pgs_exception(pgs_error_text(e.base()));
    }
}

bool pgs_engine::slot_in_vain()
{
    if (!conn || conn->is_lost() || open_work != 0)
        return false;
    try {
        pqxx::nontransaction tx(*conn, "slot_in_vain");
        // A run holds two connections for as long as it runs: its own and
        // its claim's. Every role sees the application name of its own
        // sessions.
        const pqxx::result r = exec(
            tx, std::string("SELECT r.rolconnlimit, (SELECT count(*) FROM pg_stat_activity a WHERE a.usesysid = "
                            "r.oid AND a.pid <> pg_backend_pid() AND (a.application_name LIKE '") +
                    "velc " + replaces_kind + " %' OR a.application_name LIKE 'velc " + changes_kind +
                    " %')) FROM pg_roles r WHERE r.rolname = session_user");
        if (r.empty())
            return false;
        const long limit = r[0][0].as<long>();
        const long runs = r[0][1].as<long>();
        // This engine's connection and the one it asks for.
        constexpr long needed = 2;
        if (limit < 0 || limit - 2 * runs >= needed)
            return false;
        TK_TRACE(3, "The role's connection limit of %d leaves no room for this run (runs under way: %d)",
                 static_cast<int>(limit), static_cast<int>(runs));
        return true;
    } catch (const std::exception& e) {
        TK_TRACE(2, "The role's connection limit cannot be asked: %s", pgs_error_text(e));
        return false;
    }
}

bool pgs_engine::keep_claim(bool tidying)
{
    TK_TRACE(2, "pgs_engine::keep_claim(%d)", tidying ? 1 : 0);
    // No claim taken (a run into a destination that another takes care of
    // claims none): none can have been lost.
    if (!claim_wanted)
        return true;
    if (claim && !claim->is_lost()) {
        try {
            pqxx::nontransaction tx(*claim, "claim_alive");
            tx.exec("SELECT 1");
            return true;
        } catch (const std::exception& e) {
            if (!claim->is_lost())
                throw pgs_exception(pgs_error_text(e));
        }
    }
    // Lost with its connection: another run may have claimed the name
    // since.
    TK_TRACE(3, "The claim on the destination was lost with its connection; it is taken again");
    claim.reset();
    std::unique_ptr<pgs_connection> c = connect_apart_waiting(4);
    if (!show_claim(*c, claim_key, claim_exclusive, tidying))
        return false;
    claim = std::move(c);
    return true;
}

void pgs_engine::release_claim() noexcept
{
    claim_wanted = false;
    take_claim_connection().reset();
}

void pgs_engine::delete_db(const std::wstring& name, bool force)
{
    TK_TRACE(2, "pgs_engine::delete_db(%s)", name);
    TK_TRACE(3, "Deleting PostgreSQL database '%s'", name);
    try {
        pqxx::connection_base& c = connection();
        pqxx::nontransaction tx(c, "delete_db");
        exec(tx, "DROP DATABASE IF EXISTS " + make_ident8(name) +
                     (force && c.server_version() >= 130000 ? " WITH (FORCE)" : ""));
    } catch (const pqxx::pqxx_exception& e) {
        pgs_raise(e.base().what());
    }
}

void pgs_engine::rename_db(const std::wstring& from, const std::wstring& to,
                           const std::optional<std::string>& comment)
{
    TK_TRACE(2, "pgs_engine::rename_db(%s,%s)", from, to);
    try {
        pqxx::transaction<pqxx::read_committed> tx(connection(), "rename_db");
        const std::string ident = make_ident8(to);
        exec(tx, "ALTER DATABASE " + make_ident8(from) + " RENAME TO " + ident);
        exec(tx, "COMMENT ON DATABASE " + ident + " IS " + (comment ? quote_literal(tx, *comment) : "NULL"));
        tx.commit();
    } catch (const pqxx::pqxx_exception& e) {
        pgs_raise(pgs_error_text(e.base()));
    }
}

void pgs_engine::swap_db(const std::wstring& name, const std::wstring& new_name, const std::wstring& retired,
                         const std::optional<std::string>& retired_comment)
{
    TK_TRACE(2, "pgs_engine::swap_db(%s,%s,%s)", name, new_name, retired);
    try {
        // The server renames and comments on databases inside a
        // transaction: a failure, a kill or a restart before the commit
        // leaves both as they were, and no moment is without the name.
        pqxx::transaction<pqxx::read_committed> tx(connection(), "swap_db");
        const std::string ident = make_ident8(name);
        const std::string retired_ident = make_ident8(retired);
        exec(tx, "ALTER DATABASE " + ident + " RENAME TO " + retired_ident);
        exec(tx, "ALTER DATABASE " + make_ident8(new_name) + " RENAME TO " + ident);
        exec(tx, "COMMENT ON DATABASE " + ident + " IS NULL");
        exec(tx, "COMMENT ON DATABASE " + retired_ident + " IS " +
                     (retired_comment ? quote_literal(tx, *retired_comment) : "NULL"));
        note_statement("COMMIT");
        tx.commit();
    } catch (const pqxx::pqxx_exception& e) {
        pgs_raise(pgs_error_text(e.base()));
    }
}

std::optional<std::vector<std::pair<std::uint32_t, std::string>>> pgs_engine::db_names_by_oid(
    const std::vector<std::uint32_t>& oids)
{
    TK_TRACE(2, "pgs_engine::db_names_by_oid");
    std::string list;
    for (std::uint32_t oid : oids)
        list += (list.empty() ? "" : ", ") + std::to_string(oid);
    if (list.empty())
        return std::vector<std::pair<std::uint32_t, std::string>>();
    try {
        std::unique_ptr<pgs_connection> c = connect_apart_waiting(8);
        pqxx::nontransaction tx(*c, "db_names_by_oid");
        std::vector<std::pair<std::uint32_t, std::string>> out;
        for (const pqxx::row& row : tx.exec("SELECT oid, datname FROM pg_database WHERE oid IN (" + list + ")"))
            out.emplace_back(row[0].as<std::uint32_t>(), std::string(row[1].c_str()));
        return out;
    } catch (const std::exception& e) {
        TK_TRACE(2, "The server cannot be asked: %s", pgs_error_text(e));
        return std::nullopt;
    }
}

std::string pgs_engine::drop_db_obstacle(const std::wstring& name)
{
    TK_TRACE(2, "pgs_engine::drop_db_obstacle(%s)", name);
    try {
        // A session whose client has just closed it (this program's own
        // earlier connection, say) stays in pg_stat_activity until its
        // backend has ended, a few milliseconds: it is asked again, each
        // time in a transaction of its own, whose view of the sessions is
        // fresh, for up to a second before it counts. The claim's
        // connection is this program's too.
        const std::string claim_pid =
            std::to_string(claim && !claim->is_lost() ? PQbackendPID(claim->raw_handle()) : 0);
        for (int attempt = 0;; ++attempt) {
            pqxx::transaction<pqxx::read_committed> tx(connection(), "drop_db_obstacle");
            const std::string literal = quote_literal(tx, tk_to_utf8(keep_case ? name : lower_ascii(name)));
            // Every role sees the database and the process id of every
            // session, also of the sessions of other roles. An autovacuum
            // worker is no obstacle: the drop ends it.
            const pqxx::result r = exec(
                tx, "SELECT pg_has_role(current_user, d.datdba, 'USAGE'), pg_get_userbyid(d.datdba), current_user, "
                    "d.datname = current_database() OR EXISTS (SELECT 1 FROM pg_stat_activity a WHERE a.datid = "
                    "d.oid AND a.pid = " + claim_pid + "), "
                    "(SELECT count(*) FROM pg_stat_activity a WHERE a.datid = d.oid AND a.pid <> pg_backend_pid() "
                    "AND a.pid <> " + claim_pid + " AND a.backend_type <> 'autovacuum worker') "
                    "FROM pg_database d WHERE d.datname = " +
                        literal);
            if (r.empty())
                return std::string();
            const pqxx::row row = r[0];
            if (!row[0].as<bool>())
                return "the role '" + std::string(row[2].c_str()) + "' may not drop it (only its owner '" +
                       row[1].c_str() + "' or a superuser may)";
            if (row[3].as<bool>())
                return "this program's own connection is to it (the server has no database \"postgres\" to connect "
                       "to instead)";
            const long others = row[4].as<long>();
            if (others == 0)
                return std::string();
            if (attempt < 10) {
                tx.abort();
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                continue;
            }
            if (others == 1)
                return "another session is connected to it";
            return std::to_string(others) + " other sessions are connected to it";
        }
    } catch (const pqxx::pqxx_exception& e) {
        pgs_raise(pgs_error_text(e.base()));
    }
}

void pgs_engine::drop_db_apart(const std::wstring& name, std::uint32_t oid)
{
    TK_TRACE(2, "pgs_engine::drop_db_apart(%s)", name);
    const auto drop_on = [&](pgs_connection& c) {
        if (oid != 0) {
            const db_facts facts = db_state_on(c, name);
            if (!facts.exists || facts.oid != oid) {
                TK_TRACE(3, "The database '%s' is not the one this run made: it is left", name);
                return;
            }
        }
        pqxx::nontransaction tx(c, "drop_db_apart");
        std::string sql = "DROP DATABASE IF EXISTS " + make_ident8(name);
        if (c.server_version() >= 130000)
            sql += " WITH (FORCE)";
        TK_TRACE(1, "query=%s", sql);
        note_statement(sql);
        tx.exec(sql);
    };
    // The claim's connection is one of the run's own that is on no
    // database the run makes: where the role's connections are counted, it
    // may be the only one left.
    if (claim && !claim->is_lost()) {
        try {
            drop_on(*claim);
            return;
        } catch (const std::exception& e) {
            if (!claim->is_lost())
                throw pgs_exception(pgs_error_text(e));
        }
    }
    std::unique_ptr<pgs_connection> c = connect_apart_waiting(4);
    try {
        drop_on(*c);
    } catch (const std::exception& e) {
        // A refusal by a server that answers stays a refusal.
        throw pgs_exception(pgs_error_text(e));
    }
}

void pgs_engine::drop_db_detached(const std::wstring& name)
{
    TK_TRACE(2, "pgs_engine::drop_db_detached(%s)", name);
    // The claim ends here: what is left is the old database's drop, which a
    // later run may repeat without harm. A server that is restarting gets a
    // few seconds to come back.
    std::unique_ptr<pgs_connection> c = take_claim_connection();
    if (!c)
        c = connect_apart_waiting(4);
    const std::string sql = "DROP DATABASE IF EXISTS " + make_ident8(name);
    TK_TRACE(1, "query=%s", sql);
    note_statement(sql);
    // Sent whole (a blocking connection flushes it), its answer never read.
    if (PQsendQuery(c->raw_handle(), sql.c_str()) != 1)
        throw pgs_exception(c->error_text());
    detached_drop = std::move(c);
}

void pgs_engine::connect_maintenance()
{
    move_to(std::string());
}

std::unique_ptr<pgs_database> pgs_engine::open_db(const std::wstring& name, std::int32_t open_flags,
                                                  const std::wstring& schema)
{
    TK_TRACE(1, "pgs_engine::open_db(%s,%d,%s)", name, open_flags, schema);
    move_to(tk_to_utf8(name));
    return std::make_unique<pgs_database>(name, schema, open_flags);
}
