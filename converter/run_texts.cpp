/*
 * Builds the sentences both programs show the user about a run, from the converter and from its
 * interrupt, abort and end-state reports. Each text is chosen by the report's flags, in a fixed
 * order of precedence. The interrupt and abort texts end with end_state_text, so a report of where
 * the run stopped is always followed by what the destination now holds.
 */
#include "run_texts.h"

#include "velconv_convertor.h"

#include "pgs_engine.h"
#include "pgs_validator.h"

#include "tk_format.h"
#include "tk_unicode.h"

namespace {

// No escaping: a quote inside text stays as it is.
std::string quoted(const std::string& text)
{
    return "'" + text + "'";
}

}  // namespace

std::string dest_name_refusal(const velconv_convertor& converter)
{
    // The length is counted in UTF-8 bytes of the name after the case setting, while the message
    // quotes the name as the user typed it. A 64-byte name is refused; a 63-byte one gives an
    // empty result.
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
    // Empty unless the case setting changed the name, e.g. given "Sales", used "sales".
    return used == given ? std::string() : "Destination database: " + used;
}

std::string interrupt_text(const velconv_interrupt_report& report, const std::string& lead)
{
    std::string text;
    const std::string table = tk_wide_to_utf8(report.table);
    // A destination that is unchanged, or whose state is unknown, gets no claim that earlier
    // tables stay; end_state_text then says what it holds. Otherwise a table whose rows are not
    // kept is reported as rolled back, and a kept one as missing keys and indexes.
    if (report.dest.unchanged || report.dest.unknown) {
        // Nothing the run made stays: only where it stopped is news.
        if (!table.empty())
            text = lead + " in table " + table + ".\n";
        else if (report.before_tables)
            text = lead + " before any table was converted.\n";
        else
            text = lead + ".\n";
    } else if (!table.empty() && !report.table_rows_kept)
        text = lead + ": table " + table +
               " was not converted (its rows are rolled back); the tables converted before it stay.\n";
    else if (!table.empty())
        text = lead + ": table " + table +
               " was converted, without all of its keys and indexes; the tables converted before it stay.\n";
    else if (report.before_tables)
        text = lead + " before any table was converted.\n";
    else
        text = lead + "; the tables converted before it stay.\n";
    // end_state_text may be empty, leaving only the lead line.
    return text + end_state_text(report.dest);
}

std::string abort_text(const velconv_abort_report& report)
{
    std::string text = "The conversion was aborted";
    if (!report.table.empty())
        text += " in table " + tk_wide_to_utf8(report.table);
    // With nothing left untried, the sentence only ends, naming the table as the run's last when
    // there is one.
    if (report.untried.empty()) {
        text += report.table.empty() ? ".\n" : ", the last table of the run.\n";
    } else {
        // The whole list would bury the errors above it.
        constexpr std::size_t named = 20;
        std::string names;
        // At most 20 names are listed: with 23 untried tables, 20 are named, then " and 3 more".
        for (std::size_t i = 0; i < report.untried.size() && i < named; ++i)
            names += (i ? ", " : "") + tk_wide_to_utf8(report.untried[i]);
        if (report.untried.size() > named)
            names += tk_format(" and %u more", static_cast<unsigned>(report.untried.size() - named));
        // Singular or plural is chosen by the full count, not the shown one.
        text += report.untried.size() == 1 ? ". This table was never tried: " : ". These tables were never tried: ";
        text += names + ".\n";
    }
    return text + end_state_text(report.dest);
}

std::string end_state_text(const velconv_end_state& state)
{
    // An empty name means the run never came to the database, so nothing is added.
    if (state.db.empty())
        return std::string();
    const std::string db = tk_wide_to_utf8(state.db);
    // An unknown outcome is tested first, so it wins over unchanged; the pending name tells the
    // user which case they are in.
    if (state.unknown) {
        const std::string pending = tk_wide_to_utf8(state.pending);
        return "Whether the database '" + db +
               "' holds the converted tables is not known: the connection to the server was lost as they took its "
               "place. If a database '" +
               pending + "' is still there, '" + db + "' is unchanged and the next run in mode 0 drops '" + pending +
               "'; otherwise '" + db + "' holds the converted tables.\n";
    }
    if (state.unchanged) {
        // After the run's claim was lost with its connection, another run
        // may have come: what this run did is sure, what the database holds
        // only when the server was asked under the claim again.
        std::string text = "The database '" + db + "' is unchanged.\n";
        // The first matching flag wins: another run under way, then replaced meanwhile, then not
        // checked; with none set, the plain "unchanged" line stays.
        if (state.other_run_under_way)
            text = "This run changed nothing in the database '" + db + "': another conversion into '" + db +
                   "' is under way.\n";
        else if (state.replaced_meanwhile)
            text = "This run changed nothing in the database '" + db + "', which another run has replaced meanwhile.\n";
        else if (state.not_checked)
            text = "This run changed nothing in the database '" + db + "'.\n";
        // Added to whichever unchanged line was chosen.
        if (!state.left_behind.empty())
            text += "The unfinished database '" + tk_wide_to_utf8(state.left_behind) +
                    "' could not be dropped; the next run in mode 0 drops it.\n";
        return text;
    }
    // The old database is gone and the failure said where the new one is.
    if (!state.left_behind.empty())
        return std::string();
    // Reached only after the old database is gone and nothing was left behind.
    if (state.changed_tables.empty())
        return "The run changed no table of the database '" + db + "'.\n";
    std::string names;
    // Names are joined with ", " in the report's order.
    for (const std::wstring& t : state.changed_tables)
        names += (names.empty() ? "" : ", ") + tk_wide_to_utf8(t);
    return "The run changed these tables of the database '" + db + "': " + names + ".\n";
}

std::string dropping_new_db_text(const std::wstring& name)
{
    return "Dropping the unfinished database " + quoted(tk_wide_to_utf8(name)) + " ...";
}

std::string connection_wait_text(const std::string& role)
{
    return "The role " + quoted(role) + " has as many connections as its limit allows: waiting up to " +
           std::to_string(pgs_engine::closing_session_wait.count()) + " s for one of them to close ...";
}

std::string all_tables_exist_text()
{
    return "Nothing was converted: every selected table exists in the destination database, and the mode "
           "skips existing tables.";
}
