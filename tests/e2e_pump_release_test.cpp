// velcagent on Data Pump exports of Oracle 21c and 23ai: the real dumps of
// both releases (skipped without the real data), and writer-made dumps with
// what those releases showed: tables without rows described only in the
// master table with their keys before their columns, short CLOB values in
// UTF-16, and a table whose only definition is damaged.

#include "e2e_support.h"
#include "ora_dump_writer_pump.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using e2e::e2e_test;
using ora_pump::bytes;
using ora_pump::column;
using ora_pump::export_table;
using ora_pump::export_writer;
using strings = std::vector<std::string>;

class E2ePumpRelease : public e2e_test {
protected:
    // Every table the master table lists arrived, with as many rows as its
    // TABLE_DATA row says the export wrote.
    void expect_every_listed_table(std::size_t listed)
    {
        const strings names = rows("SELECT DISTINCT lower(object_name) FROM sys_export_schema_01 "
                                   "WHERE object_type = 'TABLE' AND object_name IS NOT NULL ORDER BY 1");
        EXPECT_EQ(names.size(), listed);
        strings expected = names;
        expected.push_back("sys_export_schema_01");
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(tables(), expected);
        for (const std::string& name : names) {
            SCOPED_TRACE(name);
            EXPECT_EQ(count(name), query("SELECT sum(completed_rows) FROM sys_export_schema_01 WHERE object_type = "
                                         "'TABLE_DATA' AND lower(object_name) = " +
                                         quote(name)));
        }
    }
};

// --- the real dumps ----------------------------------------------------------------

const char* const empty_21c_tables[] = {"taaabb_basctm", "taaabb_bchklc", "taaabb_bcmmtm",
                                        "taaabb_bevalm", "taaabb_bperfm", "taaabb_bpovwm",
                                        "taaabb_bpqnam", "taaabb_brsltm", "taaabb_bschdm"};

// 21c: nine tables have no rows, and only the UTF-16 TABLE_T documents of
// the master table describe them, with their constraint lists before their
// column lists. Short CLOB values are UTF-16 without a single zero byte.
TEST_F(E2ePumpRelease, Real21cExportArrivesWhole)
{
    const std::string src = real_copy("datapump_21c_schema.dmp");
    if (src.empty())
        GTEST_SKIP() << "no real data";
    const e2e::result r = run(args(src, {"--mode=0"}));
    ASSERT_EQ(r.status, 0) << e2e::describe(r);
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("Converting Oracle dump file (31 tables)\n"), std::string::npos) << r.out;
    expect_every_listed_table(30);
    EXPECT_EQ(count("sys_export_schema_01"), "2174");
    EXPECT_EQ(count("taaabb_bitemm"), "172");
    EXPECT_EQ(count("taaabb_ccodem"), "119");
    EXPECT_EQ(count("taaabb_btermm"), "68");

    for (const char* t : empty_21c_tables) {
        SCOPED_TRACE(t);
        EXPECT_EQ(count(t), "0");
        EXPECT_FALSE(columns(t).empty());
    }
    EXPECT_EQ(columns("taaabb_basctm"),
              (strings{"asct_id|character varying|128|||NO", "del_yn|character varying|4|||YES",
                       "fst_enr_dtm|timestamp without time zone||||YES", "fst_enr_usid|character varying|56|||YES",
                       "guid|character varying|152|||YES", "guid_prg_sno|bigint||64|0|YES",
                       "lst_chg_dtm|timestamp without time zone||||YES", "lst_chg_usid|character varying|56|||YES",
                       "asct_sts|character varying|80|||NO", "cnrc_dt|timestamp without time zone||||YES",
                       "cnrc_plc|character varying|800|||YES", "cnrc_tm|character varying|40|||YES",
                       "dbr_tp|character varying|80|||YES", "prj_mng_no|character varying|128|||YES",
                       "prj_sno|bigint||64|0|YES"}));
    const strings keys = primary_keys();
    EXPECT_EQ(keys.size(), 29u);  // TAAABB_BPROJM has none
    EXPECT_NE(std::find(keys.begin(), keys.end(), "taaabb_basctm:asct_id"), keys.end());
    for (const char* t : empty_21c_tables) {
        SCOPED_TRACE(t);
        EXPECT_EQ(std::count_if(keys.begin(), keys.end(),
                                [&](const std::string& k) { return k.rfind(std::string(t) + ":", 0) == 0; }),
                  1);
    }

    EXPECT_EQ(rows("SELECT ivg_sno, ivg_cone FROM taaabb_brivgm WHERE ivg_sno IN ('857ccebc8ff54ca2847b8140b2a54afa', "
                   "'9346b047723f43ebaac47cc84b8149b3', '6452b4da96e843f8b2e287d8625d07f8', "
                   "'6461f526789644d8842e23c58d0ce2a4') ORDER BY 1"),
              (strings{"6452b4da96e843f8b2e287d8625d07f8|\xEA\xB8\x80\xEB\xA1\x9C\xEB\xB2\x8C",
                       "6461f526789644d8842e23c58d0ce2a4|\xEC\x9A\x94\xEA\xB2\x83\xEB\x8F\x84 "
                       "\xEC\x9D\xB4\xEC\x83\x81\xED\x95\xA9\xEB\x8B\x88\xEB\x8B\xB9.",
                       "857ccebc8ff54ca2847b8140b2a54afa|\xEC\x9D\xB4\xEC\x83\x81\xEC\x9D\xB4\xEC\x83\x81",
                       "9346b047723f43ebaac47cc84b8149b3|\xE3\x85\x87\xE3\x85\x87"}));
    // Column defaults, which only the TABLE_T documents declare: the 'N'
    // and 'Y' texts arrive, SYSDATE (29 columns) does not.
    EXPECT_EQ(rows("SELECT column_default, count(*) FROM information_schema.columns WHERE table_schema = 'public' "
                   "AND column_default IS NOT NULL GROUP BY 1 ORDER BY 1"),
              (strings{"'N'::character varying|18", "'Y'::character varying|3"}));
    // The master table's TABLE rows hold their documents whole.
    EXPECT_EQ(query("SELECT count(*) FROM sys_export_schema_01 WHERE object_type = 'TABLE' "
                    "AND xml_clob LIKE '<?xml%<TABLE_T>%</ROWSET>%'"),
              "30");
}

// 23ai writes file version 6.1, whose first block leaves the master table's
// place to the header's copy in the last block, and groups NULL LOB values:
// the master table's rows with an inline CLOB after two NULL LOBs must be
// read whole.
TEST_F(E2ePumpRelease, Real23aiExportArrivesWhole)
{
    const std::string src = real_copy("datapump_23ai_music.dmp");
    if (src.empty())
        GTEST_SKIP() << "no real data";
    const e2e::result r = run(args(src, {"--mode=0"}));
    ASSERT_EQ(r.status, 0) << e2e::describe(r);
    EXPECT_EQ(r.err, "");
    expect_every_listed_table(8);
    EXPECT_EQ(rows("SELECT lower(object_name) || '|' || completed_rows FROM sys_export_schema_01 "
                   "WHERE object_type = 'TABLE_DATA' AND object_name IS NOT NULL ORDER BY 1"),
              (strings{"albums|3", "artist_members|4", "artists|6", "labels|4", "members|4", "releases|4",
                       "track_features|1", "tracks|3"}));
    EXPECT_EQ(rows("SELECT album_id, title FROM albums ORDER BY 1"),
              (strings{"1|Abbey Road", "2|Hollywood's Bleeding", "3|The Dark Side of the Moon"}));
    EXPECT_EQ(primary_keys(),
              (strings{"albums:album_id", "artist_members:artist_id,member_id", "artists:artist_id",
                       "labels:label_id", "members:member_id", "releases:release_id",
                       "track_features:track_id,guest_artist_id", "tracks:track_id"}));
    // Every row of the master table, in process order from -73 to 98, each
    // TABLE row with its document whole.
    EXPECT_EQ(count("sys_export_schema_01"), "1831");
    EXPECT_EQ(query("SELECT min(process_order) || ' ' || max(process_order) FROM sys_export_schema_01"), "-73 98");
    EXPECT_EQ(query("SELECT count(*) FROM sys_export_schema_01 WHERE object_type = 'TABLE' "
                    "AND xml_clob LIKE '<?xml%<TABLE_T>%</ROWSET>%'"),
              "8");
}

// --- writer-made dumps ---------------------------------------------------------------

bytes number(std::int64_t v) { return ora_pump::value(ora_rows::number(std::to_string(v))); }

const std::vector<column> note_columns = {
    {"ID", 2, 22, 4, 0, 0, true},
    {"NOTE", 112, 4000, {}, {}, 873},
    {"TAG", 1, 10, {}, {}, 873},
};

// A row of NOTES: ID and TAG in row, NOTE as the record's one LOB group.
bytes note_row(std::int64_t id, const std::wstring& note)
{
    const bytes text = ora_rows::utf16be(note);
    return ora_pump::lob_record(0x08, {number(id), ora_pump::value(ora_rows::text(L"t", 65001))}, ora_pump::inline_lob(text));
}

// Short CLOB values of a multi-byte database set are UTF-16 however few
// their characters, whether or not a zero byte is among them; and a table
// without rows that only the master table describes, its keys written
// before its columns as 21c writes them, arrives with its columns and keys.
TEST_F(E2ePumpRelease, ShortClobTextAndATableOnlyTheMasterTableDescribes)
{
    export_table notes{"APP", "NOTES", note_columns, {}, {{"PK_NOTES", 2, {"ID"}}}, {}, true};
    notes.rows = {note_row(1, L"\uC774"), note_row(2, L"\uC774\uC0C1"), note_row(3, L"\u3147\uC0C1\uC774"),
                  note_row(4, L"A"), note_row(5, L"\uAE00\uB85C\uBC8C")};
    const export_table empty{"APP",
                             "EMPTY",
                             {{"K", 2, 22, 6, 0, 0, true}, {"LABEL", 1, 30, {}, {}, 873}, {"AT", 12, 7, {}, {}}},
                             {},
                             {{"PK_EMPTY", 2, {"K"}}, {"UK_EMPTY", 3, {"LABEL"}}},
                             {},
                             false,
                             true};
    const std::string src = write_dump("release.dmp", export_writer::whole({notes, empty}));
    const e2e::result r = run(args(src, {"--mode=0"}));
    ASSERT_EQ(r.status, 0) << e2e::describe(r);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(tables(), (strings{"empty", "notes", "sys_export_schema_01"}));
    EXPECT_EQ(rows("SELECT id, note, length(note) FROM notes ORDER BY id"),
              (strings{"1|\xEC\x9D\xB4|1", "2|\xEC\x9D\xB4\xEC\x83\x81|2",
                       "3|\xE3\x85\x87\xEC\x83\x81\xEC\x9D\xB4|3", "4|A|1",
                       "5|\xEA\xB8\x80\xEB\xA1\x9C\xEB\xB2\x8C|3"}));
    EXPECT_EQ(columns("empty"), (strings{"k|integer||32|0|NO", "label|character varying|30|||YES",
                                         "at|timestamp without time zone||||YES"}));
    EXPECT_EQ(count("empty"), "0");
    EXPECT_EQ(primary_keys(), (strings{"empty:k", "notes:id"}));
    EXPECT_EQ(query("SELECT count(*) FROM pg_index i JOIN pg_class c ON c.oid = i.indrelid "
                    "WHERE c.relname = 'empty' AND i.indisunique AND NOT i.indisprimary"),
              "1");
}

// A listed table whose only definition, its TABLE_T document in the master
// table, is damaged is reported by name, and the run exits 1; the others
// arrive. So is one whose stream document is damaged: it arrives from the
// master table's document without its rows, which is reported too.
TEST_F(E2ePumpRelease, ATableWithADamagedDefinitionIsReported)
{
    export_table notes{"APP", "NOTES", note_columns, {}, {{"PK_NOTES", 2, {"ID"}}}, {}, true};
    notes.rows = {note_row(1, L"one"), note_row(2, L"two")};
    const export_table empty{"APP", "EMPTY", {{"K", 2, 22, 6, 0, 0, true}}, {}, {{"PK_EMPTY", 2, {"K"}}},
                             {},    false,   true};
    const bytes whole = export_writer::whole({notes, empty});
    struct damage_case {
        const char* name;
        bytes needle;  // the damage goes into the byte at offset in the first match
        std::size_t offset;
        std::string err;
        strings tables;
    };
    // One byte inside a tag of each document.
    const std::string empty_name = "<NAME>EMPTY</NAME>";
    const damage_case cases[] = {
        {"the TABLE_T document of a table without rows", ora_pump::utf16be(empty_name), 3,
         "Error:\nTable EMPTY: its definition is not in the dump\n", {"notes", "sys_export_schema_01"}},
        {"the stream document of a table with rows", bytes{'<', 'S', 'T', 'R', 'M', 'T', 'A', 'B', 'L', 'E'}, 2,
         "Error:\nTable NOTES: 0 rows read, the export wrote 2\n", {"empty", "notes", "sys_export_schema_01"}},
    };
    for (const damage_case& c : cases) {
        SCOPED_TRACE(c.name);
        bytes b = whole;
        auto at = std::search(b.begin(), b.end(), c.needle.begin(), c.needle.end());
        ASSERT_NE(at, b.end());
        at[static_cast<std::ptrdiff_t>(c.offset)] ^= 0x01;
        const std::string src = write_dump("damaged.dmp", b);
        const e2e::result r = run(args(src, {"--mode=0"}));
        EXPECT_EQ(r.status, 1) << e2e::describe(r);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(tables(), c.tables);
    }
}

// A dump whose header bytes a text editor replaced (EF BF BD for each byte
// it could not read, the bytes after them moved on) is called damaged, not
// a non-leading part of a multi-file dump, and the destination stays.
TEST_F(E2ePumpRelease, AHeaderATextEditorSavedIsCalledDamaged)
{
    export_table notes{"APP", "NOTES", note_columns, {}, {}, {}, true};
    notes.rows = {note_row(1, L"one")};
    bytes b = export_writer::whole({notes});
    const bytes replaced = ora_rows::hex("EF BF BD EF BF BD");
    b.insert(b.begin() + 30, replaced.begin(), replaced.end());
    const std::string src = write_dump("edited.dmp", b);
    create_db(db);
    exec("CREATE TABLE keep (id int)");
    const e2e::result r = run(args(src, {"--mode=0"}));
    EXPECT_EQ(r.status, 255) << e2e::describe(r);
    EXPECT_EQ(r.err, "Error:\nThe dump file is damaged or is not an Oracle dump: its Data Pump header (file version 4.1) "
                     "gives the part number 61375, and it holds the bytes EF BF BD at offset 30, which a text editor "
                     "writes in place of bytes it cannot read.\n");
    EXPECT_EQ(tables(), strings{"keep"});
}

// One byte of a stream document's SEGCOL_NUM: the rows hold the columns in
// the order of those numbers, so a repeated one would put the values under
// other columns' types. The table is reported, and the others arrive.
TEST_F(E2ePumpRelease, AStreamDocumentThatRepeatsAColumnNumberIsReported)
{
    export_table notes{"APP", "NOTES", note_columns, {}, {}, {}, true};
    notes.rows = {note_row(1, L"one"), note_row(2, L"two")};
    export_table other{"APP", "OTHER", {{"K", 2, 22, 6, 0, 0, true}}, {}, {}, {}, true};
    other.rows = {ora_pump::record({number(7)})};
    bytes b = export_writer::whole({notes, other});
    const std::string second = "<SEGCOL_NUM>2</SEGCOL_NUM>";
    auto at = std::search(b.begin(), b.end(), second.begin(), second.end());
    ASSERT_NE(at, b.end());
    at[12] = '3';
    const std::string src = write_dump("damaged.dmp", b);
    const e2e::result r = run(args(src, {"--mode=0"}));
    EXPECT_EQ(r.status, 1) << e2e::describe(r);
    EXPECT_EQ(r.err, "Error:\nNOTES: the table's column numbers in its metadata are not 1 to 3, each once: the "
                     "metadata is damaged\n");
    EXPECT_EQ(tables(), (strings{"other", "sys_export_schema_01"}));
    EXPECT_EQ(count("other"), "1");
}

// A byte of a tag of the master table's own stream document: the file holds
// all its header declares, so it is damaged, not cut short. The tables
// arrive; mode 0 does not replace a database with it, as the export cannot
// be told whole without its master table.
TEST_F(E2ePumpRelease, AMasterTableWhoseTagIsDamagedIsCalledDamaged)
{
    export_table notes{"APP", "NOTES", note_columns, {}, {}, {}, true};
    notes.rows = {note_row(1, L"one")};
    export_writer e;
    e.table(notes);
    const export_writer::unit master = e.master({notes});
    bytes b = e.data();
    const std::string tag = "<STRMTABLE_T>";
    auto at = std::search(b.begin() + master.document, b.end(), tag.begin(), tag.end());
    ASSERT_NE(at, b.end());
    at[6] = '@';
    const std::string src = write_dump("damaged.dmp", b);
    const e2e::result r = run(args(src, {"--mode=0"}));
    EXPECT_EQ(r.status, 1) << e2e::describe(r);
    EXPECT_EQ(r.err, "Error:\nThe dump file is damaged: the export's master table SYS.SYS_EXPORT_SCHEMA_01, which its "
                     "header places at position " +
                         std::to_string(master.start) + ", cannot be read there. Tables found whole: 1.\n");
    EXPECT_EQ(tables(), strings{"notes"});
    EXPECT_EQ(count("notes"), "1");
}

// The file an external table of the ORACLE_DATAPUMP driver unloads its rows
// into has a Data Pump header with "BA" where an export gives its part
// number: it is no part of an export, and nothing is done.
TEST_F(E2ePumpRelease, AnExternalTableUnloadFileIsNotAnExportDump)
{
    export_table notes{"APP", "NOTES", note_columns, {}, {}, {}, true};
    notes.rows = {note_row(1, L"one")};
    bytes b = export_writer::whole({notes});
    b[33] = 0x42;
    b[34] = 0x41;
    const std::string src = write_dump("unload.dmp", b);
    create_db(db);
    exec("CREATE TABLE keep (id int)");
    const e2e::result r = run(args(src, {"--mode=0"}));
    EXPECT_EQ(r.status, 255) << e2e::describe(r);
    EXPECT_EQ(r.err, "Error:\nThe file is not an export dump: its Data Pump header (file version 4.1) is that of a "
                     "file an external table unloaded its rows into (ORACLE_DATAPUMP), which this program does not "
                     "read.\n");
    EXPECT_EQ(tables(), strings{"keep"});
}

}  // namespace
