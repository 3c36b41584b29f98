/*
 * Turns a source table's primary key and indexes into PostgreSQL statements on the destination's
 * column names, and sends them one at a time. The constructor orders the source indexes key first,
 * then unique, then plain. It maps each index column to a destination column through the names map
 * and drops indexes that cannot be built or that add nothing. It keeps the rest, with their source
 * names, in two parallel lists. statements builds the SQL from that list, pending pairs it with
 * the source names as UTF-8, and send runs one statement on the engine's connection.
 */
#include "pgs_indexes_initializer.h"

#include "pgs_engine.h"
#include "pgs_exception.h"
#include "pgs_values.h"
#include "tk_format.h"
#include "tk_logger.h"
#include "tk_string.h"

#include <pqxx/pqxx>

namespace {

// True only for a text (VT_BSTR) or binary column whose size is 0 or above pgs_max_varchar; a long
// column of another type, or a short text column, can be indexed.
bool cannot_be_indexed(const t_ftd& column)
{
    const bool long_column = column.size == 0 || column.size > pgs_max_varchar;
    return long_column && (column.vartype == VT_BSTR || pgs_is_binary_vartype(column.vartype));
}

// With keep_case off, {L"Id", L"Name"} gives "id", "name"; an empty list gives an empty string.
std::wstring column_list(const std::vector<std::wstring>& names)
{
    std::wstring out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        TK_TRACE(1, "Process idx.field %s", names[i]);
        if (i)
            out += L", ";
        out += pgs_engine::make_ident(names[i]);
    }
    return out;
}

}  // namespace

pgs_indexes_initializer::pgs_indexes_initializer(const std::wstring& table_name_, const udb_schema& columns_,
                                                 const udb_indexes& source_indexes, const t_names_map& names_map_)
    : table_name(table_name_), columns(columns_), names_map(names_map_)
{
    TK_TRACE(2, "pgs_indexes_initializer::ctor(%s)", table_name_);
    pgs_in_validator& validator = *pgs_in_validator::get_instance();
    validator.add_index_names(source_indexes);

    // The key first, then the unique indexes, then the plain ones, so that a
    // plain index listed earlier never makes a key look covered.
    std::vector<const udb_index*> order;
    // Three passes over the source list keep each group in its source order.
    for (int group = 0; group < 3; ++group)
        for (const udb_index& index : source_indexes) {
            const int g = index.b_primary ? 0 : index.b_unique ? 1 : 2;
            if (g == group)
                order.push_back(&index);
        }

    for (const udb_index* src : order) {
        const bool acceptable = validator.is_acceptable(src->name);
        // An unacceptable name is replaced by the validator's safe name, which is then registered
        // as existing further down.
        const std::wstring name = acceptable ? src->name : validator.get_safe_name(src->name);
        std::vector<std::wstring> names;
        bool usable = true;
        for (const std::wstring& source_column : src->columns) {
            TK_TRACE(1, "pgs_indexes_initializer::can_be_part_of_index");
            const t_ftd* column = find_column(source_column);
            // An index on a column the table lacks, or on one that cannot be indexed, is dropped
            // whole rather than built on its other columns.
            if (!column) {
                TK_TRACE(2, "Index '%s': the table has no column '%s', skip the index", src->name, source_column);
                usable = false;
                break;
            }
            TK_TRACE(1, "GOT FIELD: vt=%d, size=%d", column->vartype, column->size);
            if (cannot_be_indexed(*column)) {
                TK_TRACE(2, "Field '%s' cannot be part of index", column->name);
                usable = false;
                break;
            }
            names.push_back(column->name);
        }
        // names.empty() also covers a source index with no columns.
        if (!usable || names.empty())
            continue;
        if (!src->b_primary && src->b_unique && is_key_index(names)) {
            // Oracle builds its key on a unique index of the same columns and
            // exports both; here the key's own index stands for it.
            TK_TRACE(2, "Index '%s' is the primary key's own index, skip it", src->name);
            continue;
        }
        // A plain index whose columns lead an index already accepted is left out: a plain (a)
        // after a key (a, b) is covered, a plain (b) is not.
        if (!src->b_primary && !src->b_unique) {
            TK_TRACE(1, "udb_indexes::has_index_on_fields");
            bool covered = false;
            for (const udb_index& taken : accepted)
                if (names.size() <= taken.columns.size() && taken.starts_with_fields(names))
                    covered = true;
            if (covered)
                continue;
        }
        // accepted and source_names grow together, so pending pairs them by position.
        accepted.push_back(udb_index(name, src->b_unique, src->b_primary, names));
        source_names.push_back(src->name);
        if (!acceptable) {
            TK_TRACE(2, "Store generated index name '%s'", name);
            validator.add_existing_name(name);
        }
        validator.add_restricted_name(name);
    }
}

bool pgs_indexes_initializer::is_key_index(const std::vector<std::wstring>& names) const
{
    // Only the first key can be built; the server refuses any further one.
    for (const udb_index& taken : accepted)
        if (taken.b_primary)
            return taken.columns.size() == names.size() && taken.starts_with_fields(names);
    // No key accepted yet, so nothing counts as the key's own index.
    return false;
}

const t_ftd* pgs_indexes_initializer::find_column(const std::wstring& source_column) const
{
    // A source column of exactly that name decides; letter case is ignored
    // only when there is none.
    const std::wstring exact = names_map.get_mapped_name(source_column, true);
    const std::wstring& wanted = exact != source_column ? exact : source_column;
    for (const t_ftd* c : columns)
        if (c->name == wanted)
            return c;
    // No column has the exact mapping's name, so the mapping that ignores letter case is looked
    // up; a negative index means none.
    const std::wstring loose = names_map.get_mapped_name(source_column, false);
    const int i = columns.get_field_idx(loose);
    return i < 0 ? nullptr : columns[static_cast<std::size_t>(i)];
}

std::vector<std::wstring> pgs_indexes_initializer::statements() const
{
    std::vector<std::wstring> out;
    for (const udb_index& index : accepted) {
        // The key becomes ALTER TABLE ADD PRIMARY KEY, every other index an unnamed CREATE INDEX,
        // so the server chooses the index names.
        if (index.b_primary)
            out.push_back(L"ALTER TABLE " + pgs_engine::make_name(table_name) + L" ADD PRIMARY KEY (" +
                          column_list(index.columns) + L")");
        else
            out.push_back(std::wstring(L"CREATE ") + (index.b_unique ? L"UNIQUE " : L"") + L"INDEX ON " +
                          pgs_engine::make_name(table_name) + L" (" + column_list(index.columns) + L")");
    }
    return out;
}

std::vector<pgs_index_statement> pgs_indexes_initializer::pending() const
{
    TK_TRACE(2, "pgs_indexes_initializer::pending(n_indexes=%d)", accepted.size());
    const std::vector<std::wstring> list = statements();
    std::vector<pgs_index_statement> out;
    out.reserve(list.size());
    // list follows accepted one to one, so entry i takes its source name and key flag from
    // position i; not_null stays false here.
    for (std::size_t i = 0; i < list.size(); ++i)
        out.push_back({source_names[i], accepted[i].b_primary, tk_to_utf8(list[i])});
    return out;
}

void pgs_indexes_initializer::send(const pgs_index_statement& statement)
{
    pgs_engine& engine = *pgs_engine::get_instance();
    TK_TRACE(3, "Create index '%s': %s\n", statement.name, statement.sql);
    try {
        // Each statement commits in its own transaction, so one refused index leaves those already
        // built in place.
        pqxx::transaction<pqxx::read_committed> tx(engine.connection(), "build_indicies");
        engine.exec(tx, statement.sql);
        tx.commit();
    } catch (const pqxx::pqxx_exception& e) {
        const std::string text = pgs_error_text(e.base());
        TK_TRACE(3, "Cannot create index: %s. %s", statement.sql, text);
        // The label says what failed and adds the source name when there is one; pgs_raise always
        // throws, so send never returns after a failure.
        std::string what = statement.not_null ? "NOT NULL constraint on column"
                           : statement.primary ? "primary key"
                                               : "index";
        if (!statement.name.empty())
            what += " " + tk_to_utf8(statement.name);
        pgs_raise(text, what + " not created: ");
    }
}
