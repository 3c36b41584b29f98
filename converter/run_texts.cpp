#include "run_texts.h"

#include "velconv_convertor.h"

#include "pgs_validator.h"

#include "tk_format.h"
#include "tk_unicode.h"

namespace {

std::string quoted(const std::string& text)
{
    return "'" + text + "'";
}

}  // namespace

std::string dest_name_refusal(const velconv_convertor& converter)
{
    const std::string used = tk_wide_to_utf8(converter.dest_db_name());
    if (used.size() <= pgs_validator::max_name_bytes)
        return {};
    return tk_format("Destination database name %s is too long: PostgreSQL takes at most %d bytes, it has %d.",
                     quoted(tk_wide_to_utf8(converter.dest)), static_cast<int>(pgs_validator::max_name_bytes),
                     static_cast<int>(used.size()));
}

std::string dest_name_note(const velconv_convertor& converter)
{
    const std::string given = tk_wide_to_utf8(converter.dest);
    const std::string used = tk_wide_to_utf8(converter.dest_db_name());
    return used == given ? std::string() : "Destination database: " + used;
}

std::string interrupt_text(const velconv_interrupt_report& report, const std::string& lead)
{
    std::string text;
    const std::string table = tk_wide_to_utf8(report.table);
    if (!table.empty() && !report.table_rows_kept)
        text = lead + ": table " + table +
               " was not converted (its rows are rolled back); the tables converted before it stay.\n";
    else if (!table.empty())
        text = lead + ": table " + table +
               " was converted, without all of its keys and indexes; the tables converted before it stay.\n";
    else if (report.before_tables)
        text = lead + " before any table was converted.\n";
    else
        text = lead + "; the tables converted before it stay.\n";
    if (!report.replaced_db.empty()) {
        const std::string db = tk_wide_to_utf8(report.replaced_db);
        if (!report.replaced_db_made)
            text += "The database '" + db + "' was dropped and is not made again.\n";
        else if (report.before_tables)
            text += "The database '" + db + "' was replaced: it holds none of the dump's tables.\n";
        else
            text += "The database '" + db + "' was replaced: it holds only the tables converted before the "
                    "interrupt.\n";
    }
    return text;
}

std::string all_tables_exist_text()
{
    return "Nothing was converted: every selected table exists in the destination database, and the mode "
           "skips existing tables.";
}
