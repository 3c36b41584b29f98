/*
 * Builds classic export dumps in memory for tests. Column and cell factories fill the table
 * structs; create_sql, insert_sql and after_lines render each table's statements; description and
 * row_bytes turn entries and cells into bytes through ora_rows. whole_dump sets the order: header,
 * optional session settings, CONNECT, the before_tables lines, each table's lines and row block,
 * then the closing lines. Everything goes through one ora_dump_writer, so the order of calls is
 * the order of the dump.
 */
#include "classic_dump_builder.h"

namespace classic_dump {

namespace {

// The storage clauses exp writes; the reader passes over them.
const char* const storage =
    "STORAGE(INITIAL 65536 NEXT 1048576 MINEXTENTS 1 FREELISTS 1 FREELIST GROUPS 1 BUFFER_POOL DEFAULT)";

// Every identifier in the generated SQL goes through here, with no escaping of the name.
std::string quoted(const std::string& name)
{
    return "\"" + name + "\"";
}

// The separator goes only between items: ({"A","B"}, ", ") gives "A", "B", and an empty list gives
// an empty string.
std::string quoted_list(const std::vector<std::string>& names, const char* separator)
{
    std::string s;
    for (const std::string& n : names) {
        if (!s.empty())
            s += separator;
        s += quoted(n);
    }
    return s;
}

// Text columns of an AL32UTF8 dump carry the character-set id (873) in
// their description.
ora_rows::entry utf8_text_entry(std::uint16_t code, std::uint16_t size)
{
    // Starts from the plain entry for code and size, then overwrites the first four text_extra
    // bytes; varchar2 builds its columns with this.
    ora_rows::entry e(code, size);
    e.text_extra[0] = 0x69;
    e.text_extra[1] = 0x03;
    e.text_extra[2] = 0x01;
    e.text_extra[3] = 0x00;
    return e;
}

// What stands in the row for a LOB whose value follows the row.
const bytes lob_locator(20, 0x01);

// Clears null; lob stays false, so row_bytes writes these bytes in the row and nothing after it.
cell in_row(bytes value)
{
    cell c;
    c.null = false;
    c.in_row = std::move(value);
    return c;
}

// A LOB cell carries two payloads: the fixed locator in in_row, written in the row like any value,
// and the real value in lob_bytes, which row_bytes appends after the gap.
cell lob(bytes value)
{
    cell c = in_row(lob_locator);
    c.lob = true;
    c.lob_bytes = std::move(value);
    return c;
}

}  // namespace

// ddl is free text, so NUMBER(10,2) and the like are possible, while the field description stays
// entry(2, 22).
column number(const std::string& name, const std::string& ddl, bool not_null)
{
    return {name, ddl, ora_rows::entry(2, 22), not_null};
}

// The same size is spelt in the DDL and passed as the entry's size.
column varchar2(const std::string& name, int size, bool not_null)
{
    return {name, "VARCHAR2(" + std::to_string(size) + ")",
            utf8_text_entry(1, static_cast<std::uint16_t>(size)), not_null};
}

column date(const std::string& name)
{
    return {name, "DATE", ora_rows::entry(12, 7)};
}

column timestamp(const std::string& name)
{
    return {name, "TIMESTAMP (6)", ora_rows::entry(180, 11)};
}

column raw(const std::string& name, int size)
{
    return {name, "RAW(" + std::to_string(size) + ")", ora_rows::entry(23, static_cast<std::uint16_t>(size))};
}

// Sets charset_id and lob_name on the base entry, where blob sets only lob_name; is_lob recognises
// both codes, which brings the LOB storage clause into create_sql.
column clob(const std::string& name)
{
    column c{name, "CLOB", ora_rows::entry(112, 4000)};
    c.entry.charset_id = 873;
    c.entry.lob_name = name;
    return c;
}

column blob(const std::string& name)
{
    column c{name, "BLOB", ora_rows::entry(113, 4000)};
    c.entry.lob_name = name;
    return c;
}

// object_pieces hold the owner, the type and the attribute name, in that order.
column xml_row_object(const std::string& name)
{
    column c{name, "XMLTYPE", ora_rows::entry(58, 0)};
    c.entry.object_pieces[0] = "SYS";
    c.entry.object_pieces[1] = "XMLTYPE";
    c.entry.object_pieces[2] = name;
    return c;
}

// The identifier column comes first and the document second, so each row's cells must follow that
// order; a non-empty object_of sends create_sql and write_tables down their object-table paths.
table xml_object_table(const std::string& name, const std::string& of)
{
    table t;
    t.name = name;
    t.columns = {raw("SYS_NC_OID$", 16), xml_row_object()};
    t.object_of = of;
    return t;
}

// A default cell has null set, so row_bytes writes a null field for it.
cell null()
{
    return {};
}

cell num(const std::string& text)
{
    return in_row(ora_rows::number(text));
}

// 65001 is the UTF-8 code page, matching the AL32UTF8 the header declares.
cell text(const std::wstring& value)
{
    return in_row(ora_rows::text(value, 65001));
}

cell date(int year, int month, int day, int hour, int minute, int second)
{
    return in_row(ora_rows::date(year, month, day, hour, minute, second));
}

// Microseconds are scaled to nanoseconds, so 250 becomes 250000; the 11 matches the entry size of
// timestamp() columns.
cell timestamp(int year, int month, int day, int hour, int minute, int second, int microsecond)
{
    return in_row(ora_rows::timestamp(year, month, day, hour, minute, second,
                                      static_cast<std::uint32_t>(microsecond) * 1000u, 11));
}

// run_on goes both to xml_image and onto the cell, where row_bytes uses it: a 50-byte image with
// run_on 8 is written as length 42 followed by all 50 bytes.
cell xml_document(const std::string& text, std::size_t run_on)
{
    cell c = in_row(ora_rows::xml_image(bytes(text.begin(), text.end()), false, run_on));
    c.run_on = run_on;
    return c;
}

cell raw(const bytes& value)
{
    return in_row(value);
}

cell clob(const std::wstring& value)
{
    // The LOB text of an AL32UTF8 dump is big-endian UTF-16.
    return lob(ora_rows::utf16be(value));
}

cell blob(const bytes& value)
{
    return lob(value);
}

// The user token is the user name led by D, so SCOTT gives DSCOTT.
ora_dump_writer::header_fields header(const options& o)
{
    ora_dump_writer::header_fields h;
    h.header_token = o.header_token;
    h.user_token = "D" + o.user;
    h.six_bytes[0] = 0x0001;
    h.six_bytes[1] = 873;   // AL32UTF8
    h.six_bytes[2] = 2000;  // AL16UTF16
    h.marker = o.marker;
    h.declared_length = o.declared_length;
    return h;
}

std::string create_sql(const table& t)
{
    // An object table gets a fixed OF ... OIDINDEX statement that ignores columns, constraints,
    // index_organized and clauses.
    if (!t.object_of.empty())
        return "CREATE TABLE " + quoted(t.name) + " OF " + t.object_of +
               "                                        OIDINDEX (PCTFREE 10 INITRANS 2 MAXTRANS 255 " + storage +
               " TABLESPACE \"USERS\")  PCTFREE 10 PCTUSED 40 INITRANS 1 MAXTRANS 255 " + storage +
               " TABLESPACE \"USERS\" LOGGING NOCOMPRESS XMLTYPE \"SYS_NC_ROWINFO$\" STORE AS CLOB  (TABLESPACE "
               "\"USERS\" ENABLE STORAGE IN ROW CHUNK 8192 PCTVERSION 10 NOCACHE LOGGING  " +
               storage + ")";
    std::string s = "CREATE TABLE " + quoted(t.name) + " (";
    for (std::size_t i = 0; i < t.columns.size(); ++i) {
        const column& c = t.columns[i];
        if (i)
            s += ", ";
        s += quoted(c.name) + " " + c.ddl;
        // An explicit constraint wins over not_null, so a column with both writes only the
        // constraint.
        if (!c.constraint.empty())
            s += " " + c.constraint;
        else if (c.not_null)
            s += " NOT NULL ENABLE";
    }
    for (const std::string& piece : t.constraints)
        s += ",  " + piece;
    // An index-organized table puts a space before the closing parenthesis and has no PCTUSED.
    s += t.index_organized ? " ) ORGANIZATION INDEX  PCTFREE 10 INITRANS 1 MAXTRANS 255 "
                           : ")  PCTFREE 10 PCTUSED 40 INITRANS 1 MAXTRANS 255 ";
    s += storage;
    s += " TABLESPACE \"USERS\" LOGGING NOCOMPRESS";
    // One BASICFILE LOB clause per LOB column, in column order, after the table's storage and
    // before clauses.
    for (const column& c : t.columns)
        if (c.is_lob())
            s += " LOB (" + quoted(c.name) +
                 ") STORE AS BASICFILE  (TABLESPACE \"USERS\" ENABLE STORAGE IN ROW CHUNK 8192 RETENTION "
                 " NOCACHE LOGGING  STORAGE(INITIAL 65536 NEXT 1048576 MINEXTENTS 1 BUFFER_POOL DEFAULT))";
    if (!t.clauses.empty())
        s += " " + t.clauses;
    return s;
}

// Each item is a 2-byte length, low byte first, then its text: "+00:00" gives 06 00 and the six
// characters. Two zero bytes follow the time zone and two more end the block.
bytes session_settings(const std::string& time_zone)
{
    bytes out;
    auto item = [&](const std::string& text) {
        out.push_back(static_cast<std::uint8_t>(text.size() & 0xFF));
        out.push_back(static_cast<std::uint8_t>(text.size() >> 8));
        out.insert(out.end(), text.begin(), text.end());
    };
    item(time_zone);
    out.push_back(0);
    out.push_back(0);
    for (const char* setting : {"BYTE", "UNUSED", "2", "INTERPRETED", "DISABLE:ALL"})
        item(setting);
    out.push_back(0);
    out.push_back(0);
    return out;
}

std::string modify_default(const std::string& table, const std::string& clause)
{
    // The line feed after DEFAULT is part of the statement; the length bytes follow it, low byte
    // first, so a 30-character clause gives 1E 00.
    std::string s = "ALTER TABLE " + quoted(table) + " MODIFY DEFAULT\n";
    s += static_cast<char>(clause.size() & 0xFF);
    s += static_cast<char>(clause.size() >> 8);
    return s + clause;
}

// Binds are numbered from 1 in column order: columns A and B give INSERT INTO "T" ("A", "B")
// VALUES (:1, :2).
std::string insert_sql(const table& t)
{
    std::vector<std::string> names;
    std::string binds;
    for (std::size_t i = 0; i < t.columns.size(); ++i) {
        names.push_back(t.columns[i].name);
        if (i)
            binds += ", ";
        binds += ":" + std::to_string(i + 1);
    }
    return "INSERT INTO " + quoted(t.name) + " (" + quoted_list(names, ", ") + ") VALUES (" + binds + ")";
}

// The key lines come first, then each index with its own ANALSTATS IR line; one ANALSTATS TR line
// ends the list even when the table has no key or index.
std::vector<std::string> after_lines(const table& t)
{
    std::vector<std::string> lines;
    const std::string index_tail = std::string("  PCTFREE 10 INITRANS 2 MAXTRANS 255 ") + storage +
                                   " TABLESPACE \"USERS\" LOGGING";
    if (!t.primary_key.empty()) {
        // Without key_index the key's index is the table's name plus _PK, so EMP gives EMP_PK.
        const std::string pk = t.key_index.empty() ? t.name + "_PK" : t.key_index;
        lines.push_back("CREATE UNIQUE INDEX " + quoted(pk) + " ON " + quoted(t.name) + " (" +
                        quoted_list(t.primary_key, " , ") + " )" + index_tail);
        lines.push_back("ANALSTATS IR " + quoted(t.name));
        const std::string constraint = t.key_constraint_named ? " ADD  CONSTRAINT " + quoted(pk) : std::string(" ADD");
        lines.push_back("ALTER TABLE " + quoted(t.name) + constraint + " PRIMARY KEY (" +
                        quoted_list(t.primary_key, ", ") + ") USING INDEX PCTFREE 10 INITRANS 2 MAXTRANS 255 " +
                        storage + " TABLESPACE \"USERS\" LOGGING ENABLE ");
    }
    for (const index& i : t.indexes) {
        lines.push_back(std::string("CREATE ") + (i.unique ? "UNIQUE " : "") + "INDEX " + quoted(i.name) + " ON " +
                        quoted(t.name) + " (" + quoted_list(i.columns, " , ") + " )" + index_tail);
        lines.push_back("ANALSTATS IR " + quoted(t.name));
    }
    lines.push_back("ANALSTATS TR " + quoted(t.name));
    return lines;
}

bytes description(const table& t)
{
    // Entries are copied in column order, the same order row_bytes writes the fields.
    std::vector<ora_rows::entry> entries;
    for (const column& c : t.columns)
        entries.push_back(c.entry);
    return ora_rows::description_gen9(entries, 10, {});
}

bytes row_bytes(const table& t, const std::vector<cell>& row)
{
    ora_rows::row r;
    // Each column gives one field, and a short row counts its missing cells as null. run_on cells
    // write a shortened length and then their full bytes.
    for (std::size_t i = 0; i < t.columns.size(); ++i) {
        const cell& c = i < row.size() ? row[i] : cell{};
        if (c.null)
            r.null();
        else if (c.run_on)
            r.length(static_cast<std::uint16_t>(c.in_row.size() - c.run_on)).raw(c.in_row);
        else
            r.value(c.in_row);
    }
    // Version 12 writes the LOB values after the row, behind two bytes.
    r.gap();
    // Only cells present in the row are checked here. An empty LOB uses lob_empty, up to 3999
    // bytes goes inline, and 4000 or more goes through lob_fffc.
    for (std::size_t i = 0; i < t.columns.size() && i < row.size(); ++i) {
        const cell& c = row[i];
        if (c.null || !c.lob)
            continue;
        if (c.lob_bytes.empty())
            r.lob_empty();
        else if (c.lob_bytes.size() < 4000)
            r.lob_inline(c.lob_bytes);
        else
            r.lob_fffc(c.lob_bytes, 4000);
    }
    return r.data();
}

void write_block(ora_dump_writer& w, const table& t, const std::string& insert_line,
                 const std::vector<std::vector<cell>>& rows)
{
    // The end marker and its line feed close the block even when rows is empty.
    w.line(insert_line);
    w.raw(description(t));
    for (const std::vector<cell>& row : rows)
        w.raw(row_bytes(t, row));
    w.raw(ora_rows::end_marker());
    w.raw(std::string("\n"));
}

void end_export(ora_dump_writer& w)
{
    w.line("ENDTABLE");
    w.line("EXIT");
    w.line("EXIT");
}

void write_tables(ora_dump_writer& w, const std::vector<table>& tables)
{
    for (const table& t : tables) {
        w.line("TABLE " + quoted(t.name));
        // An object table needs the XMLTYPE public synonym before its CREATE TABLE and the
        // SYS_NC_OID$ default after it, before the rows.
        if (!t.object_of.empty()) {
            w.line("BEGINSYNONYM4TYPE 4505 YY \"XMLTYPE\" \"PUBLIC\"");
            w.line("CREATE PUBLIC SYNONYM \"XMLTYPE\" FOR \"SYS\".\"XMLTYPE\"");
            w.line("ENDSYNONYM4TYPE ");
        }
        w.line(create_sql(t));
        if (!t.object_of.empty())
            w.line(modify_default(t.name, "ALTER TABLE " + quoted(t.name) +
                                              " MODIFY (\"SYS_NC_OID$\" DEFAULT SYS_OP_GUID())"));
        write_block(w, t, insert_sql(t), t.rows);
        for (const std::string& l : after_lines(t))
            w.line(l);
        for (const std::string& l : t.lines_after)
            w.line(l);
    }
}

bytes whole_dump(const std::vector<table>& tables, const options& o)
{
    ora_dump_writer w;
    w.header(header(o));
    // The settings, a blank line and METRICSU are written only when time_zone is set.
    if (!o.time_zone.empty()) {
        w.raw(session_settings(o.time_zone));
        w.line("");
        w.line("METRICSU");
    }
    w.line("CONNECT " + o.user);
    for (const std::string& l : o.before_tables)
        w.line(l);
    write_tables(w, tables);
    // This runs after all tables, so an empty list still yields header, CONNECT, ENDTABLE and two
    // EXIT lines.
    end_export(w);
    return w.data();
}

}  // namespace classic_dump
