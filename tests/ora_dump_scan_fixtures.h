// Writer-made classic dumps for the scan tests and the hostile-input sweep,
// each with the table map the scan must find, computed from the offsets the
// writer returned.
#pragma once

#include "ora_dump_reader.h"
#include "ora_dump_stream.h"
#include "ora_dump_writer.h"
#include "table_pos.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace scan_fixtures {

// One generated dump and all a scan of it must yield. A default-built one has an empty map, no
// warnings and no reports, so a case that sets none of them expects the scan to find nothing and
// say nothing.
struct dump {
    std::vector<std::uint8_t> bytes;
    // Where the header ends: the scan starts here.
    std::int64_t body = 0;
    // The logical length; the file's size unless a compound dump says less.
    std::int64_t dump_length = 0;
    // Handed to the reader's merge_schema; with it set the cases expect keys that carry the owner,
    // as in "SUREVAC.CASE".
    bool merge = false;
    // The exporting user of the header: the owner before any CONNECT line.
    std::string export_user;
    // Compared as describe() text, so keys and every position field must match exactly. Keys are
    // wide table names, prefixed with the owner where two owners share a name or merge is on.
    ora_table_map expected;
    // Lines the reader logs as warnings; no case here sets any.
    std::vector<std::string> warnings;
    // What the scan has to tell: "error: " or "note: " and the text.
    std::vector<std::string> reports;
};

// make builds a new writer and dump on each call, so a test can run a case several times with no
// state shared between runs.
struct scan_case {
    const char* name;
    std::function<dump()> make;
};

// A CREATE TABLE line as the export writes it.
inline std::string create_table(const std::string& quoted_name, const std::string& tablespace = "")
{
    // For "\"B\"" with tablespace "USERS" this gives CREATE TABLE "B" (...)  PCTFREE 10 PCTUSED 40
    // TABLESPACE "USERS" LOGGING NOCOMPRESS; an empty tablespace leaves the clause out entirely.
    std::string s = "CREATE TABLE " + quoted_name + " (\"ID\" NUMBER, \"NAME\" VARCHAR2(20))  PCTFREE 10 PCTUSED 40";
    if (!tablespace.empty())
        s += " TABLESPACE \"" + tablespace + "\"";
    return s + " LOGGING NOCOMPRESS";
}

inline std::string insert_into(const std::string& quoted_name)
{
    // The line that comes before a table's row block; its start offset is what the scan records in
    // v_data_start_pos.
    return "INSERT INTO " + quoted_name + " (\"ID\", \"NAME\") VALUES (:1, :2)";
}

// Starts a dump with the header of a version-12 export; gives the body's
// start.
inline std::int64_t start(ora_dump_writer& w)
{
    w.header(ora_dump_writer::header_fields{});
    return w.offset() - 1;
}

// A row block whose values hold "(", a blank, and line feeds followed by NUL
// (as 2-byte lengths are), none of which may disturb the scan; each row is
// framed as the table's two columns and the row's end; then the line feed
// before the next statement.
inline void rows(ora_dump_writer& w, int count = 2)
{
    // Each row is 19 bytes: 03 00 and "a(b" for ID, 0A 00 and the ten bytes "CREATE xyz" for NAME,
    // then 00 00. With count 2 the block carries 38 row bytes. The 0A is a line feed and CREATE
    // follows a NUL, so the scan would see false lines if it searched rows instead of stepping
    // over them.
    std::vector<std::uint8_t> r;
    for (int i = 0; i < count; ++i) {
        const std::uint8_t row[] = {0x03, 0x00, 'a', '(', 'b', 0x0A, 0x00, 'C', 'R', 'E', 'A',
                                    'T',  'E',  ' ', 'x', 'y', 'z',  0x00, 0x00};
        r.insert(r.end(), std::begin(row), std::end(row));
    }
    // The same column descriptors section() passes with its own row bytes, so both paths frame
    // rows alike.
    w.block_gen10({{2, 22}, {1, 20, {0xB2, 0x00, 0x01, 0x00}}}, r);
    w.raw("\n");
}

// The two EXIT lines with which exp closes an export; a dump without them
// ends early.
inline void close_export(ora_dump_writer& w)
{
    w.line("EXIT");
    w.line("EXIT");
}

// Takes the byte count as the logical length; a case that models a shorter dump overwrites
// dump_length afterwards.
inline dump finish(ora_dump_writer& w, std::int64_t body)
{
    dump d;
    d.bytes = w.data();
    d.body = body;
    d.dump_length = static_cast<std::int64_t>(d.bytes.size());
    return d;
}

// A complete table section: TABLE line, CREATE TABLE, INSERT with rows, a
// unique index and an ALTER TABLE. Fills t with what the scan must record,
// except end_pos.
inline void section(ora_dump_writer& w, const std::string& name, const std::string& tablespace, table_pos& t,
                    bool with_table_line = true, const std::vector<std::uint8_t>* row_bytes = nullptr)
{
    // The name is wrapped in double quotes with no escaping, so blanks, parentheses and points
    // pass through unchanged.
    const std::string q = "\"" + name + "\"";
    // Passing false leaves the CREATE TABLE without its TABLE line, which is the damage one case
    // reports.
    if (with_table_line)
        w.line("TABLE " + q);
    // line() returns where the line starts, so start_pos points at the C of CREATE.
    t.start_pos = w.line(create_table(q, tablespace));
    t.v_data_start_pos.push_back(w.line(insert_into(q)));
    if (row_bytes) {
        w.block_gen10({{2, 22}, {1, 20, {0xB2, 0x00, 0x01, 0x00}}}, *row_bytes);
        w.raw("\n");
    } else {
        rows(w);
    }
    std::int64_t idx = w.line("CREATE UNIQUE INDEX \"" + name + "_PK\" ON " + q + " (\"ID\" )  PCTFREE 10");
    // The record starts right after the 19 characters of "CREATE UNIQUE INDEX", at the blank
    // before the index name. It ends past the line's line feed, where the writer now stands.
    t.index_records.push_back({idx + 19, w.offset(), true});
    std::int64_t alt = w.line("ALTER TABLE " + q + " ADD  CONSTRAINT \"" + name + "_PK\" PRIMARY KEY (\"ID\") ENABLE");
    // The record starts after "ALTER TABLE " (12 characters) and the quoted name: for "\"DEPT\""
    // that is 12 + 6 = 18 bytes into the line.
    t.alters.push_back({alt + 12 + static_cast<std::int64_t>(q.size()), w.offset()});
    // The statistics line adds nothing to the expected table. end_pos is left to the caller, since
    // it depends on what follows.
    w.line("ANALSTATS TR " + q);
}

// Each lambda writes a whole dump and takes its expectations from the offsets the writer returned,
// so they follow the bytes actually written rather than fixed numbers.
inline std::vector<scan_case> cases()
{
    std::vector<scan_case> list;

    list.push_back({"sections_end_at_the_next_table_line_and_the_last_at_endtable", [] {
        ora_dump_writer w;
        std::int64_t body = start(w);
        w.line("CONNECT SCOTT");
        table_pos a, b;
        section(w, "DEPT", "USERS", a);
        // A's section ends where B's TABLE line begins, not at B's CREATE TABLE.
        std::int64_t next = w.offset();
        section(w, "EMP", "", b);
        a.end_pos = next;
        // The last section ends at the start of the ENDTABLE line.
        b.end_pos = w.line("ENDTABLE");
        // The statistics section names the tables again: no damage there.
        w.line("TABLE \"EMP\"");
        w.line("ANALCOMPUTE TR \"EMP\" ANALYZE  TABLE \"EMP\"  ESTIMATE STATISTICS ");
        w.line("ENDTABLE");
        dump d = finish(w, body);
        d.expected[L"DEPT"] = a;
        d.expected[L"EMP"] = b;
        return d;
    }});

    list.push_back({"the_last_table_without_endtable_ends_at_the_length", [] {
        ora_dump_writer w;
        std::int64_t body = start(w);
        table_pos a;
        section(w, "DEPT", "", a);
        dump d = finish(w, body);
        a.end_pos = d.dump_length;
        d.expected[L"DEPT"] = a;
        return d;
    }});

    list.push_back({"lines_that_start_with_a_blank_tab_or_nul_are_passed_over", [] {
        ora_dump_writer w;
        std::int64_t body = start(w);
        table_pos a;
        section(w, "A", "", a);
        // These three CREATE TABLE lines start with a blank, a tab and a NUL; none may be
        // recorded.
        w.line(" CREATE TABLE \"B\" (\"X\" NUMBER)");
        w.line("\tCREATE TABLE \"C\" (\"X\" NUMBER)");
        w.line(std::string(1, '\0') + "CREATE TABLE \"D\" (\"X\" NUMBER)");
        w.line(" INSERT INTO \"A\" (\"X\") VALUES (:1)");
        // An empty line hides nothing: the line after it counts.
        w.line("");
        std::int64_t ins = w.line(insert_into("\"A\""));
        rows(w);
        // Only this INSERT, the one after the empty line, adds a data start, so A ends up with
        // two.
        a.v_data_start_pos.push_back(ins);
        dump d = finish(w, body);
        a.end_pos = d.dump_length;
        d.expected[L"A"] = a;
        return d;
    }});

    list.push_back({"keywords_are_case_sensitive_and_other_create_statements_add_nothing", [] {
        ora_dump_writer w;
        std::int64_t body = start(w);
        // None of these five lines may record a table: wrong case, other object kinds, or two
        // blanks and no name.
        w.line("create table \"L\" (\"X\" NUMBER)");
        w.line("CREATE VIEW \"V\" (\"X\") AS SELECT 1 FROM DUAL");
        w.line("CREATE SEQUENCE \"S\" MINVALUE 1");
        w.line("Create Table \"M\" (\"X\" NUMBER)");
        w.line("CREATE  TABLE");
        dump d = finish(w, body);
        // Expected map and reports stay empty.
        return d;
    }});

    list.push_back({"a_table_line_with_a_blank_before_its_line_feed_ends_no_section", [] {
        ora_dump_writer w;
        std::int64_t body = start(w);
        table_pos a, b;
        section(w, "A", "", a);
        // A trailing blank, or text after the name, keeps these from counting as TABLE lines, so A
        // runs on into B's section.
        w.line("TABLE \"X\" ");
        w.line("TABLE \"Y\" (not a table line)");
        std::int64_t next = w.offset();
        section(w, "B", "", b, false);
        // With no TABLE line for B, A ends at B's CREATE TABLE, the same position the error names.
        a.end_pos = next;
        dump d = finish(w, body);
        b.end_pos = d.dump_length;
        d.expected[L"A"] = a;
        d.expected[L"B"] = b;
        // B has lost its TABLE line.
        d.reports = {"error: Table B: the dump's structure is damaged at position " + std::to_string(next) +
                     ": its CREATE TABLE line follows no TABLE line"};
        return d;
    }});

    list.push_back({"a_unique_name_with_a_tablespace_is_listed_under_its_plain_name", [] {
        ora_dump_writer w;
        std::int64_t body = start(w);
        table_pos a;
        section(w, "EMP", "USERS", a);
        dump d = finish(w, body);
        a.end_pos = d.dump_length;
        d.expected[L"EMP"] = a;
        return d;
    }});

    list.push_back({"a_users_tables_are_keyed_by_name_whatever_their_tablespace", [] {
        ora_dump_writer w;
        std::int64_t body = start(w);
        table_pos a, b;
        section(w, "CASE", "USERS", a);
        std::int64_t next = w.offset();
        section(w, "COMPANY", "DATA", b);
        a.end_pos = next;
        b.end_pos = w.line("ENDTABLE");
        dump d = finish(w, body);
        // Without merge the exporting user stays out of the keys, so both tables keep their plain
        // names.
        d.export_user = "SUREVAC";
        d.expected[L"CASE"] = a;
        d.expected[L"COMPANY"] = b;
        return d;
    }});

    list.push_back({"a_users_tables_with_merge_are_named_by_the_exporting_user", [] {
        ora_dump_writer w;
        std::int64_t body = start(w);
        table_pos a;
        section(w, "CASE", "USERS", a);
        a.end_pos = w.line("ENDTABLE");
        dump d = finish(w, body);
        d.export_user = "SUREVAC";
        d.merge = true;
        // With merge and no CONNECT line, the key is the exporting user, a point and the name.
        d.expected[L"SUREVAC.CASE"] = a;
        return d;
    }});

    list.push_back({"two_owners_tables_of_one_name_are_named_by_their_owners", [] {
        ora_dump_writer w;
        std::int64_t body = start(w);
        table_pos hr, regions, oe;
        w.line("CONNECT HR");
        section(w, "COUNTRIES", "USERS", hr);
        // HR's COUNTRIES ends where the REGIONS section's TABLE line starts.
        hr.end_pos = w.offset();
        section(w, "REGIONS", "USERS", regions);
        w.line("CONNECT OE");
        // The CONNECT OE line lies inside REGIONS's section, so REGIONS ends only at the TABLE
        // line after it.
        regions.end_pos = w.offset();
        section(w, "COUNTRIES", "USERS", oe);
        oe.end_pos = w.line("ENDTABLE");
        // Lines of a later section belong to the table of the owner that
        // the CONNECT line before them names.
        w.line("CONNECT HR");
        std::int64_t alt = w.line("ALTER TABLE \"COUNTRIES\" ADD CONSTRAINT \"FK\" FOREIGN KEY (\"ID\") ENABLE");
        // 23 is the 12 bytes of "ALTER TABLE " plus the 11 of "\"COUNTRIES\"", so the alter starts
        // right after the name.
        hr.alters.push_back({alt + 23, w.offset()});
        dump d = finish(w, body);
        d.export_user = "SYSTEM";
        d.expected[L"HR.COUNTRIES"] = hr;
        // REGIONS has a single owner and keeps its plain name even though SYSTEM is the exporting
        // user.
        d.expected[L"REGIONS"] = regions;
        d.expected[L"OE.COUNTRIES"] = oe;
        return d;
    }});

    list.push_back({"an_owners_table_twice_with_the_same_rows_is_one_table", [] {
        ora_dump_writer w;
        std::int64_t body = start(w);
        table_pos first, copy;
        section(w, "EMP", "USERS", first);
        // The copy's identical section adds nothing to the expected map; only the note reports it.
        first.end_pos = w.offset();
        section(w, "EMP", "USERS", copy);
        w.line("ENDTABLE");
        // The later sections come twice as well: a constraint is kept once.
        const std::string fk = "ALTER TABLE \"EMP\" ADD CONSTRAINT \"FK\" FOREIGN KEY (\"ID\") REFERENCES \"DEPT\" "
                               "(\"ID\") ENABLE";
        std::int64_t alt = w.line(fk);
        // 17 = 12 for "ALTER TABLE " + 5 for "\"EMP\"". Only the first of the two identical lines
        // is expected.
        first.alters.push_back({alt + 17, w.offset()});
        w.line(fk);
        dump d = finish(w, body);
        d.export_user = "SCOTT";
        d.expected[L"EMP"] = first;
        d.reports = {"note: Table EMP appears twice in the dump with the same rows; converted once"};
        return d;
    }});

    list.push_back({"every_default_of_a_table_is_kept_and_a_repeated_one_once", [] {
        ora_dump_writer w;
        std::int64_t body = start(w);
        table_pos first, copy;
        // Each default is a statement of its own whose first line is the
        // same for every default of the table; the clause after it names
        // the column.
        auto modify_default = [&](const std::string& clause) {
            // Writes the statement's first line with no line feed, then a line feed, a two-byte
            // little-endian length and the whole statement, then a line feed. For "\"ID\" DEFAULT
            // 0" the statement is 26 + 14 + 1 = 41 bytes, so head is 0A 29 00.
            const std::string prefix = "ALTER TABLE \"EMP\"";
            const std::int64_t at = w.line_bare(prefix + " MODIFY DEFAULT");
            // The recorded end is one past the bare first line, right after the line feed that
            // begins head.
            const std::int64_t after_line = w.offset() + 1;
            const std::string whole = "ALTER TABLE \"EMP\" MODIFY (" + clause + ")";
            std::string head = "\n";
            head += static_cast<char>(whole.size() & 0xFF);
            head += static_cast<char>(whole.size() >> 8);
            w.raw(head + whole);
            w.line("");
            // The record starts after the 17-byte prefix, at the blank before MODIFY.
            return std::make_pair(at + static_cast<std::int64_t>(prefix.size()), after_line);
        };
        // The third clause carries a line feed of its own inside the framed statement.
        const std::string clauses[] = {"\"NAME\" DEFAULT systimestamp", "\"ID\" DEFAULT 0",
                                       "\"NAME\" DEFAULT 'BOOKED'\n", "\"ID\" DEFAULT 1"};
        section(w, "EMP", "USERS", first);
        // Only the first section's four defaults are expected, in the order they were written.
        for (const std::string& c : clauses)
            first.alters.push_back(modify_default(c));
        first.end_pos = w.offset();
        // The schema again, and its later sections: nothing more is kept.
        section(w, "EMP", "USERS", copy);
        // The defaults repeated after the copy's schema, and again after ENDTABLE, must add no
        // records.
        for (const std::string& c : clauses)
            modify_default(c);
        w.line("ENDTABLE");
        for (const std::string& c : clauses)
            modify_default(c);
        dump d = finish(w, body);
        d.export_user = "SCOTT";
        d.expected[L"EMP"] = first;
        d.reports = {"note: Table EMP appears twice in the dump with the same rows; converted once"};
        return d;
    }});

    list.push_back({"an_owners_table_twice_with_other_rows_keeps_the_first", [] {
        ora_dump_writer w;
        std::int64_t body = start(w);
        table_pos first, second;
        section(w, "EMP", "USERS", first);
        std::int64_t next = w.offset();
        section(w, "EMP", "DATA", second);
        // The second EMP, here with tablespace DATA, gets no key; the error below names its CREATE
        // TABLE offset.
        first.end_pos = next;
        // The lines of the copy's section belong to no table; lines of a
        // later section to the owner's table.
        w.line("TABLE \"OTHER\"");
        w.line(create_table("\"OTHER\""));
        std::int64_t insert = w.line(insert_into("\"EMP\""));
        rows(w);
        std::int64_t alt = w.line("ALTER TABLE \"EMP\" ADD CONSTRAINT \"X\" CHECK (1=1) ENABLE");
        // An alter written after the copy still goes to the first EMP.
        first.alters.push_back({alt + 17, w.offset()});
        dump d = finish(w, body);
        table_pos other;
        // OTHER starts at its CREATE TABLE line: the INSERT's offset minus that line's length and
        // its line feed.
        other.start_pos = insert - static_cast<std::int64_t>(create_table("\"OTHER\"").size() + 1);
        other.end_pos = d.dump_length;
        d.expected[L"EMP"] = first;
        d.expected[L"OTHER"] = other;
        d.reports = {"error: Table OTHER: the dump's structure is damaged at position " + std::to_string(insert) +
                         ": its INSERT INTO line names EMP",
                     "error: Table EMP appears again at position " + std::to_string(second.start_pos) +
                         " with other rows; not converted"};
        return d;
    }});

    list.push_back({"temporary_and_external_tables_have_no_rows_to_lack", [] {
        ora_dump_writer w;
        std::int64_t body = start(w);
        table_pos a, ext, b;
        section(w, "A", "USERS", a);
        // A ends at the temporary table's TABLE line; the temporary table itself gets no entry.
        a.end_pos = w.line("TABLE \"GTT\"");
        w.line("CREATE GLOBAL TEMPORARY TABLE \"GTT\" (\"ID\" NUMBER) ON COMMIT DELETE ROWS ");
        w.line("TABLE \"EXT\"");
        ext.start_pos = w.line("CREATE TABLE \"EXT\" (\"ID\" NUMBER) ORGANIZATION EXTERNAL  (TYPE ORACLE_LOADER "
                               "DEFAULT DIRECTORY \"D\" LOCATION ('x.csv'))");
        // EXT is expected with a start and an end but no INSERT, and no report for the missing
        // rows.
        ext.end_pos = w.offset();
        section(w, "B", "USERS", b);
        b.end_pos = w.line("ENDTABLE");
        dump d = finish(w, body);
        d.expected[L"A"] = a;
        d.expected[L"EXT"] = ext;
        d.expected[L"B"] = b;
        return d;
    }});

    list.push_back({"quoted_names_are_read_whole_in_every_statement", [] {
        ora_dump_writer w;
        std::int64_t body = start(w);
        table_pos paren, blank;
        // Names holding "(" or a blank must be read all the way to their closing quote.
        section(w, "D(5)", "USERS", paren);
        paren.end_pos = w.offset();
        section(w, "A B", "USERS", blank);
        blank.end_pos = w.line("ENDTABLE");
        dump d = finish(w, body);
        d.expected[L"D(5)"] = paren;
        d.expected[L"A B"] = blank;
        return d;
    }});

    list.push_back({"a_quoted_name_with_a_point_never_takes_another_tables_key", [] {
        ora_dump_writer w;
        std::int64_t body = start(w);
        table_pos hr, oe, dotted;
        w.line("CONNECT HR");
        section(w, "EMP", "", hr);
        w.line("CONNECT OE");
        hr.end_pos = w.offset();
        section(w, "EMP", "", oe);
        oe.end_pos = w.offset();
        section(w, "HR.EMP", "", dotted);
        dotted.end_pos = w.line("ENDTABLE");
        dump d = finish(w, body);
        d.expected[L"HR.EMP"] = hr;
        d.expected[L"OE.EMP"] = oe;
        // The dotted name stays one name under its owner OE, kept apart from HR's EMP.
        d.expected[L"OE.HR.EMP"] = dotted;
        return d;
    }});

    list.push_back({"empty_or_unbounded_names_record_nothing", [] {
        ora_dump_writer w;
        std::int64_t body = start(w);
        // A missing name, a name with nothing after it and a 5000-character name must all record
        // nothing.
        w.line("CREATE TABLE (\"X\" NUMBER)");
        w.line("CREATE TABLE \"A\"");
        // Binary bytes that hold "(" after the line feed must not become
        // part of a name.
        w.raw(std::vector<std::uint8_t>{0x01, 0x00, 'x', '(', 0xFF, 0x0A, 0x00});
        w.line("CREATE TABLE \"" + std::string(5000, 'N') + "\" (\"X\" NUMBER)");
        w.line("INSERT INTO (\"X\") VALUES (:1)");
        dump d = finish(w, body);
        return d;
    }});

    list.push_back({"merge_names_tables_by_the_connect_user_else_the_exporting_user", [] {
        ora_dump_writer w;
        std::int64_t body = start(w);
        table_pos plain, scott;
        section(w, "DEPT", "USERS", plain);
        std::int64_t next = w.offset();
        w.line("CONNECT SCOTT");
        section(w, "EMP", "USERS", scott);
        // DEPT ends after the 14-byte CONNECT SCOTT line, at EMP's TABLE line.
        plain.end_pos = next + std::int64_t(sizeof("CONNECT SCOTT\n") - 1);
        dump d = finish(w, body);
        d.merge = true;
        d.export_user = "SYSTEM";
        scott.end_pos = d.dump_length;
        // DEPT comes before any CONNECT, so merge names it after the exporting user SYSTEM.
        d.expected[L"SYSTEM.DEPT"] = plain;
        d.expected[L"SCOTT.EMP"] = scott;
        return d;
    }});

    list.push_back({"a_compound_dump_ends_at_its_declared_length", [] {
        ora_dump_writer w;
        std::int64_t body = start(w);
        table_pos a;
        section(w, "A", "", a);
        std::int64_t second = w.offset();
        ora_dump_writer::header_fields h;
        // A second header starts a second dump inside the file; the declared length set below
        // stops the scan there, so B is never seen.
        w.header(h);
        table_pos b;
        section(w, "B", "", b);
        dump d = finish(w, body);
        d.dump_length = second;
        a.end_pos = second;
        d.expected[L"A"] = a;
        return d;
    }});

    list.push_back({"the_last_line_ends_exactly_at_the_end_of_the_file", [] {
        ora_dump_writer w;
        std::int64_t body = start(w);
        table_pos a;
        section(w, "A", "", a);
        std::int64_t idx = w.line("CREATE INDEX \"A_I\" ON \"A\" (\"NAME\" )");
        // 12 is the length of "CREATE INDEX"; a plain index is recorded with unique false.
        a.index_records.push_back({idx + 12, w.offset(), false});
        dump d = finish(w, body);
        a.end_pos = d.dump_length;
        d.expected[L"A"] = a;
        return d;
    }});

    list.push_back({"a_create_index_at_the_end_without_line_feed_ends_at_0", [] {
        ora_dump_writer w;
        std::int64_t body = start(w);
        table_pos a;
        section(w, "A", "", a);
        std::int64_t idx = w.line_bare("CREATE INDEX \"A_J\" ON \"A\" (\"ID\" )");
        // With no closing line feed, the record's end stays 0.
        a.index_records.push_back({idx + 12, 0, false});
        dump d = finish(w, body);
        a.end_pos = d.dump_length;
        d.expected[L"A"] = a;
        return d;
    }});

    list.push_back({"an_alter_table_at_the_end_without_line_feed_ends_after_the_next_nul", [] {
        ora_dump_writer w;
        std::int64_t body = start(w);
        table_pos a;
        section(w, "A", "", a);
        std::int64_t alt = w.line_nul("ALTER TABLE \"A\" ADD CONSTRAINT \"C1\" CHECK (\"ID\" > 0) ENABLE");
        // The expected end is the writer's offset after line_nul; the two bytes written afterwards
        // fall outside the record.
        a.alters.push_back({alt + 15, w.offset()});
        w.raw("xy");
        dump d = finish(w, body);
        a.end_pos = d.dump_length;
        d.expected[L"A"] = a;
        return d;
    }});

    list.push_back({"an_alter_table_at_the_end_without_line_feed_or_nul_is_not_recorded", [] {
        ora_dump_writer w;
        std::int64_t body = start(w);
        table_pos a;
        section(w, "A", "", a);
        // Neither a line feed nor a NUL follows, so no alter is expected.
        w.line_bare("ALTER TABLE \"A\" ADD CONSTRAINT \"C1\" CHECK (\"ID\" > 0) ENABLE");
        dump d = finish(w, body);
        a.end_pos = d.dump_length;
        d.expected[L"A"] = a;
        return d;
    }});

    list.push_back({"a_synonym_block_is_passed_whole", [] {
        ora_dump_writer w;
        std::int64_t body = start(w);
        // The table inside the synonym block gets no entry.
        w.line("BEGINSYNONYM4TYPE");
        w.line(create_table("\"HIDDEN\""));
        w.line(insert_into("\"HIDDEN\""));
        w.line("ENDSYNONYM4TYPE");
        table_pos a;
        section(w, "A", "", a);
        dump d = finish(w, body);
        a.end_pos = d.dump_length;
        d.expected[L"A"] = a;
        return d;
    }});

    list.push_back({"on_ignores_case_and_the_index_table_name_must_be_quoted", [] {
        ora_dump_writer w;
        std::int64_t body = start(w);
        table_pos a;
        section(w, "A", "", a);
        // Lower-case "on" still counts.
        std::int64_t idx = w.line("CREATE INDEX \"A_L\" on \"A\" (\"NAME\" )");
        a.index_records.push_back({idx + 12, w.offset(), false});
        // Index and constraint lines that follow each other directly.
        idx = w.line("CREATE INDEX \"A_M\" ON \"A\" (\"ID\", \"NAME\" )");
        a.index_records.push_back({idx + 12, w.offset(), false});
        std::int64_t alt = w.line("ALTER TABLE \"A\" ADD CONSTRAINT \"C2\" CHECK (\"ID\" > 1) ENABLE");
        a.alters.push_back({alt + 15, w.offset()});
        alt = w.line("ALTER TABLE \"A\" ADD CONSTRAINT \"C3\" CHECK (\"ID\" > 2) ENABLE");
        a.alters.push_back({alt + 15, w.offset()});
        // An unquoted table name, ONTO and a name made of doubled quotes all record nothing.
        w.line("CREATE INDEX \"A_U\" ON A (\"NAME\" )");
        w.line("CREATE INDEX \"A_V\" ONTO \"A\" (\"NAME\" )");
        w.line("CREATE UNIQUE INDEX \"A_W\" ON \"\"\"\" (\"NAME\" )");
        dump d = finish(w, body);
        a.end_pos = d.dump_length;
        d.expected[L"A"] = a;
        return d;
    }});

    list.push_back({"statement_lines_inside_framed_values_are_stepped_over", [] {
        ora_dump_writer w;
        std::int64_t body = start(w);
        // Each NAME value is a line feed, a statement line and a line feed;
        // rows end with 00 00. The statement names the tables before and
        // after, which the scan would otherwise take up.
        std::vector<std::uint8_t> r;
        int id = 0;
        // Each row is ID as 02 00 C1 n (n runs from 2 to 5), the text's length as two bytes, the
        // text, then 00 00. "\nCONNECT X\n" gives 0B 00 followed by its eleven bytes.
        for (const std::string& text : {std::string("\nTABLE \"B\"\n"), std::string("\nINSERT INTO \"A\" (\n"),
                                        std::string("\nCREATE TABLE \"F\" (\n"), std::string("\nCONNECT X\n")}) {
            const std::uint8_t number[] = {0x02, 0x00, 0xC1, static_cast<std::uint8_t>(2 + id++)};
            r.insert(r.end(), std::begin(number), std::end(number));
            // Every text is shorter than 256 bytes, so the high length byte is 0.
            r.push_back(static_cast<std::uint8_t>(text.size()));
            r.push_back(0);
            r.insert(r.end(), text.begin(), text.end());
            r.push_back(0);
            r.push_back(0);
        }
        table_pos a, b;
        // Both sections get the same row block, so rows inside A name B, and rows inside B name A.
        section(w, "A", "", a, true, &r);
        std::int64_t next = w.offset();
        section(w, "B", "", b, true, &r);
        a.end_pos = next;
        dump d = finish(w, body);
        b.end_pos = d.dump_length;
        d.expected[L"A"] = a;
        d.expected[L"B"] = b;
        return d;
    }});

    return list;
}

}  // namespace scan_fixtures
