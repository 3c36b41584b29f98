/*
 * The recordset base class, with a cursor that yields no item and is always at its end: a column
 * schema whose names are made unique as columns are added, and the conversion of a record's fields
 * to the types of the columns they match by tk_fold_case name. prepare_conversion caches a map
 * from folded column name to schema position, and for the current record layout the column of each
 * field. convert_record then uses those positions and stops at a field that has no column, or at a
 * decimal with more fraction digits than its column keeps.
 */
#include "udb_recordset.h"

#include "tk_exception.h"
#include "tk_format.h"
#include "tk_logger.h"
#include "tk_string.h"

#include <optional>
#include <utility>

udb_recordset::udb_recordset(const std::wstring& name) : name(name) {}

udb_recordset::~udb_recordset() = default;

void udb_recordset::update(udb_record&)
{
    TK_TRACE(1, "udb_recordset::update");
}

udb_record* udb_recordset::get_item()
{
    return nullptr;
}

bool udb_recordset::is_eof()
{
    return true;
}

void udb_recordset::next() {}

void udb_recordset::prev() {}

void udb_recordset::reset() {}

void udb_recordset::finish() {}

void udb_recordset::discard() noexcept {}

void udb_recordset::add_column(t_ftd& descriptor)
{
    TK_TRACE(1, "udb_recordset::add_column (%s)", descriptor.name);
    // Each retry appends one piece to the growing name until it is free: "ID" taken gives "ID_",
    // then "ID_1", then "ID_1_".
    static const wchar_t* const pieces[] = {L"_", L"1", L"_", L"2", L"_", L"3"};
    std::wstring candidate = descriptor.name;
    for (std::size_t retry = 0; schema.find_field(candidate); ++retry)
        candidate += pieces[retry % std::size(pieces)];
    descriptor.name = std::move(candidate);
    // The schema holds only a pointer, so the descriptor must outlive this recordset;
    // add_owned_column keeps it alive for that.
    schema.push_back(&descriptor);
}

t_ftd& udb_recordset::add_owned_column(std::unique_ptr<t_ftd> descriptor)
{
    // Taken before the move, since moving the pointer leaves the descriptor where it is.
    t_ftd& kept = *descriptor;
    owned_columns.push_back(std::move(descriptor));
    add_column(kept);
    return kept;
}

void udb_recordset::prepare_conversion(const udb_record& record)
{
    // A schema changed since the last build needs a new name map, and every cached layout is
    // dropped with it.
    if (!cache.columns_valid || cache.schema_generation != schema.generation()) {
        cache.columns.clear();
        for (std::size_t i = 0; i < schema.size(); ++i)
            cache.columns.emplace(tk_fold_case(schema[i]->name), i);  // the first of a name wins
        cache.schema_generation = schema.generation();
        cache.columns_valid = true;
        cache.layout.clear();
        cache.positions.clear();
    } else if (cache.layout.size() == record.size()) {
        bool same = true;
        for (std::size_t i = 0; same && i < record.size(); ++i)
            same = cache.layout[i] == record[i].name;
        if (same)
            return;
    }
    cache.layout.clear();
    cache.positions.clear();
    cache.layout.reserve(record.size());
    cache.positions.reserve(record.size());
    for (const auto& field : record) {
        const auto found = cache.columns.find(tk_fold_case(field.name));
        cache.layout.push_back(field.name);
        // -1 marks a field that no column matches.
        cache.positions.push_back(found == cache.columns.end() ? -1 : static_cast<std::ptrdiff_t>(found->second));
    }
}

namespace {

// The digits after the point that a column of the type keeps (a negative
// scale rounds to tens, hundreds...), or none when it keeps any number.
std::optional<int> kept_fraction_digits(const t_ftd& column)
{
    switch (column.vartype) {
    case VT_I1:
    case VT_I2:
    case VT_I4:
    case VT_I8:
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_UI8:
    case VT_INT:
    case VT_UINT:
        return 0;
    case VT_DECIMAL:
        // A precision of 0 means the column keeps any number.
        if (t_ftd::decimal_precision(column.reserved) == 0)
            return std::nullopt;
        return t_ftd::decimal_scale(column.reserved);
    default:
        return std::nullopt;
    }
}

// A number is never rounded to its column's scale in passing: the type of
// a column whose declaration was damaged (a scale digit, a negative scale)
// may keep fewer digits than its values hold, and the server would round
// them without a word. The values of a sound column never hold more.
void check_fraction(const udb_field& field, const t_ftd& column)
{
    if (field.get_vt() != VT_DECIMAL)
        return;
    const std::optional<int> kept = kept_fraction_digits(column);
    const ole_decimal& d = field.get_decimal();
    // A zero fits any scale. With kept 2, a value with exponent -3 (such as 1.234) fails, because
    // -3 < -2.
    if (!kept || d.is_zero() || d.get_exponent() >= -*kept)
        return;
    throw tk_exception(tk_format("The value %s of column %s holds digits that its type does not keep (scale %d); "
                                 "it is not rounded.",
                                 d.to_string(), column.name, *kept),
                       0);
}

}  // namespace

void udb_recordset::convert_record(udb_record& record)
{
    TK_TRACE(1, "udb_recordset::convert_record");
    if (record.empty())
        return;
    prepare_conversion(record);
    for (std::size_t i = 0; i < record.size(); ++i) {
        const std::ptrdiff_t position = cache.positions[i];
        // Fields before this one have already changed type when this is thrown.
        if (position < 0)
            throw tk_exception(std::string("The structure of data source does not conform to the destination table."),
                               1);
        udb_field& field = record[i];
        const t_ftd& column = *schema[static_cast<std::size_t>(position)];
        TK_TRACE(1, "from=%s, to=%s", field.name, column.name);
        // Checked before change_type, which could round the value.
        check_fraction(field, column);
        field.change_type(column.vartype);
    }
}

void udb_recordset::add_index(const udb_index& index)
{
    TK_TRACE(2, "udb_recordset::add_index(%s)", index.name);
    // A name the index list refuses is only traced and skipped, without raising.
    if (!indexes.is_acceptable_name(index.name)) {
        TK_TRACE(3, "Index '%s' cannot be processed", index.name);
        return;
    }
    if (n_u_index == -1 && (index.b_primary || index.b_unique)) {
        TK_TRACE(2, "Store primary/unique key");
        // This is the size before push_back, so it is the position of this index; only the first
        // primary or unique index is recorded.
        n_u_index = static_cast<std::int32_t>(indexes.size());
    }
    indexes.push_back(index);
}
