/*
 * Gives the generic database layer a PostgreSQL backing through the shared engine: names are
 * lowercased unless the engine keeps case, and tables are known by "schema.table" entries in
 * table_names, filled from pg_tables when a pgs_database opens and by each create_table. Each
 * statement runs in a transaction of its own on the engine's connection, and library failures
 * become pgs_exception, or the lost-connection exception when the connection is gone. create_table
 * leaves NOT NULL and key statements queued in pending_indexes; once the rows are in,
 * build_next_index sends them one per call until it gives false, and delete_tab discards a table's
 * queue.
 */
#include "pgs_database.h"

#include "pgs_engine.h"
#include "pgs_exception.h"
#include "pgs_recordset.h"
#include "pgs_schema_initializer.h"
#include "pgs_indexes_initializer.h"
#include "tk_format.h"
#include "tk_logger.h"
#include "tk_string.h"

#include <pqxx/pqxx>

namespace {

pgs_engine& engine()
{
    return *pgs_engine::get_instance();
}

bool keep_case()
{
    // False when no engine exists, so names are then lowercased.
    return pgs_engine::current_keep_case();
}

}  // namespace

// ------------------------------------------------------------ pgs_base_db

pgs_base_db::pgs_base_db(const std::wstring& name, std::int32_t open_flags) : udb_database(name, open_flags, true)
{
    TK_TRACE(2, "pgs_base_db::ctor");
}

pgs_base_db::~pgs_base_db() = default;

bool pgs_base_db::is_table_exist(const std::wstring& table_name) const
{
    TK_TRACE(1, "pgs_base_db::is_table_exist(%s)", table_name);
    if (!keep_case())
        TK_TRACE(1, "Case-sensitive is OFF, make table name lowercase");
    // Looks the name up in the same case form that add_full_name1 and add_full_name2 store names
    // in.
    return udb_database::is_table_exist(pgs_engine::case_form(table_name));
}

std::wstring pgs_base_db::get_safe_name(const std::wstring& table_name)
{
    TK_TRACE(1, "pgs_base_db::get_safe_name(%s)", table_name);
    // Each part is quoted by make_name, split at the first dot: with case not kept, "Orders" gives
    // public."orders" and "Sales.Orders" gives "sales"."orders"; the added public prefix itself
    // stays unquoted.
    if (table_name.find(L'.') == std::wstring::npos)
        return L"public." + pgs_engine::make_name(table_name);
    return pgs_engine::make_name(table_name);
}

std::wstring pgs_base_db::get_full_name(const std::wstring& table_name)
{
    TK_TRACE(1, "pgs_base_db::get_full_name(%s)", table_name);
    // Unlike get_safe_name, there is no quoting and no case change: this is the form delete_tab
    // uses to remove a table from the list.
    if (table_name.find(L'.') == std::wstring::npos)
        return L"public." + table_name;
    return table_name;
}

std::wstring pgs_base_db::make_safe_tname(const std::wstring& table_name, const std::wstring& schema_name)
{
    TK_TRACE(1, "pgs_base_db::make_safe_tname(%s,%s)", table_name, schema_name);
    // A plain join with no quoting; an empty schema leaves the table name alone.
    return schema_name.empty() ? table_name : schema_name + L"." + table_name;
}

void pgs_base_db::add_full_name1(const std::wstring& table_name)
{
    TK_TRACE(1, "pgs_base_db::add_full_name1(%s)", table_name);
    // Split at the first dot only, so "a.b.c" is filed as schema "a" and table "b.c".
    const std::wstring name = pgs_engine::case_form(table_name);
    const std::size_t dot = name.find(L'.');
    std::wstring schema, table;
    if (dot == std::wstring::npos) {
        TK_TRACE(1, "Got 'pure' table form");
        schema = L"public";
        table = name;
    } else {
        TK_TRACE(1, "Got schema.table form");
        schema = name.substr(0, dot);
        table = name.substr(dot + 1);
    }
    table_names.push_back(schema + L"." + table);
    TK_TRACE(1, "full_tab_name=%s", table_names.back());
    TK_TRACE(1, "sname=%s, tname=%s", schema, table);
}

// ----------------------------------------------------------- pgs_database

std::string pgs_database::table_list_sql(const std::string& quoted_schema)
{
    // quoted_schema must already be a SQL literal (the constructor passes quote_literal's result);
    // empty lists the tables of every schema except information_schema.
    std::string sql = "SELECT * FROM pg_tables WHERE schemaname";
    if (quoted_schema.empty())
        sql += " NOT IN ('information_schema')";
    else
        sql += "=" + quoted_schema;
    sql += " ORDER BY schemaname,tablename";
    return sql;
}

pgs_database::pgs_database(const std::wstring& name_, const std::wstring& default_schema_, std::int32_t open_flags_)
    : pgs_base_db(name_, open_flags_), default_schema(default_schema_)
{
    TK_TRACE(2, "pgs_database::ctor2(%s,%s)", name_, default_schema_);
    TK_TRACE(2, "pgs_database::get_schema_info #2");
    TK_TRACE(2, "schema_pattern=%s", default_schema_);
    try {
        // Never committed: it only reads, and it is rolled back when it goes out of scope.
        pqxx::transaction<pqxx::read_committed> tx(engine().connection(), "get_tables");
        const std::string sql =
            table_list_sql(default_schema.empty() ? std::string() : pgs_engine::quote_literal(tx, tk_to_utf8(default_schema)));
        const pqxx::result rows = engine().exec(tx, sql);
        // Columns 0 and 1 of pg_tables are schemaname and tablename; the rows arrive sorted by
        // schema, then table.
        for (const pqxx::row& row : rows)
            add_full_name2(tk_utf8_to_unicode(row[0].c_str()), tk_utf8_to_unicode(row[1].c_str()));
    } catch (const pqxx::pqxx_exception& e) {
        pgs_raise(e.base().what());
    }
}

pgs_database::~pgs_database()
{
    TK_TRACE(2, "pgs_database::dtor");
}

void pgs_database::add_full_name2(const std::wstring& schema_name, const std::wstring& table_name)
{
    TK_TRACE(1, "pgs_database::add_full_name2(%s,%s)", schema_name, table_name);
    // An empty schema stores the bare name; case is lowered as in add_full_name1, but no public
    // prefix is added.
    std::wstring full = schema_name.empty() ? table_name : schema_name + L"." + table_name;
    if (!keep_case()) {
        TK_TRACE(1, "Case-sensitive is OFF, make table name lowercase");
        full = pgs_engine::lower_ascii(full);
    }
    TK_TRACE(1, "full_name=%s", full);
    TK_TRACE(1, "sname=%s, tname=%s", schema_name, table_name);
    table_names.push_back(std::move(full));
}

std::pair<std::wstring, std::wstring> pgs_database::split_name(const std::wstring& table_name) const
{
    return split_name(table_name, default_schema);
}

std::pair<std::wstring, std::wstring> pgs_database::split_name(const std::wstring& table_name,
                                                               const std::wstring& default_schema)
{
    TK_TRACE(1, "pgs_database::split_name(%s)", table_name);
    std::pair<std::wstring, std::wstring> parts;
    std::wstring bare = table_name;
    bool split = false;
    // A name wrapped in quotes splits only at the three characters "." between two quoted parts:
    // "\"sales\".\"orders\"" gives (sales, orders), while "\"a.b\"" keeps a.b whole as a table of
    // the default schema.
    if (table_name.size() >= 2 && table_name.front() == L'"' && table_name.back() == L'"') {
        bare = table_name.substr(1, table_name.size() - 2);
        const std::size_t sep = bare.find(L"\".\"");
        if (sep != std::wstring::npos) {
            parts = {bare.substr(0, sep), bare.substr(sep + 3)};
            split = true;
        }
    } else {
        // An unquoted name splits at the first dot: "x.y.z" gives schema x and table y.z.
        const std::size_t dot = table_name.find(L'.');
        if (dot != std::wstring::npos) {
            TK_TRACE(1, "Getting schema for composed name");
            parts = {table_name.substr(0, dot), table_name.substr(dot + 1)};
            split = true;
        }
    }
    if (!split) {
        TK_TRACE(1, "Prepare default schema for simple name (table only)");
        // An empty default schema falls back to public.
        parts = {default_schema.empty() ? std::wstring(L"public") : default_schema, bare};
    }
    TK_TRACE(1, "schema=%s", parts.first);
    return parts;
}

void pgs_database::create_schema(const std::wstring& schema_name)
{
    TK_TRACE(2, "pgs_database::create_schema(%s)", schema_name);
    // Compared without regard to case, so "PUBLIC" is skipped too and never sent.
    if (tk_compare_no_case(schema_name, std::wstring_view(L"public")) == 0) {
        TK_TRACE(2, "Skip 'public' schema");
        return;
    }
    try {
        // IF NOT EXISTS lets a schema that is already there pass without error; query commits the
        // statement on its own.
        query(L"CREATE SCHEMA IF NOT EXISTS " + pgs_engine::make_ident(schema_name));
    } catch (const pqxx::pqxx_exception& e) {
        TK_TRACE(2, "ERROR: %s", e.base().what());
        pgs_raise(e.base().what(), "Cannot create schema:");
    }
}

bool pgs_database::delete_tab(const std::wstring& table_name)
{
    TK_TRACE(2, "pgs_database::delete_tab(%s)", table_name);
    if (!keep_case())
        TK_TRACE(1, "'case sensitive' is OFF, make table name lowercase");
    const std::wstring name = pgs_engine::case_form(table_name);
    // The queue is keyed by the name exactly as create_table was given it, not by its case form.
    pending_indexes.erase(table_name);
    try {
        pqxx::transaction<pqxx::read_committed> tx(engine().connection(), "drop_table");
        // CASCADE also removes the objects that depend on the table, such as other tables' foreign
        // keys that reference it.
        engine().exec(tx, tk_to_utf8(L"DROP TABLE IF EXISTS " + get_safe_name(name) + L" CASCADE"));
        tx.commit();
    } catch (const pqxx::pqxx_exception& e) {
        // A lost connection raises with the server's text; any other failure raises a fixed
        // message that names only the table.
        pgs_raise_if_lost(e.base().what(), "Cannot drop table: " + tk_to_utf8(name) + ": ");
        throw pgs_exception("Cannot drop table: " + tk_to_utf8(name));
    }
    // Removes the table from the list under its schema-qualified form, with public added to a bare
    // name.
    return udb_database::delete_tab(get_full_name(name));
}

void pgs_database::query(const std::wstring& sql)
{
    TK_TRACE(2, "pgs_database::query(%s)", sql);
    // Committed at once; a failure leaves the pqxx exception to the caller, and the statement
    // takes no effect.
    pqxx::transaction<pqxx::read_committed> tx(engine().connection(), "run_query");
    engine().exec(tx, tk_to_utf8(sql));
    tx.commit();
    TK_TRACE(2, "pgs_database::query - at the END");
}

bool pgs_database::test_query(const std::wstring& query_text)
{
    TK_TRACE(2, "pgs_database::test_query(%s)", query_text);
    try {
        pqxx::transaction<pqxx::read_committed> tx(engine().connection(), "test_query");
        engine().exec(tx, tk_to_utf8(query_text));
        return true;  // the transaction is rolled back
    } catch (const std::exception& e) {
        // A query that the server refuses is no valid query; a connection
        // that is gone is no answer at all.
        pgs_raise_if_lost(e.what());
        return false;
    }
}

void pgs_database::get_schema_info(std::vector<std::wstring>& names)
{
    TK_TRACE(2, "pgs_database::get_schema_info #1");
    try {
        pqxx::transaction<pqxx::read_committed> tx(engine().connection(), "get_schemas");
        const pqxx::result rows = engine().exec(
            tx, "SELECT DISTINCT schemaname FROM pg_tables WHERE schemaname NOT IN ('information_schema')");
        for (const pqxx::row& row : rows) {
            TK_TRACE(2, "got schema: %s", row[0].c_str());
            // Appended to what names already holds.
            names.push_back(tk_utf8_to_unicode(row[0].c_str()));
        }
    } catch (const pqxx::pqxx_exception& e) {
        pgs_raise(e.base().what());
    }
}

std::wstring pgs_database::foreign_key_sql(const t_relationship& r, const udb_names_map& names)
{
    // Table and column names are looked up in names_map, which create_table fills with each
    // table's field name map. With case not kept and names unchanged by the map, key "fk1" from
    // orders(cust_id) to customers(id) gives ALTER TABLE "orders" ADD CONSTRAINT "fk1" FOREIGN KEY
    // ("cust_id") REFERENCES "customers"("id").
    const std::wstring table = names.get_tn_mapped_name(r.fk_table, true);
    const std::wstring referenced = names.get_tn_mapped_name(r.pk_table, true);
    auto columns = [&names](const std::wstring& t, const std::vector<std::wstring>& list) {
        std::wstring out;
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (i)
                out += L", ";
            out += pgs_engine::make_ident(names.get_fn_mapped_name(t, list[i], true));
        }
        return out;
    };
    std::wstring sql = L"ALTER TABLE " + pgs_engine::make_name(table) + L" ADD CONSTRAINT " +
                       pgs_engine::make_ident(r.fk_name) + L" FOREIGN KEY (" + columns(table, r.fk_fields) +
                       L") REFERENCES " + pgs_engine::make_name(referenced) + L"(" +
                       columns(referenced, r.pk_fields) + L")";
    // The rule text is appended after a space as it is given.
    if (!r.rule.empty())
        sql += L" " + r.rule;
    return sql;
}

void pgs_database::create_relationships(const std::vector<t_relationship>& list)
{
    TK_TRACE(2, "pgs_database::create_relationships");
    for (const t_relationship& r : list) {
        TK_TRACE(1, "Processing '%s'", r.fk_name);
        try {
            // Each key commits on its own: a failure raises and stops the loop, and the keys made
            // before it stay.
            query(foreign_key_sql(r, names_map));
        } catch (const pqxx::pqxx_exception& e) {
            pgs_raise(e.base().what(), "Cannot create foreign key:");
        }
    }
}

std::unique_ptr<udb_recordset> pgs_database::create_table(const std::wstring& table_name, const udb_schema& schema,
                                                          const udb_indexes& indexes)
{
    TK_TRACE(2, "pgs_database::create_table(%s)", table_name);
    TK_TRACE(1, "Seed=%d, increment=%d", schema.seed, schema.increment);
    // An existing table is opened only when the database was opened with keep_tables; otherwise
    // the call raises.
    if (is_table_exist(table_name)) {
        if (open_flags & udb_open_flags::keep_tables) {
            TK_TRACE(2, "Table '%s' exists, just open it", table_name);
            return get_table(table_name, udb_open_flags::keep_tables);
        }
        throw pgs_exception(tk_format("Table '%s' already exists", table_name));
    }
    TK_TRACE(1, "Table '%s' is not exist, create it", table_name);
    pgs_schema_initializer builder(table_name, schema, indexes);
    builder.build_schema();
    add_full_name1(table_name);
    // Drops statements left queued under the same name, so the queue built below is the only one.
    pending_indexes.erase(table_name);
    // A NOT NULL that the source never checked its rows against costs the
    // constraint, not the rows, when they break it.
    std::vector<pgs_index_statement> list;
    const udb_schema& made = builder.get_columns();
    // Columns are paired by position, up to the shorter list.
    for (std::size_t i = 0; i < schema.size() && i < made.size(); ++i)
        if (schema[i]->b_not_null_after_rows && !made[i]->b_not_null)
            list.push_back({schema[i]->name, false,
                            tk_to_utf8(L"ALTER TABLE " + pgs_engine::make_name(table_name) + L" ALTER COLUMN " +
                                       pgs_engine::make_ident(made[i]->name) + L" SET NOT NULL"),
                            true});
    if (!indexes.empty()) {
        // Built once the rows are in, as pg_restore does: a key that the
        // rows break then costs the key, not every row, and the rows load
        // without index upkeep.
        pgs_indexes_initializer index_builder(table_name, builder.get_columns(), indexes, builder.get_names_map());
        // Key statements go after the NOT NULL statements, so build_next_index sends the NOT NULLs
        // first.
        const std::vector<pgs_index_statement> keys = index_builder.pending();
        list.insert(list.end(), keys.begin(), keys.end());
    } else {
        TK_TRACE(2, "indexes.size()=0");
    }
    if (!list.empty())
        pending_indexes[table_name].assign(list.begin(), list.end());
    // Kept for foreign_key_sql, which maps column names through it.
    names_map.add_fn_map(table_name, builder.get_names_map());
    return get_table(table_name, udb_open_flags::created);
}

bool pgs_database::build_next_index(const std::wstring& table_name)
{
    TK_TRACE(2, "pgs_database::build_next_index(%s)", table_name);
    const auto it = pending_indexes.find(table_name);
    if (it == pending_indexes.end())
        return false;
    // Taken out before it is sent, with the entry erased once empty: a statement that fails is not
    // sent again by the next call, and false means the queue is done.
    const pgs_index_statement next = std::move(it->second.front());
    it->second.pop_front();
    if (it->second.empty())
        pending_indexes.erase(it);
    pgs_indexes_initializer::send(next);
    return true;
}

std::unique_ptr<udb_recordset> pgs_database::get_query(const std::wstring& name_, const std::wstring& query_text,
                                                       std::int32_t flags)
{
    TK_TRACE(2, "pgs_database::get_query([%s]=%s)", name_, query_text);
    // The recordset shares the database's relationships.
    return std::make_unique<pgs_recordset>(*this, name_, query_text, relationships, flags);
}

std::unique_ptr<udb_recordset> pgs_database::get_table(const std::wstring& table_name, std::int32_t flags)
{
    TK_TRACE(2, "pgs_database::get_table(%s)", table_name);
    // Fails the check with code 502 when the name is not listed in its case form.
    TK_CHECK(is_table_exist(table_name), "pgs_db", 502);
    return std::make_unique<pgs_recordset>(*this, table_name, relationships, flags);
}
