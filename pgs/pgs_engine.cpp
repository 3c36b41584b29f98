#include "pgs_engine.h"

#include "pgs_database.h"
#include "pgs_exception.h"
#include "tk_logger.h"
#include "tk_string.h"

#include <pqxx/pqxx>

#include <libpq-fe.h>

#include <chrono>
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
    TK_TRACE(2, "pgs_engine::connect(%s,%s,%s,%d)", host_, user_, password_, port_);
    TK_TRACE(1, "database=%s", database);
    // Replacing the connection under an open transaction would leave that
    // transaction on a freed connection.
    TK_CHECK(open_work == 0, "pgs_engine", 210);
    const pgs_conn_strings strings = make_conn_strings(host_, user_, password_, database, port_, keep_case);
    user = user_;
    password = password_;
    if (!host_.empty())
        host = host_;
    if (port_ != 0)
        port = port_;
    TK_TRACE(3, "Connecting to PostgreSQL server (1)...");
    TK_TRACE(2, "strConn=%s", strings.main);
    try {
        auto c = std::make_unique<pgs_connection>(strings.main);
        set_up_connection(*c);
        replace_connection(std::move(c));
        return;
    } catch (const pqxx::pqxx_exception& e) {
        if (!database.empty())
            throw pgs_exception(connection_failure_lines(e.base().what()));
    }
    TK_TRACE(3, "Connecting to PostgreSQL server (2)...");
    try {
        auto c = std::make_unique<pgs_connection>(strings.fallback);
        set_up_connection(*c);
        replace_connection(std::move(c));
    } catch (const pqxx::pqxx_exception& e) {
        throw pgs_exception(connection_failure_lines(e.base().what()));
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
    TK_TRACE(3, "Creating PostgreSQL database '%s'", name);
    try {
        {
            pqxx::nontransaction tx(connection(), "create_db");
            const std::string sql = create_db_sql(name);
            TK_TRACE(1, "query=%s", sql);
            exec(tx, sql);
        }
        return open_db(name, udb_open_flags::created, std::wstring());
    } catch (const pqxx::pqxx_exception& e) {
        pgs_raise(e.base().what());
    }
}

void pgs_engine::make_db(const std::wstring& name)
{
    TK_TRACE(2, "pgs_engine::make_db(%s)", name);
    TK_TRACE(3, "Creating PostgreSQL database '%s'", name);
    try {
        pqxx::nontransaction tx(connection(), "make_db");
        exec(tx, create_db_sql(name));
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
    std::uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : "velc database " + name) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return static_cast<std::int64_t>(hash);
}

}  // namespace

std::unique_ptr<pgs_connection> pgs_engine::connect_apart()
{
    const pgs_conn_strings strings = make_conn_strings(host, user, password, "", port, keep_case);
    try {
        return std::make_unique<pgs_connection>(strings.main);
    } catch (const std::exception&) {
        try {
            return std::make_unique<pgs_connection>(strings.fallback);
        } catch (const std::exception& e) {
            throw pgs_exception(connection_failure_lines(e.what()));
        }
    }
}

bool pgs_engine::take_db_lock(const std::wstring& name)
{
    TK_TRACE(2, "pgs_engine::take_db_lock(%s)", name);
    const std::int64_t key = db_lock_key_of(tk_to_utf8(keep_case ? name : lower_ascii(name)));
    if (db_lock && !db_lock->is_lost() && db_lock_key == key)
        return true;
    release_db_lock();
    // The maintenance database, which every run reaches alike: an advisory
    // lock holds only within its database.
    std::unique_ptr<pgs_connection> c = connect_apart();
    try {
        pqxx::nontransaction tx(*c, "take_db_lock");
        const std::string sql = "SELECT pg_try_advisory_lock(" + std::to_string(key) + ")";
        note_statement(sql);
        if (!tx.exec(sql)[0][0].as<bool>())
            return false;
    } catch (const pqxx::pqxx_exception& e) {
        throw pgs_exception(pgs_error_text(e.base()));
    }
    db_lock = std::move(c);
    db_lock_key = key;
    return true;
}

void pgs_engine::release_db_lock() noexcept
{
    // Its session's end releases the lock.
    try {
        db_lock.reset();
    } catch (...) {
    }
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

void pgs_engine::rename_db(const std::wstring& from, const std::wstring& to)
{
    TK_TRACE(2, "pgs_engine::rename_db(%s,%s)", from, to);
    try {
        pqxx::nontransaction tx(connection(), "rename_db");
        exec(tx, "ALTER DATABASE " + make_ident8(from) + " RENAME TO " + make_ident8(to));
    } catch (const pqxx::pqxx_exception& e) {
        pgs_raise(pgs_error_text(e.base()));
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
        // fresh, for up to a second before it counts.
        for (int attempt = 0;; ++attempt) {
            pqxx::transaction<pqxx::read_committed> tx(connection(), "drop_db_obstacle");
            const std::string literal = quote_literal(tx, tk_to_utf8(keep_case ? name : lower_ascii(name)));
            // Every role sees the database and the process id of every
            // session, also of the sessions of other roles. An autovacuum
            // worker is no obstacle: the drop ends it.
            const pqxx::result r = exec(
                tx, "SELECT pg_has_role(current_user, d.datdba, 'USAGE'), pg_get_userbyid(d.datdba), current_user, "
                    "d.datname = current_database(), "
                    "(SELECT count(*) FROM pg_stat_activity a WHERE a.datid = d.oid AND a.pid <> pg_backend_pid() "
                    "AND a.backend_type <> 'autovacuum worker') "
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

void pgs_engine::drop_db_apart(const std::wstring& name)
{
    TK_TRACE(2, "pgs_engine::drop_db_apart(%s)", name);
    const pgs_conn_strings strings = make_conn_strings(host, user, password, "", port, keep_case);
    std::string failure;
    for (int attempt = 0; attempt < 4; ++attempt) {
        if (attempt > 0)
            std::this_thread::sleep_for(std::chrono::seconds(1));
        std::unique_ptr<pqxx::connection> c;
        for (const std::string* options : {&strings.main, &strings.fallback}) {
            try {
                c = std::make_unique<pqxx::connection>(*options);
                break;
            } catch (const std::exception& e) {
                failure = pgs_error_text(e);
            }
        }
        if (!c)
            continue;
        try {
            pqxx::nontransaction tx(*c, "drop_db_apart");
            std::string sql = "DROP DATABASE IF EXISTS " + make_ident8(name);
            if (c->server_version() >= 130000)
                sql += " WITH (FORCE)";
            TK_TRACE(1, "query=%s", sql);
            note_statement(sql);
            tx.exec(sql);
            return;
        } catch (const std::exception& e) {
            // A refusal by a server that answers stays a refusal.
            throw pgs_exception(pgs_error_text(e));
        }
    }
    throw pgs_exception(failure);
}

void pgs_engine::drop_db_detached(const std::wstring& name)
{
    TK_TRACE(2, "pgs_engine::drop_db_detached(%s)", name);
    std::unique_ptr<pgs_connection> c = connect_apart();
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
    connect(host, user, password, std::string(), port);
}

std::unique_ptr<pgs_database> pgs_engine::open_db(const std::wstring& name, std::int32_t open_flags,
                                                  const std::wstring& schema)
{
    TK_TRACE(1, "pgs_engine::open_db(%s,%d,%s)", name, open_flags, schema);
    connect(host, user, password, tk_to_utf8(name), port);
    return std::make_unique<pgs_database>(name, schema, open_flags);
}
