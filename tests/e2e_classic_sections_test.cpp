// velcagent on classic exports in the forms real exports take around their
// table definitions: later sections that repeat TABLE lines (constraints,
// triggers, statistics, post-table actions), with and without an ENDTABLE
// line before them, the ends of Oracle 7 and 8.0 exports, object tables of
// XMLTYPE and exports without rows. Each is sound and converts without a
// report. Then damage that lost a table or its rows in silence: each is
// reported with the table's name, or the conversion is whole.

#include "e2e_dumps.h"
#include "e2e_support.h"
#include "ora_dump_writer.h"
#include "ora_dump_writer_generations.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

namespace {

using e2e::e2e_test;
using e2e_dumps::numbered;
using strings = std::vector<std::string>;
namespace cd = classic_dump;

// Pieces behind 2-byte little-endian lengths, closed by a zero length, as
// exp frames trigger and statistics text.
std::string framed(const std::vector<std::string>& pieces)
{
    std::string out;
    for (const std::string& p : pieces) {
        out += static_cast<char>(p.size() & 0xFF);
        out += static_cast<char>(p.size() >> 8);
        out += p;
    }
    out += std::string(2, '\0');
    return out;
}

// An export by SCOTT of mode USERS or TABLES: the tables, optionally an
// ENDTABLE line, what the later sections write, then ENDTABLE and the EXIT
// lines.
cd::bytes export_with(const std::string& mode, const std::vector<cd::table>& tables, bool endtable_between,
                      const std::function<void(ora_dump_writer&)>& later = {})
{
    cd::options o;
    ora_dump_writer::header_fields h = cd::header(o);
    h.tablespace_token = "R" + mode;
    ora_dump_writer w;
    w.header(h);
    if (mode == "USERS")
        w.line("CONNECT SCOTT");
    cd::write_tables(w, tables);
    if (endtable_between)
        w.line("ENDTABLE");
    if (later)
        later(w);
    cd::end_export(w);
    return w.data();
}

std::vector<cd::table> a_and_b()
{
    cd::table a = numbered("A", 3);
    a.primary_key = {"ID"};
    return {a, numbered("B", 2)};
}

// The sections after the table definitions in a user export, each led by a
// TABLE line of a table defined before.
void later_sections(ora_dump_writer& w)
{
    w.line("METRICSUreferential integrity constraints");
    w.line("TABLE \"B\"");
    w.line("ALTER TABLE \"B\" ADD CONSTRAINT \"B_FK\" FOREIGN KEY (\"ID\") REFERENCES \"A\" (\"ID\") ENABLE");
    w.line("ENDTABLE");
    w.line("METRICSUtriggers");
    w.line("TABLE \"A\"");
    w.line("CREATE FORMAT92TRIG ");
    w.raw(framed({"TRIGGER \"SCOTT\".\"A_BI\" BEFORE INSERT ON \"A\" FOR EACH ROW\n", "BEGIN NULL; END;\n"}));
    w.line("");
    w.line("ENDTABLE");
    w.line("METRICSUbitmap, functional and extensible indexes");
    w.line("TABLE \"A\"");
    w.line("CREATE INDEX \"A_F\" ON \"A\" (\"ID\"*1.05 )  PCTFREE 10 INITRANS 2 MAXTRANS 255 LOGGING");
    w.line("ANALSTATS CR \"A\" (\"NAME\" ) ");
    w.raw(framed({"BEGIN  DBMS_STATS.SET_INDEX_STATS(NULL,'\"A_F\"',NULL,NULL,NULL,3,1,3,1,1,1,0,6); END;\n"}));
    w.line("");
    w.line("ENDTABLE");
    w.line("METRICSUposttables actions");
    w.line("TABLE \"B\"");
    w.line("EXECUTE SYS.DBMS_AQ_IMPORT_INTERNAL.IMPORT_QUEUE_TABLE('SCOTT','B')");
    w.line("TABLE \"A\"");
    w.line("ENDTABLE");
    w.line("METRICSUstatistics");
    for (const char* t : {"A", "B"}) {
        w.line(std::string("TABLE \"") + t + "\"");
        w.line(std::string("ANALCOMPUTE TR \"") + t + "\" ANALYZE  TABLE \"" + t + "\"  ESTIMATE STATISTICS ");
    }
}

// The deferred analyze commands of a table-mode export.
void statistics_only(ora_dump_writer& w)
{
    for (const char* t : {"A", "B"}) {
        w.line(std::string("TABLE \"") + t + "\"");
        w.line(std::string("ANALCOMPUTE TR \"") + t + "\" ANALYZE  TABLE \"" + t + "\"  ESTIMATE STATISTICS ");
        w.line(std::string("ANALYZE  TABLE \"") + t + "\"  ESTIMATE STATISTICS ");
    }
}

cd::bytes replaced(cd::bytes data, const std::string& what, const std::string& with)
{
    std::string s(data.begin(), data.end());
    const std::size_t at = s.find(what);
    EXPECT_NE(at, std::string::npos) << what;
    if (at != std::string::npos)
        s.replace(at, what.size(), with);
    return cd::bytes(s.begin(), s.end());
}

// The export as exp writes it with ROWS=N: no INSERT INTO line at all.
cd::bytes without_rows(cd::bytes data, const std::vector<cd::table>& tables)
{
    for (const cd::table& t : tables) {
        std::string block = cd::insert_sql(t) + "\n";
        const cd::bytes desc = cd::description(t);
        block.append(desc.begin(), desc.end());
        for (const auto& row : t.rows) {
            const cd::bytes r = cd::row_bytes(t, row);
            block.append(r.begin(), r.end());
        }
        block += "\xFF\xFF\n";
        data = replaced(data, block, "");
    }
    return data;
}

// The end of a table-mode export: the later sections' statistics lines and
// the closing lines, with no ENDTABLE line, as exp writes it after tables
// that have no constraint, trigger or statistics section.
void table_mode_end(ora_dump_writer& w)
{
    w.line("METRICST");
    w.line("METRICET 1");
    w.line("METRICETG0");
    w.line("EXIT");
    w.line("EXIT");
}

// A table-mode export of the tables by SCOTT.
cd::bytes table_mode_export(const std::vector<cd::table>& tables)
{
    ora_dump_writer::header_fields h = cd::header({});
    h.tablespace_token = "RTABLES";
    ora_dump_writer w;
    w.header(h);
    cd::write_tables(w, tables);
    table_mode_end(w);
    return w.data();
}

// The end of a full export by SYSTEM of SCOTT's tables: the sections of
// queue tables that a procedural object made, so that no CREATE TABLE line
// of theirs is anywhere (each TABLE line followed by a procedural object
// and ENDTABLE, one of them framed as exp frames PL/SQL, one table twice),
// the procedural-object section, the same queue tables' sections after it
// when `queues_after`, and the EXIT lines and NUL bytes to the block size.
cd::bytes full_export(const std::vector<cd::table>& tables, bool queues_after)
{
    cd::options o;
    o.user = "SYSTEM";
    ora_dump_writer::header_fields h = cd::header(o);
    h.tablespace_token = "RENTIRE";
    ora_dump_writer w;
    w.header(h);
    w.line("CONNECT SCOTT");
    cd::write_tables(w, tables);
    w.line("ENDTABLE");
    auto queues = [&w] {
        w.line("TABLE \"ALERT_QT\"");
        w.line("BEGINPROCOBJECT");
        w.raw("\xFD\xFF" + framed({"BEGIN  \n", "SYS.DBMS_AQADM.CREATE_QUEUE_TABLE('ALERT_QT');\n", "END;\n"}));
        w.line("");
        w.line("ENDTABLE");
        for (const char* q : {"SCHEDULER$_EVENT_QTAB", "SYS$SERVICE_METRICS_TAB", "SYS$SERVICE_METRICS_TAB"}) {
            w.line(std::string("TABLE \"") + q + "\"");
            w.line("BEGINPROCOBJECT");
            w.line("ENDTABLE");
        }
    };
    w.line("METRICSUposttables actions");
    queues();
    w.line("BEGINPROCOBJECT");
    w.line("BEGINPROCOBJECT");
    w.line("PROCOBJECT GRANT  STREAMS$_EVALUATION_CONTEXT");
    w.raw("\xFD\xFF" + framed({"BEGIN  \n",
                                "SYS.DBMS_RULE_ADM.GRANT_OBJECT_PRIVILEGE(1, 'SYS.STREAMS$_EVALUATION_CONTEXT', "
                                "'PUBLIC', 0);\n",
                                "END;\n"}));
    w.line("");
    if (queues_after)
        queues();
    w.line("EXIT");
    w.line("EXIT");
    cd::bytes d = w.data();
    d.resize((d.size() + 4095) / 4096 * 4096, 0);
    return d;
}

// A table of 53 rows and its key, as one table is exported on its own.
cd::table keyed_53()
{
    cd::table a = numbered("A", 53);
    a.primary_key = {"ID"};
    return a;
}

// A value kept in the row as the bytes given.
cd::cell in_row(const cd::bytes& value)
{
    cd::cell c;
    c.null = false;
    c.in_row = value;
    return c;
}

// A generation's own small dump, its two EXIT lines replaced by the end
// exp of that release writes, and NUL bytes to the block size.
cd::bytes with_end(const ora_rows::generation& g, const std::string& end, std::size_t block)
{
    // Its key holds values beyond NUMBER(10, 2), to try the decoder.
    cd::bytes d = replaced(replaced(ora_rows::dump_of(g), "\nEXIT\nEXIT\n", "\n" + end), "NUMBER(10, 2)", "NUMBER");
    d.resize((d.size() + block - 1) / block * block, 0);
    return d;
}

// Every table, row by row, without its keys: none of the later sections
// changes what arrives.
struct sound_case {
    const char* name;
    std::function<cd::bytes()> dump;
    strings counts;
};

void PrintTo(const sound_case& c, std::ostream* out) { *out << c.name; }

std::vector<sound_case> sound_cases()
{
    const strings ab = {"a:3", "b:2"};
    return {
        {"table_mode_statistics_without_endtable",
         [] { return export_with("TABLES", a_and_b(), false, statistics_only); }, ab},
        {"user_mode_later_sections_without_endtable",
         [] { return export_with("USERS", a_and_b(), false, later_sections); }, ab},
        {"user_mode_later_sections_after_endtable",
         [] { return export_with("USERS", a_and_b(), true, later_sections); }, ab},
        {"a_synonym_block_before_create_table",
         [] {
             return replaced(export_with("USERS", a_and_b(), false, statistics_only), "TABLE \"A\"\n",
                             "TABLE \"A\"\nBEGINSYNONYM4TYPE\nCREATE PUBLIC SYNONYM \"XMLTYPE\" FOR \"SYS\".\"XMLTYPE\"\n"
                             "ENDSYNONYM4TYPE\n");
         },
         ab},
        {"oracle_7_table_mode_end",
         [] { return with_end(ora_rows::generations[0], "ENDTABLE\nENDTABLE\nEXIT\n", 2048); }, {"t:3", "u:2"}},
        {"oracle_8_0_end", [] { return with_end(ora_rows::generations[1], "EXIT\n", 4096); }, {"t:3", "u:2"}},
        {"an_export_without_rows",
         [] { return without_rows(export_with("USERS", a_and_b(), false, later_sections), a_and_b()); },
         {"a:0", "b:0"}},
        // Table mode: the last table's section runs to the closing lines.
        {"a_table_mode_export_of_one_table", [] { return table_mode_export({keyed_53()}); }, {"a:53"}},
        {"a_table_mode_export_of_one_table_without_rows",
         [] { return without_rows(table_mode_export({keyed_53()}), {keyed_53()}); }, {"a:0"}},
        {"a_table_mode_export_of_tables_without_rows",
         [] { return without_rows(table_mode_export(a_and_b()), a_and_b()); }, {"a:0", "b:0"}},
        {"a_user_mode_export_of_one_table_without_rows",
         [] { return without_rows(export_with("USERS", {keyed_53()}, false), {keyed_53()}); }, {"a:0"}},
        {"a_full_export_ending_with_queue_tables", [] { return full_export(a_and_b(), false); }, ab},
        {"a_full_export_with_queue_tables_after_its_procedural_objects", [] { return full_export(a_and_b(), true); },
         ab},
        {"a_full_export_without_rows_ending_with_queue_tables",
         [] { return without_rows(full_export(a_and_b(), true), a_and_b()); }, {"a:0", "b:0"}},
    };
}

class E2eClassicSoundExport : public e2e_test, public ::testing::WithParamInterface<sound_case> {};

TEST_P(E2eClassicSoundExport, ConvertsWithoutAReport)
{
    const std::string src = write_dump("sound.dmp", GetParam().dump());
    for (int opening = 0; opening < 2; ++opening) {
        SCOPED_TRACE(opening);
        const e2e::result r = run(args(src, {"--mode=0"}));
        EXPECT_EQ(r.status, 0) << e2e::describe(r);
        EXPECT_EQ(r.err, "");
        strings counts;
        for (const std::string& t : tables())
            counts.push_back(t + ":" + count(quote_ident(t)));
        std::sort(counts.begin(), counts.end());
        EXPECT_EQ(counts, GetParam().counts);
    }
}

INSTANTIATE_TEST_SUITE_P(forms, E2eClassicSoundExport, ::testing::ValuesIn(sound_cases()),
                         [](const ::testing::TestParamInfo<sound_case>& info) { return std::string(info.param.name); });

// An object table of XMLTYPE: no column list, an OIDINDEX clause, the
// identifier's default set by ALTER TABLE, and rows of the identifier and the
// document's image, whose text may run on past the image to the row's end
// marker. The columns keep their order, under either spelling of the type.
TEST_F(e2e_test, AnXmltypeObjectTableArrivesWithItsDocuments)
{
    struct document {
        std::string text;
        std::size_t run_on;  // bytes past the image
    };
    const std::vector<document> documents = {{"<a>one</a>", 0}, {"<b x=\"2\">zwei</b>\r\n", 2}, {"<c>drei</c>\n", 4}};
    for (const char* of : {"\"XMLTYPE\"", "\"SYS\".\"XMLTYPE\""}) {
        SCOPED_TRACE(of);
        cd::table x = cd::xml_object_table("DOCS", of);
        for (std::size_t i = 0; i < documents.size(); ++i)
            x.rows.push_back({cd::raw(cd::bytes(16, static_cast<std::uint8_t>(0xA0 + i))),
                              cd::xml_document(documents[i].text, documents[i].run_on)});
        ora_dump_writer w;
        w.header(cd::header({}));
        w.line("CONNECT SCOTT");
        cd::write_tables(w, {numbered("A", 2), x, numbered("B", 3)});
        cd::end_export(w);
        const std::string src = write_dump("xml.dmp", w.data());
        const e2e::result r = run(args(src, {"--mode=0"}));
        EXPECT_EQ(r.status, 0) << e2e::describe(r);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(rows("SELECT column_name FROM information_schema.columns WHERE table_name = 'docs' ORDER BY "
                       "ordinal_position"),
                  (strings{"sys_nc_oid$", "sys_nc_rowinfo$"}));
        EXPECT_EQ(rows("SELECT encode(\"sys_nc_oid$\", 'hex') || '|' || \"sys_nc_rowinfo$\" FROM docs ORDER BY 1"),
                  (strings{"a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0|<a>one</a>",
                           "a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1|<b x=\"2\">zwei</b>\r\n",
                           "a2a2a2a2a2a2a2a2a2a2a2a2a2a2a2a2|<c>drei</c>\n"}));
        EXPECT_EQ(count("a"), "2");
        EXPECT_EQ(count("b"), "3");
    }
}

// The real export of an XMLTYPE object table: each of its 68 documents
// arrives as the file holds it, with its identifier, though the lengths of
// most fall 2 or 4 bytes short of the text.
TEST_F(e2e_test, TheRealXmltypeObjectTableArrivesWhole)
{
    const std::string src = real_copy("classic_v11_xmltype_log.dmp");
    if (src.empty())
        GTEST_SKIP() << "no real dumps here";
    // Found in the file by the rows' layout: 10 00, the 16-byte identifier,
    // the 2-byte length, then the value, whose text starts 12 bytes in and
    // runs to the row's end marker 00 00; FF FF after the last row.
    const std::string file = tk_test::read_file(src);
    strings want;
    static const char digits[] = "0123456789abcdef";
    for (std::size_t p = 3287; p + 2 <= file.size() && file.compare(p, 2, "\xff\xff") != 0;) {
        std::string row;
        for (std::size_t k = p + 2; k < p + 18; ++k)
            row += {digits[static_cast<unsigned char>(file[k]) >> 4], digits[static_cast<unsigned char>(file[k]) & 0xF]};
        const std::size_t text = p + 20 + 12;
        const std::size_t end = file.find(std::string(2, '\0'), text);
        ASSERT_NE(end, std::string::npos);
        want.push_back(row + "|" + file.substr(text, end - text));
        p = end + 2;
    }
    ASSERT_EQ(want.size(), 68u);
    std::sort(want.begin(), want.end());

    const e2e::result r = run(args(src, {"--mode=0"}));
    EXPECT_EQ(r.status, 0) << e2e::describe(r);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(tables(), strings{"xfiles_log_table"});
    EXPECT_EQ(rows("SELECT r FROM (SELECT encode(\"sys_nc_oid$\", 'hex') || '|' || \"sys_nc_rowinfo$\" AS r FROM "
                   "xfiles_log_table) AS d ORDER BY r COLLATE \"C\""),
              want);
}

// --- damage that lost a table or its rows in silence -------------------------

// A, B and C of 3, 5 and 4 rows, as in a user export.
struct abc_export {
    std::vector<cd::table> tables = {numbered("A", 3), numbered("B", 5), numbered("C", 4)};
    cd::bytes data = export_with("USERS", tables, false, statistics_only);

    std::int64_t at(const std::string& text) const
    {
        const std::string s(data.begin(), data.end());
        const std::size_t p = s.find(text);
        EXPECT_NE(p, std::string::npos) << text;
        return static_cast<std::int64_t>(p);
    }
};

class E2eClassicLostLines : public e2e_test {
protected:
    // The run of the damaged export: its status, its standard error and the
    // row count of each table that arrived.
    struct outcome {
        int status;
        std::string err;
        strings counts;
    };
    outcome convert(const cd::bytes& data)
    {
        const std::string src = write_dump("damaged.dmp", data);
        const e2e::result r = run(args(src, {"--mode=0"}));
        strings counts;
        for (const std::string& t : tables())
            counts.push_back(t + ":" + count(quote_ident(t)));
        std::sort(counts.begin(), counts.end());
        return {r.status, r.err, counts};
    }
    static std::string damaged(const std::string& table, std::int64_t at, const std::string& what)
    {
        return "Error:\nTable " + table + ": the dump's structure is damaged at position " + std::to_string(at) +
               ": " + what + "\n";
    }
};

// One byte of the dump's first TABLE line: the line feed that ends it puts
// the CREATE TABLE line inside it, and the table's rows would be lost.
TEST_F(E2eClassicLostLines, TheFirstTableLineIsReportedOrTheConversionIsWhole)
{
    struct first_line_case {
        const char* name;
        std::int64_t offset;  // into TABLE "A"\n
        char value;
        std::string err;      // "" for a whole conversion
    };
    abc_export d;
    const std::int64_t line = d.at("TABLE \"A\"\n");
    const first_line_case cases[] = {
        {"the keyword", 4, 'F', ""},
        {"the opening quote", 6, 'X', damaged("XA\"", d.at("CREATE TABLE \"A\""), "its CREATE TABLE line names A")},
        {"the line feed", 9, ' ',
         damaged("A", d.at("INSERT INTO \"A\""), "its INSERT INTO line follows no CREATE TABLE line of the table")},
    };
    for (const first_line_case& c : cases) {
        SCOPED_TRACE(c.name);
        cd::bytes data = d.data;
        data[static_cast<std::size_t>(line + c.offset)] = static_cast<std::uint8_t>(c.value);
        const outcome o = convert(data);
        if (c.err.empty()) {
            EXPECT_EQ(o.status, 0) << o.err;
            EXPECT_EQ(o.err, "");
            EXPECT_EQ(o.counts, (strings{"a:3", "b:5", "c:4"}));
        } else {
            EXPECT_EQ(o.status, 1) << o.err;
            EXPECT_EQ(o.err, c.err);
            EXPECT_EQ(std::count(o.counts.begin(), o.counts.end(), "b:5") +
                          std::count(o.counts.begin(), o.counts.end(), "c:4"),
                      2);
        }
    }
}

// A table of the definitions that lost its CREATE TABLE and INSERT INTO
// lines: its TABLE line stands before its rows.
TEST_F(E2eClassicLostLines, ATableLineFollowedByNeitherCreateNorInsertIsReported)
{
    abc_export d;
    const cd::table& b = d.tables[1];
    const std::int64_t table_line = d.at("TABLE \"B\"\n");
    const cd::bytes data =
        replaced(replaced(d.data, cd::create_sql(b) + "\n", ""), cd::insert_sql(b) + "\n", "");
    const outcome o = convert(data);
    EXPECT_EQ(o.status, 1) << o.err;
    EXPECT_EQ(o.err, damaged("B", table_line, "no CREATE TABLE line follows its TABLE line"));
    EXPECT_EQ(o.counts, (strings{"a:3", "c:4"}));
}

// The same where B's rows, of 17 long names, end where two of the 64 KiB
// pieces meet in which the scan looks for the rows' end marker: FF FF and
// its line feed stand across both pieces, one byte or two in the first.
TEST_F(E2eClassicLostLines, ARowsEndMarkerAcrossTheScansPiecesIsFound)
{
    constexpr std::int64_t piece = 64 * 1024;
    // The export without B's CREATE TABLE and INSERT INTO lines, and where
    // its marker stands from its TABLE line on.
    struct built {
        cd::bytes data;
        std::int64_t table_line;
        std::int64_t marker;
    };
    const auto build = [](std::size_t last_name) {
        cd::table b;
        b.name = "B";
        b.columns = {cd::number("ID", "NUMBER(6, 0)", true), cd::varchar2("NAME", 4000)};
        for (int i = 1; i <= 17; ++i)
            b.rows.push_back({cd::num(std::to_string(i)),
                              cd::text(std::wstring(i == 17 ? last_name : 3840, L"abcdefghijklmnopq"[i - 1]))});
        const cd::bytes whole = export_with("USERS", {numbered("A", 3), b, numbered("C", 4)}, false, statistics_only);
        built r;
        r.data = replaced(replaced(whole, cd::create_sql(b) + "\n", ""), cd::insert_sql(b) + "\n", "");
        const std::string text(r.data.begin(), r.data.end());
        r.table_line = static_cast<std::int64_t>(text.find("TABLE \"B\"\n"));
        r.marker = static_cast<std::int64_t>(text.find("\xFF\xFF\n", static_cast<std::size_t>(r.table_line))) -
                   r.table_line;
        return r;
    };
    for (const std::int64_t in_first : {1, 2}) {
        SCOPED_TRACE(in_first);
        // The last name's length puts the marker where the case wants it.
        const std::int64_t last_name = 3840 + piece - in_first - build(3840).marker;
        ASSERT_GT(last_name, 0);
        ASSERT_LE(last_name, 4000);
        const built d = build(static_cast<std::size_t>(last_name));
        ASSERT_EQ(d.marker, piece - in_first);
        const outcome o = convert(d.data);
        EXPECT_EQ(o.status, 1) << o.err;
        EXPECT_EQ(o.err, damaged("B", d.table_line, "no CREATE TABLE line follows its TABLE line"));
        EXPECT_EQ(o.counts, (strings{"a:3", "c:4"}));
    }
}

// Beside the sections of queue tables that no CREATE TABLE line follows, a
// table whose CREATE TABLE line lost a byte of its keywords is reported,
// with and without rows, before and after the procedural objects.
TEST_F(E2eClassicLostLines, ADamagedCreateTableLineInAFullExportIsReported)
{
    struct damage {
        const char* name;
        std::size_t offset;  // into CREATE TABLE "B"
        char value;
        bool rows;
        bool queues_after;
    };
    const damage cases[] = {
        {"the_create_keyword_with_rows", 2, 'X', true, false},
        {"the_create_keyword_without_rows", 2, 'X', false, true},
        {"the_table_keyword_without_rows", 11, 'e', false, false},
        {"the_blank_between_the_keywords_without_rows", 6, '_', false, true},
    };
    const std::vector<cd::table> tables = {numbered("A", 3), numbered("B", 5), numbered("C", 4)};
    for (const damage& c : cases) {
        SCOPED_TRACE(c.name);
        cd::bytes data = full_export(tables, c.queues_after);
        if (!c.rows)
            data = without_rows(data, tables);
        const std::string s(data.begin(), data.end());
        const std::size_t create = s.find("CREATE TABLE \"B\"");
        ASSERT_NE(create, std::string::npos);
        data[create + c.offset] = static_cast<std::uint8_t>(c.value);
        const outcome o = convert(data);
        EXPECT_EQ(o.status, 1) << o.err;
        EXPECT_EQ(o.err, damaged("B", static_cast<std::int64_t>(s.find("TABLE \"B\"\n")),
                                 "no CREATE TABLE line follows its TABLE line"));
        EXPECT_EQ(o.counts, (c.rows ? strings{"a:3", "c:4"} : strings{"a:0", "c:0"}));
    }
}

// A length inside B's rows that no column can hold: the dump is not cut, so
// the rows that cannot be framed to their end marker are damage.
TEST_F(E2eClassicLostLines, RowsThatCannotBeFramedToTheirEndMarkerAreReported)
{
    abc_export d;
    const cd::table& b = d.tables[1];
    const std::int64_t rows = d.at(cd::insert_sql(b)) + static_cast<std::int64_t>(cd::insert_sql(b).size() + 1 +
                                                                                    cd::description(b).size());
    const auto row = static_cast<std::int64_t>(cd::row_bytes(b, b.rows[0]).size());
    cd::bytes data = d.data;
    // The third row's NUMBER length: 0x7E bytes, more than any NUMBER has.
    data[static_cast<std::size_t>(rows + 2 * row)] = 0x7E;
    const outcome o = convert(data);
    EXPECT_EQ(o.status, 1) << o.err;
    const std::string report = "Table B: the dump's structure is damaged at position ";
    EXPECT_NE(o.err.find(report), std::string::npos) << o.err;
    EXPECT_NE(o.err.find(": its rows cannot be followed to their end marker\n"), std::string::npos) << o.err;
    EXPECT_EQ(std::count(o.counts.begin(), o.counts.end(), "a:3") + std::count(o.counts.begin(), o.counts.end(), "c:4"),
              2);
}

// A length inside B's rows changed so that the second row's NAME takes up
// the third row: the framing stays in step, and the text, which ends at its
// first NUL, would hide the row that is gone.
TEST_F(E2eClassicLostLines, ALengthThatTakesUpTheNextRowIsReported)
{
    abc_export d;
    const cd::table& b = d.tables[1];
    const std::int64_t rows_at = d.at(cd::insert_sql(b)) + static_cast<std::int64_t>(cd::insert_sql(b).size() + 1 +
                                                                                    cd::description(b).size());
    const cd::bytes second = cd::row_bytes(b, b.rows[1]);
    const cd::bytes third = cd::row_bytes(b, b.rows[2]);
    // The NAME length of the second row: ID's 2 + 2 bytes come first; the
    // value then runs to the third row's last two bytes.
    const std::size_t at = static_cast<std::size_t>(rows_at) + second.size() + 4;
    ASSERT_EQ(d.data[at], 6);
    d.data[at] = static_cast<std::uint8_t>(6 + 2 + third.size() - 2);
    const outcome o = convert(d.data);
    EXPECT_EQ(o.status, 1) << o.err;
    EXPECT_EQ(o.err, "Error:\nTable B, record #2: the text of column NAME holds a NUL byte; what follows it is not "
                     "converted (further such values of the table are not reported)\n");
    EXPECT_EQ(o.counts, (strings{"a:3", "b:4", "c:4"}));
    EXPECT_EQ(rows("SELECT name FROM b WHERE id = 2"), strings{"name 2"});
}

// A document of an XMLTYPE object table whose framing does not hold: its
// image gives another length than its row, or the row's end marker after
// the text is damaged. The table is reported, and no row is made of pieces
// of documents.
TEST_F(E2eClassicLostLines, AnXmltypeDocumentThatDoesNotFrameIsReported)
{
    const strings documents = {"<a>one</a>\r\n", "<b>two</b>\r\n", "<c>three</c>\r\n"};
    cd::table x = cd::xml_object_table("DOCS");
    for (std::size_t i = 0; i < documents.size(); ++i)
        x.rows.push_back({cd::raw(cd::bytes(16, static_cast<std::uint8_t>(0xA0 + i))), cd::xml_document(documents[i], 2)});
    const cd::bytes whole = export_with("USERS", {numbered("A", 3), x, numbered("B", 4)}, false, statistics_only);
    const std::string text(whole.begin(), whole.end());
    // The second row: after the first, which is as long as the second.
    const std::size_t first_row = text.find(cd::insert_sql(x) + "\n") + cd::insert_sql(x).size() + 1 +
                                  cd::description(x).size();
    const std::size_t second = first_row + cd::row_bytes(x, x.rows[0]).size();
    const std::size_t image = second + 20;
    const std::size_t marker = image + 12 + documents[1].size();
    ASSERT_EQ(text.substr(marker - 2, 6), std::string("\r\n\0\0\x10\0", 6));

    const outcome sound = convert(whole);
    ASSERT_EQ(sound.status, 0) << sound.err;
    ASSERT_EQ(sound.counts, (strings{"a:3", "b:4", "docs:3"}));

    struct damage_case {
        const char* name;
        std::size_t at;
        std::uint8_t value;
    };
    const damage_case cases[] = {
        {"the image's length", image + 6, static_cast<std::uint8_t>(whole[image + 6] + 1)},
        {"the row's end marker", marker + 1, 0x41},
    };
    for (const damage_case& k : cases) {
        SCOPED_TRACE(k.name);
        cd::bytes data = whole;
        data[k.at] = k.value;
        const outcome o = convert(data);
        EXPECT_EQ(o.status, 1) << o.err;
        EXPECT_EQ(o.err, damaged("DOCS", static_cast<std::int64_t>(second),
                                 "its rows cannot be followed to their end marker") +
                             "Error:\nDOCS, record #2: Unexpected data at position: " + std::to_string(image) + "\n");
        EXPECT_EQ(o.counts, (strings{"a:3", "b:4", "docs:1"}));
        EXPECT_EQ(rows("SELECT \"sys_nc_rowinfo$\" FROM docs"), strings{documents[0]});
    }
}

// A partitioned table whose partitions stand each after a PARTITION line: a
// partition whose INSERT INTO keyword is damaged would lose its rows.
TEST_F(E2eClassicLostLines, APartitionThatLostItsInsertIntoLineIsReported)
{
    const cd::bytes whole = e2e_dumps::partitioned_sales(true, {numbered("OTHER", 2)});
    const std::string text(whole.begin(), whole.end());

    outcome o = convert(whole);
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.counts, (strings{"other:2", "sales:5"}));

    for (const char* partition : {"P1", "P2"}) {
        SCOPED_TRACE(partition);
        const std::string line = std::string("PARTITION \"") + partition + "\"\n";
        cd::bytes data = whole;
        data[text.find(line) + line.size() + 3] = 'X';  // INSXRT
        o = convert(data);
        EXPECT_EQ(o.status, 1) << o.err;
        EXPECT_EQ(o.err, damaged("SALES", static_cast<std::int64_t>(text.find(line)),
                                 std::string("no INSERT INTO line follows the PARTITION line of ") + partition));
        EXPECT_EQ(std::count(o.counts.begin(), o.counts.end(), "other:2"), 1);
    }
}

// An export of one table whose INSERT INTO line lost a byte of its keyword
// or of a blank after a word, or whose CREATE TABLE line lost the line
// feed that ends it: no INSERT INTO line is read, but the field
// descriptions and rows up to their end marker are still there after the
// damaged line, which an export without rows never holds (those stay
// quiet: see the sound forms).
TEST_F(E2eClassicLostLines, AOneTableExportThatLostItsInsertIntoLineIsReported)
{
    struct form {
        const char* name;
        cd::bytes data;
    };
    const form forms[] = {
        {"table mode, the section runs to the closing lines", table_mode_export({keyed_53()})},
        {"user mode, ENDTABLE ends the section", export_with("USERS", {keyed_53()}, false)},
    };
    const std::uint8_t values[] = {'X', 0xC5, '#'};
    for (const form& f : forms) {
        const std::string text(f.data.begin(), f.data.end());
        const auto create = static_cast<std::int64_t>(text.find("CREATE TABLE \"A\""));
        const std::size_t insert = text.find("INSERT INTO \"A\"");
        // "INSERT INTO ", then the line feed before it.
        std::vector<std::pair<std::size_t, std::uint8_t>> changes;
        for (std::size_t i = 0; i < 12; ++i)
            changes.emplace_back(insert + i, values[i % 3]);
        changes.emplace_back(insert - 1, ' ');
        changes.emplace_back(insert - 1, 'X');
        for (const auto& [at, value] : changes) {
            SCOPED_TRACE(std::string(f.name) + ", byte " + std::to_string(at - insert) + " as " +
                         std::to_string(value));
            cd::bytes data = f.data;
            data[at] = value;
            const outcome o = convert(data);
            EXPECT_EQ(o.status, 1) << o.err;
            EXPECT_EQ(o.err, damaged("A", create, "no INSERT INTO line follows its CREATE TABLE line"));
            EXPECT_EQ(o.counts, strings{"a:0"});
        }
    }
}

// The small dump of each generation the row decoders tell apart, its
// tables of every kind of column (LONG, LONG RAW, LOBs) and a plain one,
// with both INSERT INTO keywords damaged: no INSERT INTO line is left in the
// export, and each table's rows are found by that generation's framing.
TEST_F(E2eClassicLostLines, RowsAfterADamagedInsertIntoLineAreFoundInEveryGeneration)
{
    for (const ora_rows::generation& g : ora_rows::generations) {
        SCOPED_TRACE(g.name);
        cd::bytes data = ora_rows::dump_of(g);
        const std::string text(data.begin(), data.end());
        for (const char* table : {"T", "U"})
            data[text.find(std::string("INSERT INTO \"") + table + "\"") + 3] = 'X';
        const outcome o = convert(data);
        EXPECT_EQ(o.status, 1) << o.err;
        const auto create = [&text](const char* table) {
            return static_cast<std::int64_t>(text.find(std::string("CREATE TABLE \"") + table + "\""));
        };
        EXPECT_EQ(o.err, damaged("T", create("T"), "no INSERT INTO line follows its CREATE TABLE line") +
                             damaged("U", create("U"), "no INSERT INTO line follows its CREATE TABLE line"));
        EXPECT_EQ(o.counts, (strings{"t:0", "u:0"}));
    }
}

// A partitioned table whose blocks follow one another without PARTITION
// lines: a later block whose INSERT INTO keyword is damaged stands right
// after the rows of the block before it.
TEST_F(E2eClassicLostLines, ALaterBlockThatLostItsInsertIntoLineIsReported)
{
    const cd::bytes whole = e2e_dumps::partitioned_sales(false, {numbered("OTHER", 2)});
    const std::string text(whole.begin(), whole.end());
    const std::size_t p2 = text.find("INSERT INTO \"SALES\" PARTITION (\"P2\")");
    ASSERT_NE(p2, std::string::npos);
    for (const std::size_t at : {p2 + 3, p2 + 6}) {
        SCOPED_TRACE(at - p2);
        cd::bytes data = whole;
        data[at] = 'X';
        const outcome o = convert(data);
        EXPECT_EQ(o.status, 1) << o.err;
        EXPECT_EQ(o.err, damaged("SALES", static_cast<std::int64_t>(p2), "its rows follow no INSERT INTO line"));
        EXPECT_EQ(o.counts, (strings{"other:2", "sales:2"}));
    }
}

// NUMBER(7, 2) whose comma or parenthesis is damaged never narrows to an
// integer or to scale 0, which would round the salaries: the column takes
// any number and every value arrives exactly, or the table is refused;
// either way the table is named.
TEST_F(E2eClassicLostLines, ANumberWhoseCommaOrParenthesisIsDamagedNeverNarrowsItsColumn)
{
    cd::table emp;
    emp.name = "EMP";
    emp.columns = {cd::number("ID", "NUMBER(6, 0)", true), cd::number("SAL", "NUMBER(7, 2)"),
                   cd::varchar2("NAME", 20)};
    const char* const salaries[] = {"18357.5", "800", "1300.25", "-0.01"};
    for (int i = 0; i < 4; ++i)
        emp.rows.push_back({cd::num(std::to_string(i + 1)), cd::num(salaries[i]), cd::text(L"n")});
    const cd::bytes whole = export_with("USERS", {numbered("A", 2), emp}, false);
    struct number_case {
        const char* type;
        bool arrives;
    };
    const number_case cases[] = {
        {"NUMBER(7K 2)", true}, {"NUMBER(7  2)", true}, {"NUMBER(7. 2)", true},
        {"NUMBER[7, 2)", false}, {"NUMBER(7, 2]", false}, {"NUMBER(7, 2 ", false},
    };
    for (const number_case& c : cases) {
        SCOPED_TRACE(c.type);
        const outcome o = convert(replaced(whole, "\"SAL\" NUMBER(7, 2)", std::string("\"SAL\" ") + c.type));
        EXPECT_EQ(o.status, 1) << o.err;
        EXPECT_EQ(std::count(o.counts.begin(), o.counts.end(), "a:2"), 1);
        if (c.arrives) {
            EXPECT_EQ(o.err, std::string("Error:\nTable EMP: column SAL has the type ") + c.type +
                                 ", whose precision and scale cannot be read; the column takes any number\n");
            EXPECT_EQ(rows("SELECT data_type || '|' || coalesce(numeric_scale::text, 'any') FROM "
                           "information_schema.columns WHERE table_name = 'emp' AND column_name = 'sal'"),
                      strings{"numeric|any"});
            EXPECT_EQ(rows("SELECT string_agg(sal::text, ',' ORDER BY id) FROM emp"),
                      strings{"18357.5,800,1300.25,-0.01"});
        } else {
            EXPECT_NE(o.err.find("Cannot parse table decription, [TABLE] EMP: "), std::string::npos) << o.err;
            EXPECT_EQ(std::count(o.counts.begin(), o.counts.end(), "emp:4"), 0);
        }
    }
}

// A damaged scale digit still reads as a type, one that keeps fewer digits
// than the values hold (a scale of 0 maps to an integer type, a minus sign
// gives a negative scale): the values that would be rounded are reported,
// never rounded; the others arrive. A sound negative scale, whose values
// Oracle rounded already, stays quiet.
TEST_F(E2eClassicLostLines, ADamagedScaleDigitNeverRoundsAValue)
{
    cd::table emp;
    emp.name = "EMP";
    emp.columns = {cd::number("ID", "NUMBER(6, 0)", true), cd::number("SAL", "NUMBER(7, 2)"),
                   cd::number("BUDGET", "NUMBER(10, -2)")};
    const char* const salaries[] = {"18357.5", "800", "1300.25", "-0.01"};
    const char* const budgets[] = {"1200", "-300", "0", "98765400"};
    for (int i = 0; i < 4; ++i)
        emp.rows.push_back({cd::num(std::to_string(i + 1)), cd::num(salaries[i]), cd::num(budgets[i])});
    const cd::bytes whole = export_with("USERS", {numbered("A", 2), emp}, false);
    const outcome sound = convert(whole);
    EXPECT_EQ(sound.status, 0) << sound.err;
    EXPECT_EQ(rows("SELECT string_agg(sal::text || '/' || budget::text, ',' ORDER BY id) FROM emp"),
              strings{"18357.50/1200,800.00/-300,1300.25/0,-0.01/98765400"});
    struct scale_case {
        const char* type;
        std::vector<int> refused;  // the records reported
        const char* arrived;       // the salaries of the others
    };
    const scale_case cases[] = {
        {"NUMBER(7, 0)", {1, 3, 4}, "800"},
        {"NUMBER(7, 1)", {3, 4}, "18357.5,800.0"},
        {"NUMBER(7,-2)", {1, 3, 4}, "800"},
    };
    for (const scale_case& c : cases) {
        SCOPED_TRACE(c.type);
        const outcome o = convert(replaced(whole, "\"SAL\" NUMBER(7, 2)", std::string("\"SAL\" ") + c.type));
        EXPECT_EQ(o.status, 1) << o.err;
        for (int record : c.refused) {
            const std::string lead = "EMP, record #" + std::to_string(record) + ": The value ";
            EXPECT_NE(o.err.find(lead), std::string::npos) << record << "\n" << o.err;
        }
        EXPECT_EQ(rows("SELECT coalesce(string_agg(sal::text, ',' ORDER BY id), '') FROM emp"),
                  strings{c.arrived});
    }
}

// An export without rows whose comma or blank between two column
// definitions is damaged: no field description tells the columns, so a
// list that does not read as column definitions is refused, never read as
// a table that lost a column.
TEST_F(E2eClassicLostLines, AColumnListThatDoesNotReadAsDefinitionsIsReported)
{
    abc_export d;
    const cd::bytes base = without_rows(d.data, d.tables);
    const std::string text(base.begin(), base.end());
    const std::size_t comma = text.find(", \"NAME\"", text.find("CREATE TABLE \"B\""));
    const std::pair<std::size_t, char> changes[] = {
        {comma, ' '}, {comma, 'X'}, {comma, ')'}, {comma + 1, 'X'}, {comma + 1, ','}, {comma + 1, '"'},
    };
    for (const auto& [at, value] : changes) {
        SCOPED_TRACE(std::to_string(at - comma) + " as " + value);
        cd::bytes data = base;
        data[at] = static_cast<std::uint8_t>(value);
        const outcome o = convert(data);
        EXPECT_EQ(o.status, 1) << o.err;
        EXPECT_EQ(o.err.rfind("Error:\nB: Cannot parse table decription, [TABLE] B: ", 0), 0u) << o.err;
        EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 2) << o.err;
        EXPECT_EQ(o.counts, (strings{"a:0", "c:0"}));
    }
}

// Bytes after the export's closing EXIT lines (a byte of the NUL fill that
// changed): every table arrives, the report says what the bytes are, and
// mode 0 replaces the database the run before made. A dump cut inside its
// last EXIT line is still one that ends early.
TEST_F(E2eClassicLostLines, BytesAfterTheEndOfTheExportAreCalledSo)
{
    abc_export d;
    const std::size_t end = d.data.size();
    ASSERT_EQ(std::string(d.data.end() - 10, d.data.end()), "EXIT\nEXIT\n");
    const std::string after = "Error:\nThe dump file holds bytes after the end of the export, from position ";
    struct end_case {
        const char* name;
        std::function<void(cd::bytes&)> change;
        std::string err;
    };
    // The cut first: over a database it made, mode 0 would refuse it.
    const end_case cases[] = {
        {"cut inside the last EXIT line", [](cd::bytes& b) { b.erase(b.end() - 2, b.end()); },
         "Error:\nThe dump file ends before the end of the export: it is truncated or incomplete. Tables found "
         "whole: 3.\n"},
        {"a byte of the NUL fill",
         [end](cd::bytes& b) {
             b.resize(4096, 0);
             b[end + 100] = 'Q';
         },
         after + std::to_string(end + 100) + " on (after its closing EXIT line): they are not read.\n"},
        {"a line right after the closing lines",
         [](cd::bytes& b) {
             for (char c : std::string("ENDTABLE\n"))
                 b.push_back(static_cast<std::uint8_t>(c));
         },
         after + std::to_string(end) + " on (after its closing EXIT line): they are not read.\n"},
    };
    for (const end_case& c : cases) {
        SCOPED_TRACE(c.name);
        cd::bytes data = d.data;
        c.change(data);
        const outcome o = convert(data);
        EXPECT_EQ(o.status, 1) << o.err;
        EXPECT_EQ(o.err, c.err);
        EXPECT_EQ(o.counts, (strings{"a:3", "b:5", "c:4"}));
    }
}

// An Oracle 8.0 export by SCOTT: A, then SALES partitioned into P1 (rows 1
// and 2) and P2 (3 to 5), each partition's rows after a PARTITION line of
// its own. Oracle 8.0 closes an export with one EXIT line and no ENDTABLE
// line, then NUL bytes to the block's end: no line after SALES's last
// PARTITION line ends it before the dump does.
cd::bytes oracle_8_0_partitioned()
{
    ora_dump_writer::header_fields h;
    h.header_token = "EXPORT:V08.00.05";
    h.marker = 0x0020;
    ora_dump_writer w;
    w.header(h);
    w.line("CONNECT SCOTT");
    ora_rows::gen8_options o;
    o.minor = 0;
    o.patch = 5;
    const cd::bytes description = ora_rows::description_gen8({{2, 22}, {1, 20}}, o);
    const std::string columns = " (\"ID\", \"NAME\") VALUES (:1, :2)";
    auto block = [&](const std::string& insert, int first, int last) {
        w.line(insert + columns);
        w.raw(description);
        // 8.0.5 leaves its LOB values after the row, behind two bytes.
        for (int i = first; i <= last; ++i)
            w.raw(ora_rows::row()
                      .value(ora_rows::number(std::to_string(i)))
                      .value(ora_rows::text(L"row " + std::to_wstring(i)))
                      .gap()
                      .data());
        w.raw(ora_rows::end_marker());
        w.raw(std::string("\n"));
    };
    w.line("TABLE \"A\"");
    w.line("CREATE TABLE \"A\" (\"ID\" NUMBER(6, 0), \"NAME\" VARCHAR2(20))  PCTFREE 10 PCTUSED 40");
    block("INSERT INTO \"A\"", 1, 2);
    w.line("TABLE \"SALES\"");
    w.line("CREATE TABLE \"SALES\" (\"ID\" NUMBER(6, 0), \"NAME\" VARCHAR2(20))  PCTFREE 10 PCTUSED 40 PARTITION BY "
           "RANGE (\"ID\") (PARTITION \"P1\" VALUES LESS THAN (3), PARTITION \"P2\" VALUES LESS THAN (MAXVALUE))");
    for (const auto& [partition, first, last] : {std::tuple{"P1", 1, 2}, std::tuple{"P2", 3, 5}}) {
        w.line(std::string("PARTITION \"") + partition + "\"");
        block(std::string("INSERT INTO \"SALES\" PARTITION (\"") + partition + "\")", first, last);
    }
    w.line("EXIT");
    cd::bytes data = w.data();
    data.resize((data.size() + 4095) / 4096 * 4096, 0);
    return data;
}

// The last table of the dump is partitioned, and its last partition lost
// its INSERT INTO keyword: its rows would be lost in silence. Whether an
// ENDTABLE line or the dump's end follows, it is reported, unless the dump
// is cut, where the line may lie past the cut.
TEST_F(E2eClassicLostLines, TheLastTablesPartitionThatLostItsInsertIntoLineIsReported)
{
    struct last_case {
        const char* name;
        cd::bytes whole;
        strings counts;
        int whole_before_cut;  // tables found whole when cut at P2: those before SALES
    };
    const last_case cases[] = {
        {"Oracle 8.0, closed by its EXIT line alone", oracle_8_0_partitioned(), {"a:2", "sales:5"}, 1},
        {"Oracle 12, closed by ENDTABLE and the EXIT lines", e2e_dumps::partitioned_sales(true), {"sales:5"}, 0},
    };
    for (const last_case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text(c.whole.begin(), c.whole.end());
        const std::string line = "PARTITION \"P2\"\n";
        const std::size_t at = text.find(line);
        ASSERT_NE(at, std::string::npos);

        outcome o = convert(c.whole);
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(o.err, "");
        EXPECT_EQ(o.counts, c.counts);

        cd::bytes data = c.whole;
        data[at + line.size() + 3] = 'X';  // INSXRT
        o = convert(data);
        EXPECT_EQ(o.status, 1) << o.err;
        EXPECT_EQ(o.err, damaged("SALES", static_cast<std::int64_t>(at),
                                 "no INSERT INTO line follows the PARTITION line of P2"));
        EXPECT_EQ(std::count(o.counts.begin(), o.counts.end(), "sales:2"), 1) << o.err;

        // Cut right after that PARTITION line: the cut is told, not damage,
        // and the database converted before stays.
        o = convert(cd::bytes(c.whole.begin(), c.whole.begin() + static_cast<std::ptrdiff_t>(at + line.size())));
        EXPECT_EQ(o.status, 255) << o.err;
        EXPECT_EQ(o.err, "Error:\nThe dump file ends before the end of the export: it is truncated or incomplete. "
                         "Tables found whole: " +
                             std::to_string(c.whole_before_cut) + ".\nError:\nThe database '" + db +
                             "' is not replaced: the dump file is truncated or incomplete.\n");
    }
}

// A type word the converter does not know: the column takes the type of
// its field description, or it is reported when no description gives one.
TEST_F(E2eClassicLostLines, AnUnknownTypeWordTakesItsDescriptionsTypeOrIsReported)
{
    abc_export d;
    // NUMBER(6, 0) read as VUMBER(6, 0): the description says NUMBER.
    cd::bytes data = replaced(d.data, "CREATE TABLE \"B\" (\"ID\" NUMBER", "CREATE TABLE \"B\" (\"ID\" VUMBER");
    outcome o = convert(data);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.counts, (strings{"a:3", "b:5", "c:4"}));
    EXPECT_EQ(rows("SELECT string_agg(id::text || '=' || name, ',' ORDER BY id) FROM b"),
              strings{"1=name 1,2=name 2,3=name 3,4=name 4,5=name 5"});
    EXPECT_EQ(rows("SELECT data_type FROM information_schema.columns WHERE table_name = 'b' AND column_name = 'id'"),
              strings{"numeric"});

    // The same damage in an export without rows, where no description says
    // anything; and a column of INTERVAL, which no decoder reads.
    data = replaced(without_rows(d.data, d.tables), "CREATE TABLE \"B\" (\"ID\" NUMBER",
                    "CREATE TABLE \"B\" (\"ID\" VUMBER");
    o = convert(data);
    EXPECT_EQ(o.status, 1) << o.err;
    EXPECT_EQ(o.err, "Error:\nTable B: column ID has the type VUMBER, which is not converted; the column holds "
                     "the bytes as the dump stores them\n");
    EXPECT_EQ(o.counts, (strings{"a:0", "b:0", "c:0"}));

    cd::table interval = numbered("I", 1);
    interval.columns[1] = {"SPAN", "INTERVAL DAY (2) TO SECOND (6)", ora_rows::entry(183, 11)};
    interval.rows = {{cd::num("1"), in_row(ora_rows::hex("80 00 00 01 3C 3C 3C 3B 9A CA 00"))}};
    o = convert(export_with("USERS", {interval}, false));
    EXPECT_EQ(o.status, 1) << o.err;
    EXPECT_EQ(o.err, "Error:\nTable I: column SPAN has the type INTERVAL, which is not converted; the column holds "
                     "the bytes as the dump stores them\n");
    EXPECT_EQ(o.counts, strings{"i:1"});
}

// The unknown type word in each generation's own small dump: every layout
// of the field descriptions, from Oracle 7 on, gives the column its type.
TEST_F(E2eClassicLostLines, AnUnknownTypeWordTakesItsDescriptionsTypeInEveryGeneration)
{
    const std::string tiny = "0." + std::string(129, '0') + "1";
    for (const ora_rows::generation& g : ora_rows::generations) {
        SCOPED_TRACE(g.name);
        // Its key holds values beyond NUMBER(10, 2): only NUMBER takes them.
        const outcome o = convert(replaced(ora_rows::dump_of(g), "\"N\" NUMBER(10, 2)", "\"N\" VUMBER(10, 2)"));
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(o.err, "");
        EXPECT_EQ(o.counts, (strings{"t:3", "u:2"}));
        EXPECT_EQ(rows("SELECT data_type FROM information_schema.columns WHERE table_name = 't' AND column_name = 'n'"),
                  strings{"numeric"});
        EXPECT_EQ(rows("SELECT n::text FROM t ORDER BY n"),
                  (strings{"-1234567890123456789012345678901234567890", tiny, "12.34"}));
    }
}

}  // namespace
