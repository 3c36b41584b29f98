// Classic row decoding: lengths and their slides, the field descriptions of
// each generation, whole rows with their end markers and LOB trailers, a
// round trip of every type through every generation, and the rows of the
// real classic dump.
#include "ora_dump_reader.h"
#include "ora_dump_reader_th.h"
#include "ora_dump_reader_th_10.h"
#include "ora_dump_reader_th_7.h"
#include "ora_dump_reader_th_8.h"
#include "ora_dump_reader_th_9.h"
#include "ora_dump_stream.h"
#include "ora_dump_writer_rows.h"
#include "t_orcale_ftd.h"
#include "udb_record.h"
#include "udb_schema.h"

#include <gtest/gtest.h>

#include "test_support.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <string>

namespace {

using ora_rows::bytes;
using ora_rows::hex;
using T = t_orcale_ftd;

// The columns of one test table, owned here as a table would own them.
struct columns {
    std::vector<std::unique_ptr<t_orcale_ftd>> owned;
    udb_schema schema;
    // Builds the column from size, Oracle type, name and variant type, and adds it to both the
    // owned list and the schema. It returns the column so a test can set charset_id or row_object
    // afterwards. The reference stays valid after later adds because each column lives on the
    // heap.
    t_orcale_ftd& add(const std::wstring& name, std::int32_t ora_type, VARTYPE vt, std::uint32_t size = 0)
    {
        owned.push_back(std::make_unique<t_orcale_ftd>(size, ora_type, name, vt));
        schema.push_back(owned.back().get());
        return *owned.back();
    }
    // Gives the column names in schema order. Tests pass them to set_field_names when the INSERT
    // order is the same as the schema order.
    std::vector<std::wstring> names() const
    {
        std::vector<std::wstring> n;
        for (const auto& c : owned)
            n.push_back(c->name);
        return n;
    }
};

// A stream over prefix bytes and then data, standing at the data.
constexpr std::int64_t data_at = 4;

// Puts data_at filler bytes in front of the data and seeks past them, so the stream stands at the
// data. Reader messages then give absolute positions: a refusal at the first data byte reports
// position 4, not 0.
std::unique_ptr<ora_dump_stream> stream_at(const bytes& data)
{
    bytes all(data_at, 0x0A);
    all.insert(all.end(), data.begin(), data.end());
    auto s = std::make_unique<ora_dump_stream>(std::make_unique<ora_dump_memory_source>(all));
    s->seek(data_at);
    return s;
}

bytes concat(std::initializer_list<bytes> parts)
{
    bytes out;
    for (const bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Compares two variants by variant type first and then by value. For R4 and R8, two NaNs are equal
// and the sign bit must match, so -0.0f does not equal 0.0f. The every_type rows use -0.0f and a
// quiet NaN. A variant type not listed here compares unequal.
bool same(const ole_variant& a, const ole_variant& b)
{
    if (a.get_vt() != b.get_vt())
        return false;
    switch (a.get_vt()) {
    case VT_EMPTY:
    case VT_NULL:
        return true;
    case VT_DECIMAL:
        return a.get_decimal() == b.get_decimal();
    case VT_R8:
        return (std::isnan(a.get_r8()) && std::isnan(b.get_r8())) ||
               (a.get_r8() == b.get_r8() && std::signbit(a.get_r8()) == std::signbit(b.get_r8()));
    case VT_R4:
        return (std::isnan(a.get_r4()) && std::isnan(b.get_r4())) ||
               (a.get_r4() == b.get_r4() && std::signbit(a.get_r4()) == std::signbit(b.get_r4()));
    case VT_I1:
        return a.get_i1() == b.get_i1();
    case VT_I2:
        return a.get_i2() == b.get_i2();
    case VT_I4:
        return a.get_i4() == b.get_i4();
    case VT_I8:
        return a.get_int64() == b.get_int64();
    case VT_BSTR:
        return a.get_bstr() == b.get_bstr();
    case VT_DATE:
        return a.get_time() == b.get_time();
    case VT_BYTE_ARRAY:
        return a.get_bytes() == b.get_bytes();
    default:
        return false;
    }
}

// Renders a variant for failure messages. Byte arrays show only their count, so a 9200-byte LONG
// RAW value does not flood the output.
std::string show(const ole_variant& v)
{
    if (v.get_vt() == VT_BYTE_ARRAY)
        return "bytes[" + std::to_string(v.byte_count()) + "]";
    return std::to_string(v.get_vt()) + ":" + v.to_string();
}

// Parses decimal text such as "-1234567890123456789012345678901234567890" into a decimal variant.
// A parse that is not ok records a non-fatal failure naming the text, but a variant is still
// returned.
ole_variant dec(const char* text)
{
    ole_decimal d;
    EXPECT_EQ(ole_decimal::parse(text, d), ole_number_status::ok) << text;
    return ole_variant(d);
}

// The us argument is in the unit of the every_type ts[6] field. The writer gets that field
// multiplied by 1000, so 346906 here matches 346906000 given to ora_rows::timestamp.
ole_variant when(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int us = 0)
{
    return ole_variant(tk_test::systemtime(y, mo, d, h, mi, s, us));
}

// Parses text such as "3.56789" or "1e-130" as a double with std::from_chars. If the parse fails,
// 0 is returned.
double dbl(const char* text)
{
    double d = 0;
    std::from_chars(text, text + std::strlen(text), d);
    return d;
}

// Reads the rows of a block from the stream's position up to its end
// marker; failures are collected, and a framing loss ends the block.
struct block_result {
    std::vector<std::unique_ptr<udb_record>> rows;
    std::vector<std::string> failures;
    // Position of the block's end marker as check_for_eof left the stream there. It stays -1 when
    // the block ended by a framing loss or hit the iteration guard.
    std::int64_t end = -1;
};

// Each pass first asks check_for_eof whether the end marker stands at the stream position. If not,
// it reads one row with get_record, which sets next to the following row's start even when the row
// itself throws. A thrown tk_exception is kept as text, and reading goes on at next. A null record
// with a valid next adds nothing. NullsAndTheGap shows that check_for_eof leaves the stream at the
// marker, which is why tell() is the end.
block_result read_block(ora_dump_reader_th& th, ora_dump_stream& s, const udb_schema& schema, std::int64_t end_pos)
{
    block_result r;
    // Caps the loop at 10000 rows, so a reader that keeps returning the same next cannot spin
    // forever. Hitting the cap is reported as "no end".
    for (int guard = 0; guard < 10000; ++guard) {
        if (th.check_for_eof(s)) {
            r.end = s.tell();
            return r;
        }
        std::int64_t next = -1;
        try {
            auto rec = th.get_record(s, schema, end_pos, next);
            if (rec)
                r.rows.push_back(std::move(rec));
        } catch (const tk_exception& e) {
            r.failures.push_back(e.what());
        }
        // A negative next means the reader could not tell where the following row starts. Going on
        // would guess at the framing, so the block ends here with what was read.
        if (next < 0)
            return r;
        s.seek(next);
    }
    ADD_FAILURE() << "no end";
    return r;
}

// ---------------------------------------------------------------------------
// Lengths

TEST(OraDumpRows, FieldLengthTable)
{
    // Drives get_field_length through a table of raw length bytes for a NUMBER(22) and a DATE(7)
    // column. The lengths are little-endian: "05 00" reads as 5 and moves 2 bytes. "FF FF" returns
    // 0xFFFF and moves 0 bytes, leaving that marker for the caller. "16 05 00" first reads 0x0516,
    // which the NUMBER column refuses. The window then slides one byte, reads 5, and ends 3 bytes
    // on.
    ora_dump_reader_th_10 th;
    t_orcale_ftd number(22, T::ora_number, L"N", VT_DECIMAL);
    t_orcale_ftd date(7, T::ora_date, L"D", VT_DATE);
    struct row {
        const t_orcale_ftd* column;
        const char* hex;
        int expected;  // -1: message 15 at data_at
        // How far the stream stands past data_at after the read. It is 0 for FF FF and 2 or 3
        // otherwise, depending on whether a slide happened.
        std::int64_t after;
    } rows[] = {
        {&number, "05 00 C1", 5, 2},
        {&number, "FE FF", 0xFFFE, 2},
        {&number, "FF FF", 0xFFFF, 0},
        {&number, "00 00", 0, 2},
        {&number, "15 00", 21, 2},
        // 0x0516 is refused; the window slides one byte on to 05 00.
        {&number, "16 05 00", 5, 3},
        {&number, "16 00", -1, 0},
        {&date, "07 00", 7, 2},
        // 00 07 reads as 0x0700, slides to 0x7807 and then 0x0178: refused.
        {&date, "00 07 78 01 02", -1, 0},
        // The first slide finds the length one byte on.
        {&date, "01 07 00", 7, 3},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.hex);
        auto s = stream_at(hex(r.hex));
        // A refused length must throw ora_framing_error at level 0. Its message points at data_at,
        // where the refused window began, not at where the slide gave up.
        if (r.expected < 0) {
            try {
                th.get_field_length(*s, r.column);
                FAIL();
            } catch (const ora_framing_error& e) {
                EXPECT_EQ(std::string(e.what()), "Unexpected data at position: " + std::to_string(data_at));
                EXPECT_EQ(e.level, 0);
            }
            continue;
        }
        EXPECT_EQ(th.get_field_length(*s, r.column), r.expected);
        EXPECT_EQ(s->tell() - data_at, r.after);
    }
}

// With both charset classes set to 1, a VARCHAR2(10) accepts up to 40 bytes and an NVARCHAR2(10)
// up to 30. With a default dump_info the limits drop to 10 and 20. TIMESTAMP accepts lengths 7, 11
// and 13 but not 12. BINARY_FLOAT needs exactly 4 and BINARY_DOUBLE exactly 8. NUMBER(22) accepts
// 21 but not 22. The five codes from 0xFFF0 on are accepted for NUMBER whatever its size.
TEST(OraDumpRows, CheckLengthRules)
{
    ora_dump_reader_th_10 th;
    t_orcale_ftd v10(10, T::ora_varchar2, L"V", VT_BSTR);
    t_orcale_ftd n10(10, T::ora_nvarchar2, L"NV", VT_BSTR);
    t_orcale_ftd ts(11, T::ora_timestamp, L"T", VT_DATE);
    t_orcale_ftd bf(4, T::ora_binary_float, L"BF", VT_R4);
    t_orcale_ftd bd(8, T::ora_binary_double, L"BD", VT_R8);
    t_orcale_ftd num(22, T::ora_number, L"N", VT_DECIMAL);
    dump_info utf8;
    utf8.charset_class = 1;
    utf8.ncharset_class = 1;
    th.set_dump_info(utf8);
    EXPECT_TRUE(th.check_length(&v10, 40));
    EXPECT_FALSE(th.check_length(&v10, 41));
    EXPECT_TRUE(th.check_length(&n10, 30));
    EXPECT_FALSE(th.check_length(&n10, 31));
    // Going back to a default dump_info shows that the byte limits follow the current dump info
    // rather than the one in force when the column was made.
    th.set_dump_info(dump_info());
    EXPECT_TRUE(th.check_length(&v10, 10));
    EXPECT_FALSE(th.check_length(&v10, 11));
    EXPECT_TRUE(th.check_length(&n10, 20));
    EXPECT_FALSE(th.check_length(&n10, 21));
    for (int l : {7, 11, 13})
        EXPECT_TRUE(th.check_length(&ts, static_cast<std::uint16_t>(l))) << l;
    EXPECT_FALSE(th.check_length(&ts, 12));
    EXPECT_TRUE(th.check_length(&bf, 4));
    EXPECT_FALSE(th.check_length(&bf, 8));
    EXPECT_TRUE(th.check_length(&bd, 8));
    EXPECT_FALSE(th.check_length(&bd, 4));
    EXPECT_TRUE(th.check_length(&num, 21));
    EXPECT_FALSE(th.check_length(&num, 22));
    for (int code : {0xFFF0, 0xFFFA, 0xFFFC, 0xFFFD, 0xFFFE})
        EXPECT_TRUE(th.check_length(&num, static_cast<std::uint16_t>(code)));
}

// ---------------------------------------------------------------------------
// Field descriptions

std::unique_ptr<ora_dump_reader_th> decoder(int generation, int minor = 1, int patch = 7)
{
    switch (generation) {
    case 7:
        return ora_dump_reader_th::create(7, "");
    case 8: {
        std::string header = "EXPORT:V08.0" + std::to_string(minor) + ".0" + std::to_string(patch);
        return ora_dump_reader_th::create(8, header);
    }
    default:
        return ora_dump_reader_th::create(generation, "EXPORT:V" + std::to_string(generation) + ".02.00");
    }
}

// Runs each generation's field description through skip_field_description. Each one is followed by
// a row's first bytes, so reading even one byte too far or too short shows up in tell(). The flag
// column is the m_skip_blob_flag each description should leave: 0 for 8.0.5 with its LOB item, 9
// clob, 10 blob and 10 sdo, and 1 otherwise.
TEST(OraDumpRows, SkipFieldDescriptionTable)
{
    using ora_rows::entry;
    entry num{2, 22};
    entry text{1, 20};
    entry clob{112, 4000};
    clob.charset_id = 873;
    clob.lob_name = "DOC";
    entry blob{113, 86};
    blob.lob_name = "PIC";
    entry sdo{121, 1};
    sdo.object_pieces[0] = "MDSYS";
    sdo.object_pieces[1] = "SDO_GEOMETRY";
    sdo.object_pieces[2] = "";
    entry e871{871, 4};

    struct row {
        const char* name;
        int generation, minor, patch;
        bytes description;
        std::int16_t flag;
    };
    ora_rows::gen8_options o805;
    o805.minor = 0;
    o805.patch = 5;
    o805.lob_count = 1;
    // One LOB item follows the entries in the 8.0.5 form. o806 copies it and changes only the
    // patch, yet the expected flag goes from 0 to 1.
    o805.lob_items = {hex("02 01 02 03 04")};
    ora_rows::gen8_options o806 = o805;
    o806.patch = 6;
    ora_rows::gen8_options o817;
    o817.skip_flag = 1;
    ora_rows::gen9_options plain9;
    plain9.skip_flag = 1;
    std::vector<row> rows = {
        {"7", 7, 0, 0, ora_rows::description_gen7({num, text}), 1},
        {"7 with 871", 7, 0, 0, ora_rows::description_gen7({num, e871}), 1},
        {"8.0.5", 8, 0, 5, ora_rows::description_gen8({num, text}, o805), 0},
        {"8.0.6", 8, 0, 6, ora_rows::description_gen8({num, text}, o806), 1},
        {"8.1.7", 8, 1, 7, ora_rows::description_gen8({num, text}, o817), 1},
        {"9 plain", 9, 0, 0, ora_rows::description_gen9({num, text}, 9, plain9), 1},
        {"9 clob", 9, 0, 0, ora_rows::description_gen9({text, clob, num}, 9, {}), 0},
        {"10 blob", 10, 0, 0, ora_rows::description_gen9({num, blob}, 10, {}), 0},
        {"10 sdo", 10, 0, 0, ora_rows::description_gen9({num, sdo}, 10, {}), 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        auto th = decoder(r.generation, r.minor, r.patch);
        columns c;
        c.add(L"A", T::ora_number, VT_DECIMAL, 22);
        t_orcale_ftd& b = c.add(L"B", T::ora_varchar2, VT_BSTR, 20);
        // Column C starts with the unknown type and no size. The entries decide whether
        // skip_field_description gives it a type.
        t_orcale_ftd& third = c.add(L"C", T::ora_unknown, VT_BLOB, 0);
        // The rows start with a length whose low byte is not zero.
        bytes all = concat({r.description, hex("02 00 C1 02")});
        auto s = stream_at(all);
        // The INSERT order tells the reader which schema column each description entry belongs to.
        // "9 clob" lists C second, so its CLOB entry lands on schema column C rather than on the
        // third column by position.
        if (std::string(r.name) == "9 clob")
            th->set_field_names({L"B", L"C", L"A"});
        else if (std::string(r.name) == "10 sdo")
            th->set_field_names({L"A", L"C"});
        else
            th->set_field_names({L"A", L"B"});
        th->skip_field_description(*s, c.schema, -1);
        EXPECT_EQ(s->tell() - data_at, static_cast<std::int64_t>(r.description.size()));
        EXPECT_EQ(th->m_skip_blob_flag, r.flag);
        if (std::string(r.name) == "9 clob") {
            // The CLOB entry is INSERT column 2, which is schema column C.
            EXPECT_EQ(third.charset_id, 873);
            EXPECT_EQ(b.charset_id, 0);
        }
        // A column of a type word the definition did not know takes the
        // type its entry gives; one without an entry stays unknown.
        if (std::string(r.name) == "10 sdo")
            EXPECT_EQ(third.ora_type, T::ora_sdo_geometry);
        else if (std::string(r.name) == "9 clob")
            EXPECT_EQ(third.ora_type, T::ora_clob);
        else
            EXPECT_EQ(third.ora_type, T::ora_unknown);
    }
}

// Three descriptions, each with one value the reader must refuse. These are a trailing count that
// does not match the entries, a gen 8 LOB item of a value the reader refuses, and a LOB name 0x90
// bytes long. Each must fail at level 0 with the exact position of the bad value, as given by
// count_at, item_at and length_at.
TEST(OraDumpRows, DescriptionsThatDoNotFitAreRefused)
{
    using ora_rows::entry;
    entry num{2, 22};
    entry blob{113, 86};
    blob.lob_name = "PIC";
    columns c;
    c.add(L"A", T::ora_number, VT_DECIMAL, 22);
    c.add(L"B", T::ora_blob, VT_BLOB);

    ora_rows::gen9_options wrong_count;
    wrong_count.extra_count = 3;
    bytes d1 = ora_rows::description_gen9({num, blob}, 10, wrong_count);
    // The count stands right after the two entries.
    const std::int64_t count_at = data_at + 2 + 8;

    ora_rows::gen8_options negative;
    negative.lob_count = 1;
    negative.lob_items = {hex("80 00 00")};
    bytes d2 = ora_rows::description_gen8({num}, negative);
    const std::int64_t item_at = data_at + 2 + 4 + 4;

    entry long_name = blob;
    long_name.lob_name = std::string(0x90, 'X');
    bytes d3 = ora_rows::description_gen9({num, long_name}, 9, {});
    const std::int64_t length_at = data_at + 2 + 8 + 2 + 3 + 2;

    struct row {
        int generation;
        bytes data;
        std::int64_t position;
    } rows[] = {{10, d1, count_at}, {8, d2, item_at}, {9, d3, length_at}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.generation);
        auto th = decoder(r.generation);
        th->set_field_names(c.names());
        // Pads the description with 300 further bytes, so the refusal has to come from the checked
        // value itself and not from the stream running out.
        auto s = stream_at(concat({r.data, bytes(300, 0x01)}));
        try {
            th->skip_field_description(*s, c.schema, -1);
            FAIL() << "accepted";
        } catch (const tk_exception& e) {
            EXPECT_EQ(std::string(e.what()), "Unexpected data at position: " + std::to_string(r.position));
            EXPECT_EQ(e.level, 0);
        }
    }

    // More entries than the schema has columns change nothing and write
    // nowhere.
    std::vector<entry> nine(9, entry{112, 4000});
    for (auto& e : nine)
        e.charset_id = 871;
    auto th = decoder(10);
    // Only four INSERT names for nine entries, one of them repeated and one not in the schema. The
    // only schema change expected is B, the second name, taking its entry's charset 871.
    th->set_field_names({L"A", L"B", L"A", L"Z"});
    auto s = stream_at(concat({ora_rows::description_gen9(nine, 10, {}), hex("02 00")}));
    th->skip_field_description(*s, c.schema, -1);
    EXPECT_EQ(static_cast<t_orcale_ftd*>(c.schema[1])->charset_id, 871);
}

// ---------------------------------------------------------------------------
// Records

class OraDumpRecord : public ::testing::Test {
protected:
    // A NUMBER, a DATE and a VARCHAR2(20), with an INSERT order equal to the schema order. The
    // tests below write rows in that order.
    OraDumpRecord()
    {
        a = &c.add(L"A", T::ora_number, VT_DECIMAL, 22);
        d = &c.add(L"D", T::ora_date, VT_DATE, 7);
        s = &c.add(L"S", T::ora_varchar2, VT_BSTR, 20);
        th.set_field_names(c.names());
    }
    columns c;
    t_orcale_ftd* a;
    t_orcale_ftd* d;
    t_orcale_ftd* s;
    ora_dump_reader_th_10 th;
};

// A row of a value, a NULL, a value and the LOB gap. The NULL column comes back as VT_EMPTY but
// keeps its name, and the text carries its column size of 20. next lands right after the gap,
// where check_for_eof finds the end marker and leaves the stream in place.
TEST_F(OraDumpRecord, NullsAndTheGap)
{
    ora_rows::row r;
    r.value(ora_rows::number("7")).null().value(ora_rows::text(L"hi")).gap();
    auto st = stream_at(concat({r.data(), ora_rows::end_marker()}));
    std::int64_t next = 0;
    auto rec = th.get_record(*st, c.schema, -1, next);
    ASSERT_TRUE(rec);
    ASSERT_EQ(rec->size(), 3u);
    EXPECT_TRUE(same((*rec)[0], dec("7")));
    EXPECT_EQ((*rec)[1].get_vt(), VT_EMPTY);
    EXPECT_EQ((*rec)[1].name, L"D");
    EXPECT_EQ((*rec)[2].get_bstr(), L"hi");
    EXPECT_EQ((*rec)[2].size, 20u);
    EXPECT_EQ(next, data_at + static_cast<std::int64_t>(r.data().size()));
    st->seek(next);
    EXPECT_TRUE(th.check_for_eof(*st));
    EXPECT_EQ(st->tell(), next);
}

// After the first value, each end-of-row marker stands where the second column's length is due.
// get_record then gives no record and a next of -1. The bytes after the marker are never taken as
// a following row.
TEST_F(OraDumpRecord, EndOfRowMarkersGiveNoRecord)
{
    for (const char* marker : {"FF FF", "00 00"}) {
        SCOPED_TRACE(marker);
        ora_rows::row r;
        r.value(ora_rows::number("7")).raw(hex(marker)).raw(hex("05 00 01 02 03 04 05"));
        auto st = stream_at(r.data());
        std::int64_t next = 0;
        EXPECT_FALSE(th.get_record(*st, c.schema, -1, next));
        EXPECT_EQ(next, -1);
    }
}

// The second INSERT name matches no schema column. This is a level 1 tk_exception naming the
// column, not a framing error, so a caller can tell a definition mismatch from damaged bytes.
TEST_F(OraDumpRecord, UnknownInsertNameIsLevelOne)
{
    th.set_field_names({L"A", L"NOPE"});
    auto st = stream_at(hex("02 00 C1 02 FE FF 00 00"));
    std::int64_t next = 0;
    try {
        th.get_record(*st, c.schema, -1, next);
        FAIL();
    } catch (const tk_exception& e) {
        EXPECT_EQ(e.level, 1);
        EXPECT_EQ(std::string(e.what()), "Unknown field name has been found in INSERT statement: NOPE");
    }
}

// Schema columns "a" then "A", INSERT order "A" then "a". The first written value, 1, goes to "A"
// (schema[1]) and the second, 2, goes to "a" (schema[0]). Names that differ only in case are not
// merged.
TEST_F(OraDumpRecord, InsertNamesMatchExactlyFirst)
{
    // Quoted names may differ only in case; each keeps its own values.
    columns cc;
    cc.add(L"a", T::ora_number, VT_DECIMAL, 22);
    cc.add(L"A", T::ora_number, VT_DECIMAL, 22);
    ora_dump_reader_th_10 t;
    t.set_field_names({L"A", L"a"});
    ora_rows::row r;
    r.value(ora_rows::number("1")).value(ora_rows::number("2")).gap();
    auto st = stream_at(r.data());
    std::int64_t next = 0;
    auto rec = t.get_record(*st, cc.schema, -1, next);
    ASSERT_TRUE(rec);
    EXPECT_TRUE(same((*rec)[0], dec("2")));
    EXPECT_TRUE(same((*rec)[1], dec("1")));
}

// The end_pos argument bounds the row. With data_at + 12 falling inside the ten-character text,
// get_record throws the EOF framing error instead of reading past it, and leaves next at -1.
TEST_F(OraDumpRecord, TableEndBoundsTheRow)
{
    ora_rows::row r;
    r.value(ora_rows::number("7")).null().value(ora_rows::text(L"0123456789")).gap();
    auto st = stream_at(concat({r.data(), ora_rows::end_marker()}));
    std::int64_t next = 0;
    // The end falls inside the text value.
    try {
        th.get_record(*st, c.schema, data_at + 12, next);
        FAIL();
    } catch (const ora_framing_error& e) {
        EXPECT_STREQ(e.what(), "Can't read record. EOF reached");
    }
    EXPECT_EQ(next, -1);
}

// The first row ends with an extra 00 00 and the second does not. next after the first row
// includes those two bytes, so the second row is found at its real start.
TEST_F(OraDumpRecord, OptionalZeroPairIsConsumed)
{
    ora_rows::row r1;
    r1.value(ora_rows::number("1")).null().null().gap().end_zero();
    ora_rows::row r2;
    r2.value(ora_rows::number("2")).null().null().gap();
    bytes all = concat({r1.data(), r2.data(), ora_rows::end_marker()});
    auto st = stream_at(all);
    std::int64_t next = 0;
    ASSERT_TRUE(th.get_record(*st, c.schema, -1, next));
    EXPECT_EQ(next, data_at + static_cast<std::int64_t>(r1.data().size()));
    st->seek(next);
    ASSERT_TRUE(th.get_record(*st, c.schema, -1, next));
    // The next length is left unread.
    EXPECT_EQ(next, data_at + static_cast<std::int64_t>(r1.data().size() + r2.data().size()));
}

// Four rows of which three fail, each in a different way. read_block goes on after each failure
// because get_record still gives next. The failures arrive in row order, and only the fourth row
// becomes a record.
TEST_F(OraDumpRecord, BadValueCostsOnlyItsRow)
{
    // An invalid DATE, a NUMBER too big for its VT_I1 column and a column
    // without a decoder: each is reported once, and the next row is whole.
    columns cc;
    cc.add(L"A", T::ora_number, VT_I1, 22);
    cc.add(L"D", T::ora_date, VT_DATE, 7);
    cc.add(L"X", T::ora_none, VT_NULL, 0);
    cc.add(L"S", T::ora_varchar2, VT_BSTR, 20);
    ora_dump_reader_th_10 t;
    t.set_field_names(cc.names());
    ora_rows::row bad_date, bad_number, bad_type, good;
    bad_date.value(ora_rows::number("1")).value(hex("78 78 0D 01 01 01 01")).null().value(ora_rows::text(L"x")).gap();
    bad_number.value(ora_rows::number("12345")).value(ora_rows::date(2020, 1, 1)).null().value(ora_rows::text(L"y")).gap();
    bad_type.value(ora_rows::number("3")).null().value(hex("01 02")).value(ora_rows::text(L"z")).gap();
    good.value(ora_rows::number("4")).value(ora_rows::date(2021, 2, 3, 4, 5, 6)).null().value(ora_rows::text(L"ok")).gap();
    auto st = stream_at(concat({bad_date.data(), bad_number.data(), bad_type.data(), good.data(), ora_rows::end_marker()}));
    block_result r = read_block(t, *st, cc.schema, -1);
    ASSERT_EQ(r.failures.size(), 3u);
    EXPECT_EQ(r.failures[0], "Can't read record. Date error.");
    // The oversized NUMBER for the VT_I1 column is reported as a framing message. Only its prefix
    // is checked, since its position depends on the encoded row.
    EXPECT_EQ(r.failures[1].rfind("Unexpected data at position: ", 0), 0u);
    EXPECT_EQ(r.failures[2], "Unknown field type");
    ASSERT_EQ(r.rows.size(), 1u);
    EXPECT_EQ((*r.rows[0])[0].get_i1(), 4);
    EXPECT_TRUE(same((*r.rows[0])[1], when(2021, 2, 3, 4, 5, 6)));
    EXPECT_EQ((*r.rows[0])[3].get_bstr(), L"ok");
    EXPECT_GT(r.end, 0);
}

// ID, a BLOB and a CLOB for a generation 10 decoder. In the row the LOB columns hold 20 and 30
// placeholder bytes. After the gap the trailer carries the BLOB as 2500 bytes in 1000-byte pieces,
// and the CLOB as UTF-16BE text read under charset 873. The BLOB value comes from the trailer and
// has size 0, not its declared 86. The second row has NULL LOBs and no trailer, and still decodes.
TEST_F(OraDumpRecord, LobTrailerAfterTheGap)
{
    columns cc;
    cc.add(L"ID", T::ora_number, VT_DECIMAL, 22);
    cc.add(L"PIC", T::ora_blob, VT_BLOB, 86);
    t_orcale_ftd& doc = cc.add(L"DOC", T::ora_clob, VT_BSTR, 4000);
    doc.charset_id = 873;
    ora_dump_reader_th_10 t;
    t.set_field_names(cc.names());
    ora_rows::row r;
    r.value(ora_rows::number("1")).value(bytes(20, 0x11)).value(bytes(30, 0x22)).gap();
    r.lob_fffc(bytes(2500, 0x5A), 1000).lob_inline(ora_rows::utf16be(L"text"));
    ora_rows::row r2;
    r2.value(ora_rows::number("2")).null().null().gap();
    auto st = stream_at(concat({r.data(), r2.data(), ora_rows::end_marker()}));
    block_result b = read_block(t, *st, cc.schema, -1);
    ASSERT_TRUE(b.failures.empty()) << b.failures[0];
    ASSERT_EQ(b.rows.size(), 2u);
    EXPECT_EQ((*b.rows[0])[1].get_bytes(), bytes(2500, 0x5A));
    EXPECT_EQ((*b.rows[0])[1].size, 0u);
    EXPECT_EQ((*b.rows[0])[2].get_bstr(), L"text");
    EXPECT_EQ((*b.rows[1])[1].get_vt(), VT_EMPTY);
}

TEST(OraDumpRows, InRowBlobWhenNoLobsFollow)
{
    // Generation 7 and 8.0.6 keep LOB values in the row.
    for (int patch : {0, 6}) {
        SCOPED_TRACE(patch);
        auto th = patch == 0 ? decoder(7) : decoder(8, 0, 6);
        columns c;
        c.add(L"ID", T::ora_number, VT_DECIMAL, 22);
        c.add(L"PIC", T::ora_blob, VT_BLOB, 86);
        th->set_field_names(c.names());
        bytes desc = patch == 0 ? ora_rows::description_gen7({{2, 22}, {113, 86}})
                                : ora_rows::description_gen8({{2, 22}, {113, 86}}, [] {
                                      ora_rows::gen8_options o;
                                      o.minor = 0;
                                      o.patch = 6;
                                      return o;
                                  }());
        ora_rows::row r;
        r.value(ora_rows::number("1")).value(hex("01 02 03 04 05"));
        auto st = stream_at(concat({desc, r.data(), ora_rows::end_marker()}));
        // Reading the description must set the flag to 1. After that, read_block takes the five
        // BLOB bytes straight from the row, with no gap or trailer.
        th->skip_field_description(*st, c.schema, -1);
        EXPECT_EQ(th->m_skip_blob_flag, 1);
        block_result b = read_block(*th, *st, c.schema, -1);
        ASSERT_EQ(b.rows.size(), 1u);
        EXPECT_EQ((*b.rows[0])[1].get_bytes(), hex("01 02 03 04 05"));
    }
}

// Description entries and row values are both in INSERT order, GEO, ID, DOC. Matching them by name
// sends charset 2000 to DOC and the geometry type to GEO. Had the entries been applied by schema
// position, 2000 would have landed on GEO.
TEST(OraDumpRows, EntriesFollowTheInsertOrder)
{
    // Schema order ID, DOC, GEO; INSERT order GEO, ID, DOC.
    columns c;
    c.add(L"ID", T::ora_number, VT_DECIMAL, 22);
    t_orcale_ftd& doc = c.add(L"DOC", T::ora_clob, VT_BSTR, 4000);
    t_orcale_ftd& geo = c.add(L"GEO", T::ora_unknown, VT_BLOB, 0);
    ora_rows::entry g{121, 1};
    g.object_pieces[0] = "MDSYS";
    g.object_pieces[1] = "SDO_GEOMETRY";
    ora_rows::entry d{112, 4000};
    d.charset_id = 2000;
    d.lob_name = "DOC";
    bytes desc = ora_rows::description_gen9({g, {2, 22}, d}, 10, {});
    ora_dump_reader_th_10 th;
    th.set_field_names({L"GEO", L"ID", L"DOC"});
    ora_rows::row r;
    // The row follows the INSERT order: 3 bytes for GEO, the NUMBER 5 for ID, 10 placeholder bytes
    // for DOC, then the gap and the inline text. The record comes back in schema order: ID, DOC's
    // text, GEO's bytes.
    r.value(hex("01 02 03")).value(ora_rows::number("5")).value(bytes(10, 0)).gap();
    r.lob_inline(ora_rows::utf16be(L"ключ"));
    auto st = stream_at(concat({desc, r.data(), ora_rows::end_marker()}));
    th.skip_field_description(*st, c.schema, -1);
    EXPECT_EQ(doc.charset_id, 2000);
    EXPECT_EQ(geo.ora_type, T::ora_sdo_geometry);
    EXPECT_EQ(static_cast<t_orcale_ftd*>(c.schema[0])->charset_id, 0);
    block_result b = read_block(th, *st, c.schema, -1);
    ASSERT_EQ(b.rows.size(), 1u);
    EXPECT_TRUE(same((*b.rows[0])[0], dec("5")));
    EXPECT_EQ((*b.rows[0])[1].get_bstr(), L"ключ");
    EXPECT_EQ((*b.rows[0])[2].get_bytes(), hex("01 02 03"));
}

// A generation 7 CLOB given the length code 0xFFFD, followed by pieces of 3, 3 and 1 bytes and a
// zero length. The pieces join into the 7 characters expected. The next column, of unknown type
// with VT_BLOB, takes its 11 bytes unchanged.
TEST(OraDumpRows, ChunkedClobAndIntervalBytes)
{
    columns c;
    c.add(L"DOC", T::ora_clob, VT_BSTR, 4000);
    c.add(L"IV", T::ora_unknown, VT_BLOB, 11);
    ora_dump_reader_th_7 th;
    th.set_field_names(c.names());
    ora_rows::row r;
    r.length(0xFFFD).raw(hex("03 00 41 42 43 03 00 44 45 46 01 00 47 00 00"));
    r.value(hex("80 00 00 01 3C 00 00 00 00 00 00"));
    auto st = stream_at(concat({r.data(), ora_rows::end_marker()}));
    block_result b = read_block(th, *st, c.schema, -1);
    ASSERT_EQ(b.rows.size(), 1u) << (b.failures.empty() ? "" : b.failures[0]);
    EXPECT_EQ((*b.rows[0])[0].get_bstr(), L"ABCDEFG");
    EXPECT_EQ((*b.rows[0])[1].get_bytes(), hex("80 00 00 01 3C 00 00 00 00 00 00"));
}

// ---------------------------------------------------------------------------
// Round trip: every type through every generation

struct generation_case {
    const char* name;
    int generation;
    int minor;
    int patch;
};

// One case for each generation listed in the instantiation below. PrintTo gives each case's name
// in failure messages.
class OraDumpRoundTrip : public ::testing::TestWithParam<generation_case> {};

// A decoder of the case's generation (given info first, when there is one)
// and a stream past the field description that all starts with: where the
// block's rows start.
std::unique_ptr<ora_dump_reader_th> decoder_at_rows(const generation_case& g, columns& c, const bytes& all,
                                                    std::unique_ptr<ora_dump_stream>& st,
                                                    const dump_info* info = nullptr)
{
    auto th = decoder(g.generation, g.minor, g.patch);
    if (info)
        th->set_dump_info(*info);
    th->set_field_names(c.names());
    st = stream_at(all);
    th->skip_field_description(*st, c.schema, -1);
    return th;
}

void PrintTo(const generation_case& g, std::ostream* os)
{
    *os << g.name;
}

// A table with a column of every type, its field description in the
// generation's form, and rows of ordinary values, edge values and NULLs.
struct every_type {
    // Columns of every type, in the order the entries and row values are written.
    columns c;
    bytes desc;
    bytes all;  // the description, the rows and the end marker
    // One row of expected variants per written row, in schema order. The last row is all default
    // variants for the NULL row.
    std::vector<std::vector<ole_variant>> expected;
    explicit every_type(const generation_case& g);
};

every_type::every_type(const generation_case& g)
{
    // Generation 12 is written in the generation 10 form, so only 7, 8, 9 and 10 take the branches
    // below.
    const int gen = g.generation >= 10 ? 10 : g.generation;
    c.add(L"N", T::ora_number, VT_DECIMAL, 22);
    c.add(L"I", T::ora_number, VT_I4, 4);
    c.add(L"B", T::ora_number, VT_I8, 8);
    c.add(L"F", T::ora_float, VT_R8, 8);
    c.add(L"BF", T::ora_binary_float, VT_R4, 4);
    c.add(L"BD", T::ora_binary_double, VT_R8, 8);
    c.add(L"S", T::ora_varchar2, VT_BSTR, 50);
    c.add(L"NS", T::ora_nvarchar2, VT_BSTR, 20);
    c.add(L"C", T::ora_char, VT_BSTR, 5);
    c.add(L"D", T::ora_date, VT_DATE, 7);
    c.add(L"TS", T::ora_timestamp, VT_DATE, 11);
    c.add(L"R", T::ora_raw, VT_BLOB, 100);
    c.add(L"LR", T::ora_long_raw, VT_BLOB, 0);
    c.add(L"L", T::ora_long, VT_BSTR, 0);
    c.add(L"BL", T::ora_blob, VT_BLOB, 86);
    c.add(L"CL", T::ora_clob, VT_BSTR, 4000);

    using ora_rows::entry;
    entry nv{1, 40};
    nv.text_extra[0] = 0xD0;
    nv.text_extra[1] = 0x07;
    entry clob{112, 4000};
    clob.charset_id = 873;
    clob.lob_name = "CL";
    entry blob{113, 86};
    blob.lob_name = "BL";
    // One entry per schema column, sixteen in all, in schema order. The NVARCHAR2 entry carries
    // two extra bytes, and the LOB entries carry their column names.
    std::vector<entry> entries = {{2, 22}, {2, 22}, {2, 22}, {2, 22}, {100, 4}, {101, 8}, {1, 50}, nv,
                                  {96, 5}, {12, 7}, {180, 11}, {23, 100}, {24, 0}, {8, 0}, blob, clob};
    // True where LOB values go after the row's gap as a trailer. That is generation 9 on, and
    // generation 8 except 8.0.6. Generation 7 and 8.0.6 keep LOB values in the row.
    bool lobs_after = false;
    if (gen == 7) {
        desc = ora_rows::description_gen7(entries);
    } else if (gen == 8) {
        ora_rows::gen8_options o;
        o.minor = g.minor;
        o.patch = g.patch;
        o.lob_count = 2;
        o.lob_items = {hex("01 AA BB CC"), hex("00 DD EE")};
        o.skip_flag = 0;
        desc = ora_rows::description_gen8(entries, o);
        lobs_after = !(g.minor == 0 && g.patch == 6);
    } else {
        desc = ora_rows::description_gen9(entries, gen, {});
        lobs_after = true;
    }
    // CLOB text: the dump's set up to generation 8, UTF-16 of 873 later.
    const unsigned clob_charset = gen >= 9 ? 873 : 0;
    // CLOB text as each generation stores it. Up to generation 8 it is code page 1252. Generation
    // 9 uses UTF-16LE, and generations 10 and 12 use UTF-16BE.
    auto clob_bytes = [&](const std::wstring& t) {
        if (clob_charset == 0)
            return ora_rows::text(t, 1252);
        return gen == 9 ? ora_rows::utf16le(t) : ora_rows::utf16be(t);
    };
    // Passed as chunked's third argument for the LONG RAW column. It is true only for generation
    // 7, while the LONG text column always gets true.
    const bool long_raw_trailer = gen == 7;

    struct values {
        const char* n;
        const char* i;
        const char* b;
        const char* f;
        float bf;
        double bd;
        std::wstring s, ns, c;
        int d[6];
        int ts[7];
        int ts_length;
        bytes r, lr;
        std::wstring l;
        bytes bl;
        std::wstring cl;
    };
    const float finf = std::numeric_limits<float>::infinity();
    // The first row holds ordinary values. The second holds edge values: a 40-digit negative
    // NUMBER, -999999999, -0.0f, a NaN, 9999-12-31 with a six-digit fraction and a 13-byte
    // TIMESTAMP, and one-byte LOBs. The third holds zeros, empty strings, a leap day, an infinity,
    // 1e300 and a 7-byte TIMESTAMP without fraction.
    std::vector<values> rows = {
        {"12.34", "12345", "123456789012345678", "3.56789", 1.5f, -2.25, L"Grüße", L"Ωμέγα", L"abc  ",
         {2022, 1, 1, 1, 40, 11}, {2022, 6, 2, 8, 45, 40, 346906}, 11, bytes{1, 2, 3}, bytes(9200, 0x33), L"long text",
         bytes{9, 8, 7, 6, 5}, L"clob"},
        {"-1234567890123456789012345678901234567890", "-999999999", "-999999999999999999", "1e-130", -0.0f,
         std::numeric_limits<double>::quiet_NaN(), L"x", L"y", L"z", {1, 1, 1, 0, 0, 0},
         {9999, 12, 31, 23, 59, 59, 999999}, 13, bytes(100, 0xFE), bytes(8000, 0x44), L"é", bytes(1, 0), L"é"},
        {"1e-130", "0", "0", "-9.9e125", finf, 1e300, L"", L"", L"", {2020, 2, 29, 12, 0, 0},
         {2000, 1, 1, 0, 0, 0, 0}, 7, bytes{0}, bytes{1}, L"a", bytes{7}, L"c"},
    };

    all = desc;
    for (const values& v : rows) {
        ora_rows::row r;
        r.value(ora_rows::number(v.n)).value(ora_rows::number(v.i)).value(ora_rows::number(v.b));
        r.value(ora_rows::number(v.f)).value(ora_rows::binary_float(v.bf)).value(ora_rows::binary_double(v.bd));
        auto text_or_null = [&](const bytes& b) {
            if (b.empty())
                r.null();
            else
                r.value(b);
        };
        text_or_null(ora_rows::text(v.s, 1252));
        text_or_null(ora_rows::utf16be(v.ns));
        text_or_null(ora_rows::text(v.c, 1252));
        r.value(ora_rows::date(v.d[0], v.d[1], v.d[2], v.d[3], v.d[4], v.d[5]));
        // ts[6] is in microseconds and the writer takes nanoseconds: 346906 is passed as
        // 346906000.
        r.value(ora_rows::timestamp(v.ts[0], v.ts[1], v.ts[2], v.ts[3], v.ts[4], v.ts[5],
                                    static_cast<std::uint32_t>(v.ts[6]) * 1000, v.ts_length));
        r.value(v.r);
        // LONG RAW goes out in 4000-byte chunks, so 9200 bytes make chunks of 4000, 4000 and 1200.
        // The LONG text goes in 4-byte chunks, so "long text" makes three.
        r.chunked(v.lr, 4000, long_raw_trailer);
        r.chunked(ora_rows::text(v.l, 1252), 4, true);
        if (lobs_after) {
            // Two 20-byte placeholders stand in the LOB columns' slots, then the gap. The BLOB
            // follows in 3-byte pieces (5 bytes make 3 and 2), then the CLOB inline.
            r.value(bytes(20, 0x01)).value(bytes(20, 0x02)).gap();
            r.lob_fffc(v.bl, 3).lob_inline(clob_bytes(v.cl));
        } else {
            r.value(v.bl).value(ora_rows::text(v.cl, 1252));
        }
        all.insert(all.end(), r.data().begin(), r.data().end());

        std::vector<ole_variant> e;
        e.push_back(dec(v.n));
        e.push_back(ole_variant(static_cast<int>(std::stol(v.i))));
        e.push_back(ole_variant(static_cast<long long>(std::stoll(v.b))));
        e.push_back(ole_variant(dbl(v.f)));
        e.push_back(ole_variant(v.bf));
        e.push_back(ole_variant(v.bd));
        for (const std::wstring* t : {&v.s, &v.ns, &v.c})
            e.push_back(t->empty() ? ole_variant() : ole_variant(*t));
        e.push_back(when(v.d[0], v.d[1], v.d[2], v.d[3], v.d[4], v.d[5]));
        e.push_back(when(v.ts[0], v.ts[1], v.ts[2], v.ts[3], v.ts[4], v.ts[5], v.ts[6]));
        e.push_back(ole_variant(v.r));
        e.push_back(ole_variant(v.lr));
        e.push_back(ole_variant(v.l));
        e.push_back(ole_variant(v.bl));
        e.push_back(ole_variant(v.cl));
        expected.push_back(std::move(e));
    }
    // A row of NULLs.
    {
        ora_rows::row r;
        for (std::size_t i = 0; i < entries.size(); ++i)
            r.null();
        if (lobs_after)
            r.gap();
        all.insert(all.end(), r.data().begin(), r.data().end());
        expected.emplace_back(entries.size());
    }
    // The block's two-byte end marker. EveryTypeComesBack expects read_block to stop right in
    // front of it.
    bytes end = ora_rows::end_marker();
    all.insert(all.end(), end.begin(), end.end());
}

// A decoder whose dump code page is 1252, matching the 1252 text the fixture writes for VARCHAR2,
// CHAR, LONG and the older CLOBs.
std::unique_ptr<ora_dump_reader_th> every_type_decoder(const generation_case& g, every_type& f)
{
    auto th = decoder(g.generation, g.minor, g.patch);
    dump_info info;
    info.dump_code_page = 1252;
    th->set_dump_info(info);
    th->set_field_names(f.c.names());
    return th;
}

TEST_P(OraDumpRoundTrip, EveryTypeComesBack)
{
    const generation_case g = GetParam();
    ora_dump_reader reader;  // for the code pages of LONG text
    every_type f(g);
    auto th = every_type_decoder(g, f);
    const columns& c = f.c;
    const bytes& all = f.all;
    const auto& expected = f.expected;
    auto st = stream_at(all);
    th->skip_field_description(*st, f.c.schema, -1);
    // The description must be consumed exactly, so the first row is read from its real start.
    ASSERT_EQ(st->tell() - data_at, static_cast<std::int64_t>(f.desc.size()));
    block_result b = read_block(*th, *st, c.schema, -1);
    ASSERT_TRUE(b.failures.empty()) << b.failures[0];
    ASSERT_EQ(b.rows.size(), expected.size());
    // read_block stops at the end marker, which is the last two bytes of all.
    EXPECT_EQ(b.end, data_at + static_cast<std::int64_t>(all.size()) - 2);
    for (std::size_t row = 0; row < expected.size(); ++row)
        for (std::size_t col = 0; col < c.schema.size(); ++col)
            EXPECT_TRUE(same((*b.rows[row])[col], expected[row][col]))
                << "row " << row << " column " << col << ": " << show((*b.rows[row])[col]) << " vs "
                << show(expected[row][col]);
}

// The scan steps over rows without decoding them; it must end each row
// where reading it ends, for every kind of column, or it would lose the
// rows after it or take a value's bytes for statements.
TEST_P(OraDumpRoundTrip, SteppingOverARowEndsWhereReadingItDoes)
{
    const generation_case g = GetParam();
    ora_dump_reader reader;
    every_type f(g);
    std::vector<std::int64_t> read_ends;
    {
        auto th = every_type_decoder(g, f);
        auto st = stream_at(f.all);
        th->skip_field_description(*st, f.c.schema, -1);
        // The first pass records where get_record ends each row. The size check stops a reader
        // that never reaches the marker.
        while (!th->check_for_eof(*st) && read_ends.size() < f.expected.size() + 1) {
            std::int64_t next = -1;
            th->get_record(*st, f.c.schema, -1, next);
            ASSERT_GE(next, 0);
            read_ends.push_back(next);
            st->seek(next);
        }
    }
    ASSERT_EQ(read_ends.size(), f.expected.size());
    auto th = every_type_decoder(g, f);
    auto st = stream_at(f.all);
    th->skip_field_description(*st, f.c.schema, -1);
    // The second pass steps over the same rows with skip_row, which must give the same end for
    // each row. Then the end marker must stand where the rows stopped.
    for (std::size_t row = 0; row < read_ends.size(); ++row) {
        ASSERT_FALSE(th->check_for_eof(*st)) << "row " << row;
        const std::int64_t next = th->skip_row(*st, f.c.schema, -1);
        EXPECT_EQ(next, read_ends[row]) << "row " << row;
        st->seek(next);
    }
    EXPECT_TRUE(th->check_for_eof(*st));
}

// The length of the first row's "Grüße" one short: its last byte is left
// over before the next column's length, which only a slide finds. The row
// is reported with that column, in every generation, and the rows after
// it read as written.
TEST_P(OraDumpRoundTrip, ALengthThatLeavesAByteOverFailsItsRow)
{
    const generation_case g = GetParam();
    ora_dump_reader reader;
    every_type f(g);
    // The length 05 00 and the five 1252 bytes of "Grüße". Setting the length to 4 leaves its last
    // byte between the value and NS's length.
    const bytes s = {0x05, 0x00, 'G', 'r', 0xFC, 0xDF, 'e'};
    const auto at = std::search(f.all.begin(), f.all.end(), s.begin(), s.end());
    ASSERT_NE(at, f.all.end());
    *at = 0x04;
    // Position of the byte left over: the 2 length bytes plus the 4 bytes now read are 6 bytes
    // from the start of the length.
    const std::int64_t left_over = data_at + (at - f.all.begin()) + 6;
    auto th = every_type_decoder(g, f);
    auto st = stream_at(f.all);
    th->skip_field_description(*st, f.c.schema, -1);
    block_result b = read_block(*th, *st, f.c.schema, -1);
    // The failure names NS, the column whose length is not found where S ends. The rows after it
    // are compared with expected[row + 1], since the first row is lost.
    EXPECT_EQ(b.failures, (std::vector<std::string>{"Column NS: its length does not start at position " +
                                                    std::to_string(left_over) +
                                                    ", where the field before it ends: the row's fields do not "
                                                    "line up"}));
    ASSERT_EQ(b.rows.size(), f.expected.size() - 1);
    for (std::size_t row = 0; row < b.rows.size(); ++row)
        for (std::size_t col = 0; col < f.c.schema.size(); ++col)
            EXPECT_TRUE(same((*b.rows[row])[col], f.expected[row + 1][col])) << "row " << row + 1 << " column " << col;
}

// Rows of every plain kind of column (no LONG, LOB, RAW or chunk), with
// NULLs, text lengths from 256 on and the optional 00 00 after a row, in
// the generation's block; where the skip flag is 0 (written, or the
// generation's own) the 2 bytes of the LOB gap follow each row. built is
// false for flag 0 where the generation writes no flag.
struct plain_block {
    // Ten columns of plain types only, so skip_plain_rows may step over every row.
    columns c;
    bytes all;  // the description, the rows and the end marker
    // The number of rows written: 300 when built, else 0.
    std::size_t rows = 0;
    bool built = false;
    plain_block(const generation_case& g, std::int16_t skip_flag);
};

plain_block::plain_block(const generation_case& g, std::int16_t skip_flag)
{
    const int gen = g.generation >= 10 ? 10 : g.generation;
    c.add(L"N", T::ora_number, VT_DECIMAL, 22);
    c.add(L"I", T::ora_number, VT_I4, 4);
    c.add(L"F", T::ora_float, VT_R8, 8);
    c.add(L"BF", T::ora_binary_float, VT_R4, 4);
    c.add(L"BD", T::ora_binary_double, VT_R8, 8);
    c.add(L"S", T::ora_varchar2, VT_BSTR, 400);
    c.add(L"NS", T::ora_nvarchar2, VT_BSTR, 20);
    c.add(L"C", T::ora_char, VT_BSTR, 5);
    c.add(L"D", T::ora_date, VT_DATE, 7);
    c.add(L"TS", T::ora_timestamp, VT_DATE, 11);
    using ora_rows::entry;
    entry nv{1, 40};
    nv.text_extra[0] = 0xD0;
    nv.text_extra[1] = 0x07;
    const std::vector<entry> entries = {{2, 22}, {2, 22}, {2, 22}, {100, 4}, {101, 8}, {1, 400}, nv, {96, 5}, {12, 7},
                                        {180, 11}};
    // Generation 7 writes no flag and never a gap; nor do 8.0.4 to 8.0.6.
    const bool writes_flag = gen >= 9 || (gen == 8 && !(g.minor == 0 && g.patch >= 4 && g.patch <= 6));
    // For generations that write no skip flag, asking for flag 0 builds nothing, and the test
    // skips that combination.
    if (!writes_flag && skip_flag == 0)
        return;
    if (gen == 7) {
        all = ora_rows::description_gen7(entries);
    } else if (gen == 8) {
        ora_rows::gen8_options o;
        o.minor = g.minor;
        o.patch = g.patch;
        o.lob_count = 0;
        o.skip_flag = skip_flag;
        all = ora_rows::description_gen8(entries, o);
    } else {
        ora_rows::gen9_options o;
        o.skip_flag = skip_flag;
        all = ora_rows::description_gen9(entries, gen, o);
    }
    // The gap stands after a row where the generation's reader, having read
    // the description, expects it.
    bool gap = false;
    {
        std::unique_ptr<ora_dump_stream> st;
        auto th = decoder_at_rows(g, c, all, st);
        gap = th->m_skip_blob_flag == 0 && th->skip_lob_gap();
    }
    // Seeded from the generation, patch and flag, so each combination writes the same rows on
    // every run.
    std::mt19937 rng(static_cast<unsigned>(g.generation * 100 + g.patch + skip_flag));
    for (int i = 0; i < 300; ++i) {
        ora_rows::row r;
        // Row 3 and every seventh after it is all NULLs. Elsewhere F is NULL when i % 5 == 0 and
        // NS when i % 4 == 1.
        if (i % 7 == 3) {
            for (std::size_t k = 0; k < entries.size(); ++k)
                r.null();
        } else {
            // A random integer shifted down by 2^31 with i as its fraction. An rng() result of 0
            // at i = 10 gives "-2147483648.10".
            r.value(ora_rows::number(std::to_string(static_cast<long long>(rng()) - (1LL << 31)) + "." +
                                     std::to_string(i)));
            r.value(ora_rows::number(std::to_string(i)));
            if (i % 5 == 0)
                r.null();
            else
                r.value(ora_rows::number("1.5e" + std::to_string(i % 120)));
            r.value(ora_rows::binary_float(static_cast<float>(i) / 3));
            r.value(ora_rows::binary_double(-static_cast<double>(i) / 7));
            // Up to 400 bytes: lengths of one byte and of two.
            r.value(bytes(rng() % 400 + 1, static_cast<std::uint8_t>('a' + i % 26)));
            if (i % 4 == 1)
                r.null();
            else
                r.value(ora_rows::utf16be(std::wstring(rng() % 20 + 1, L'\x3A9')));
            r.value(ora_rows::text(L"ab", 1252));
            r.value(ora_rows::date(2000 + i % 30, 1 + i % 12, 1 + i % 28, i % 24, i % 60, 0));
            r.value(ora_rows::timestamp(2020, 1 + i % 12, 2, 3, 4, 5, static_cast<std::uint32_t>(i) * 1000, 11));
        }
        if (gap)
            r.gap();
        // One row in three (i % 3 == 2) gets the optional 00 00 after it, after the gap where
        // there is one.
        if (i % 3 == 2)
            r.end_zero();
        all.insert(all.end(), r.data().begin(), r.data().end());
        ++rows;
    }
    const bytes end = ora_rows::end_marker();
    all.insert(all.end(), end.begin(), end.end());
    built = true;
}

// The scan steps over rows of plain lengths in memory (skip_plain_rows),
// and the whole framing only takes the rows it leaves. Were the in-memory
// step to give up early the scan would still be right, only slow; were it
// to end a row elsewhere than reading does, the rows after it would be
// lost. So: every plain row is stepped over there, each row ends where
// reading it ends, and the step stops at the block's end marker.
TEST_P(OraDumpRoundTrip, PlainRowsAreSteppedOverInMemoryWhereReadingEndsThem)
{
    const generation_case g = GetParam();
    for (const std::int16_t flag : {std::int16_t(0), std::int16_t(1)}) {
        SCOPED_TRACE("skip flag " + std::to_string(flag));
        plain_block f(g, flag);
        if (!f.built)
            continue;
        dump_info info;
        info.dump_code_page = 1252;
        auto at_rows = [&](std::unique_ptr<ora_dump_stream>& st) { return decoder_at_rows(g, f.c, f.all, st, &info); };
        // Where reading ends each row.
        std::unique_ptr<ora_dump_stream> st;
        auto th = at_rows(st);
        const std::int64_t first_row = st->tell();
        std::vector<std::int64_t> read_ends;
        // Reads every row, collecting where each one ends. The size check stops a reader that runs
        // past the written rows.
        while (!th->check_for_eof(*st) && read_ends.size() <= f.rows) {
            std::int64_t next = -1;
            ASSERT_NE(th->get_record(*st, f.c.schema, -1, next), nullptr) << "row " << read_ends.size();
            ASSERT_GT(next, 0);
            read_ends.push_back(next);
            st->seek(next);
        }
        ASSERT_EQ(read_ends.size(), f.rows);
        const std::int64_t end_marker = st->tell();
        // The position where reading stops is the end marker, two bytes before the end of the
        // block.
        EXPECT_EQ(end_marker + 2 - data_at, static_cast<std::int64_t>(f.all.size()));

        // All of them in one step, which ends at the end marker.
        th = at_rows(st);
        // plain_rows_stepped is a shared counter. Its growth across the call must equal the row
        // count, which shows every row was stepped over in memory rather than by the whole
        // framing.
        const std::uint64_t stepped_before = ora_dump_reader_th::plain_rows_stepped.load();
        bool at_end = false;
        // A row limit of 65536 is far above 300, so the step runs to the end marker, returns its
        // position and sets at_end.
        EXPECT_EQ(th->skip_plain_rows(*st, f.c.schema, -1, 65536, at_end), end_marker);
        EXPECT_TRUE(at_end);
        EXPECT_EQ(st->tell(), end_marker);
        EXPECT_EQ(ora_dump_reader_th::plain_rows_stepped.load() - stepped_before, f.rows);

        // Any number of rows ends where reading that many ends.
        for (std::size_t n = 0; n < f.rows; n += 1 + n / 8) {
            th = at_rows(st);
            at_end = true;
            const std::int64_t at = th->skip_plain_rows(*st, f.c.schema, -1, n, at_end);
            EXPECT_EQ(at, n == 0 ? first_row : read_ends[n - 1]) << n << " rows";
            EXPECT_FALSE(at_end) << n << " rows";
        }
    }
}

// Three rows of a block in the generation's form with the given skip flag,
// each followed by 00 00 (the LOB gap where the flag is 0, the marker a row
// may end with otherwise), or by nothing: ID, NAME ("name 1" to "name 3")
// and, with ts, a TIMESTAMP without fraction, whose last bytes are 00 00.
struct three_rows {
    columns c;
    bytes all;  // the description, the rows and the end marker
    // Offset within all of each row's NAME length, taken before the NAME value is added.
    std::vector<std::size_t> name_at;  // each row's NAME length, in all
    bool gap = false;                   // the reader expects the LOB gap
    std::int16_t flag = 0;              // the reader's skip flag
    three_rows(const generation_case& g, std::int16_t skip_flag, bool markers, bool ts = false);
};

// ID, NAME and, when ts is set, a TIMESTAMP in the generation's form with the given flag. Three
// rows follow, then the end marker.
three_rows::three_rows(const generation_case& g, std::int16_t skip_flag, bool markers, bool ts)
{
    const int gen = g.generation >= 10 ? 10 : g.generation;
    c.add(L"ID", T::ora_number, VT_DECIMAL, 22);
    c.add(L"NAME", T::ora_varchar2, VT_BSTR, 20);
    std::vector<ora_rows::entry> entries = {{2, 22}, {1, 20}};
    if (ts) {
        c.add(L"TS", T::ora_timestamp, VT_DATE, 11);
        entries.push_back({180, 11});
    }
    if (gen == 7) {
        all = ora_rows::description_gen7(entries);
    } else if (gen == 8) {
        ora_rows::gen8_options o;
        o.minor = g.minor;
        o.patch = g.patch;
        o.skip_flag = skip_flag;
        all = ora_rows::description_gen8(entries, o);
    } else {
        ora_rows::gen9_options o;
        o.skip_flag = skip_flag;
        all = ora_rows::description_gen9(entries, gen, o);
    }
    // flag and gap are read from a decoder that has read only the description. For generations
    // that write no flag this is the flag they read, not the one asked for.
    std::unique_ptr<ora_dump_stream> st;
    auto th = decoder_at_rows(g, c, all, st);
    flag = th->m_skip_blob_flag;
    gap = flag == 0 && th->skip_lob_gap();
    for (int i = 1; i <= 3; ++i) {
        ora_rows::row r;
        r.value(ora_rows::number(std::to_string(i)));
        name_at.push_back(all.size() + r.data().size());
        r.value(ora_rows::text(L"name " + std::to_wstring(i)));
        if (ts)
            r.value(ora_rows::timestamp(2020, 1, 2, 3, 4, 5, 0, 11));
        // gap() writes the two 00 00 bytes whether the reader takes them as the LOB gap or as the
        // optional end-of-row marker.
        if (markers)
            r.gap();
        all.insert(all.end(), r.data().begin(), r.data().end());
    }
    const bytes end = ora_rows::end_marker();
    all.insert(all.end(), end.begin(), end.end());
}

// The last column's length made shorter by 1 to 3 bytes, in the block's
// first, middle and last row: the rest of the value stands before the row's
// end marker. The row is reported with its column and both positions, the
// others read as written, and stepping over the rows (row by row, and in
// memory) ends each where reading ends it, so that the scan finds the rows
// the reading does.
TEST_P(OraDumpRoundTrip, ALastValueThatEndsBeforeTheRowsEndMarkerFailsItsRow)
{
    // For each flag, each of the three rows and each shortening of 1 to 3 bytes, one NAME length
    // is damaged. Reading must then fail just that row, and both skip_row and skip_plain_rows must
    // agree with where reading ends each row.
    const generation_case g = GetParam();
    for (const std::int16_t flag : {std::int16_t(0), std::int16_t(1)}) {
        three_rows sound(g, flag, true);
        for (std::size_t damaged = 0; damaged < 3; ++damaged) {
            for (std::uint8_t shorter = 1; shorter <= 3; ++shorter) {
                SCOPED_TRACE("skip flag " + std::to_string(sound.flag) + ", row " + std::to_string(damaged + 1) +
                             ", " + std::to_string(shorter) + " bytes shorter");
                bytes all = sound.all;
                const std::size_t at = sound.name_at[damaged];
                // "name k" is six bytes, so its length byte is 6 before the damage.
                ASSERT_EQ(all[at], 6);
                all[at] = static_cast<std::uint8_t>(6 - shorter);
                auto at_rows = [&](std::unique_ptr<ora_dump_stream>& st) {
                    return decoder_at_rows(g, sound.c, all, st);
                };
                std::unique_ptr<ora_dump_stream> st;
                auto th = at_rows(st);
                const std::int64_t first_row = st->tell();
                std::vector<std::int64_t> read_ends;
                std::vector<std::string> failures;
                std::vector<std::wstring> names;
                while (!th->check_for_eof(*st) && read_ends.size() < 3) {
                    std::int64_t next = -1;
                    try {
                        auto rec = th->get_record(*st, sound.c.schema, -1, next);
                        ASSERT_TRUE(rec);
                        names.push_back((*rec)[1].get_bstr());
                    } catch (const tk_exception& e) {
                        failures.push_back(e.what());
                    }
                    ASSERT_GT(next, 0);
                    read_ends.push_back(next);
                    st->seek(next);
                }
                EXPECT_TRUE(th->check_for_eof(*st));
                // The NAME value starts 2 bytes after its length. Shortened by 2, it ends at
                // value_at + 4, two bytes before the marker at value_at + 6.
                const std::int64_t value_at = data_at + static_cast<std::int64_t>(at) + 2;
                EXPECT_EQ(failures, (std::vector<std::string>{
                                        "Column NAME: its value ends at position " +
                                        std::to_string(value_at + 6 - shorter) +
                                        ", before the row's end marker 00 00 at " + std::to_string(value_at + 6) +
                                        ": the row's fields do not line up"}));
                std::vector<std::wstring> others;
                for (std::size_t k = 0; k < 3; ++k)
                    if (k != damaged)
                        others.push_back(L"name " + std::to_wstring(k + 1));
                EXPECT_EQ(names, others);
                ASSERT_EQ(read_ends.size(), 3u);

                // skip_row must end each row, the damaged one included, where get_record ended it.
                th = at_rows(st);
                for (std::size_t row = 0; row < 3; ++row) {
                    EXPECT_EQ(th->skip_row(*st, sound.c.schema, -1), read_ends[row]) << "row " << row;
                    st->seek(read_ends[row]);
                }
                // skip_plain_rows stops in front of the damaged row, leaving it to the whole
                // framing. With the second row damaged, n = 3 reaches only read_ends[0].
                for (std::size_t n = 0; n <= 3; ++n) {
                    th = at_rows(st);
                    bool at_end = false;
                    const std::int64_t stepped = th->skip_plain_rows(*st, sound.c.schema, -1, n, at_end);
                    // The damaged row is left to the whole framing.
                    const std::size_t whole = std::min(n, damaged);
                    EXPECT_EQ(stepped, whole == 0 ? first_row : read_ends[whole - 1]) << n << " rows";
                }
            }
        }
    }
}

// Rows that end with no 00 00, where the skip flag is not 0: the next row
// or the block's FF FF follows the values directly, even where the values
// end with 00 00 themselves (a TIMESTAMP without fraction) and the next 00
// 00 is followed by a row. Every row reads as written, with no report, and
// the rows are stepped over in memory.
TEST_P(OraDumpRoundTrip, RowsWithoutTheEndMarkerReadClean)
{
    // Rows end with no 00 00 even though each ends with a TIMESTAMP without fraction, whose own
    // last bytes are 00 00. Reading must not take those bytes as a row end.
    const generation_case g = GetParam();
    three_rows f(g, 1, false, true);
    if (f.flag == 0)
        GTEST_SKIP() << "the generation writes no skip flag and reads 0";
    auto at_rows = [&](std::unique_ptr<ora_dump_stream>& st) { return decoder_at_rows(g, f.c, f.all, st); };
    std::unique_ptr<ora_dump_stream> st;
    auto th = at_rows(st);
    block_result b = read_block(*th, *st, f.c.schema, -1);
    EXPECT_TRUE(b.failures.empty()) << b.failures[0];
    ASSERT_EQ(b.rows.size(), 3u);
    for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_EQ((*b.rows[k])[1].get_bstr(), L"name " + std::to_wstring(k + 1));
        EXPECT_TRUE(same((*b.rows[k])[2], when(2020, 1, 2, 3, 4, 5)));
    }
    th = at_rows(st);
    bool at_end = false;
    // With a limit of 10, well above the three rows, the in-memory step must reach the same end
    // marker read_block found.
    EXPECT_EQ(th->skip_plain_rows(*st, f.c.schema, -1, 10, at_end), b.end);
    EXPECT_TRUE(at_end);
}

// Seven generations, with v12 read by create(12, "EXPORT:V12.02.00") and written in the generation
// 10 form.
INSTANTIATE_TEST_SUITE_P(Generations, OraDumpRoundTrip,
                         ::testing::Values(generation_case{"v7", 7, 0, 0}, generation_case{"v8_0_5", 8, 0, 5},
                                           generation_case{"v8_0_6", 8, 0, 6}, generation_case{"v8_1_7", 8, 1, 7},
                                           generation_case{"v9", 9, 0, 0}, generation_case{"v10", 10, 0, 0},
                                           generation_case{"v12", 12, 0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The documents of an XMLTYPE object table

// The identifier and the document, as the table's definition gives them,
// read by an Oracle 11 decoder of a windows-1252 dump.
struct xml_object_rows {
    columns c;
    // A generation 11 decoder built from the header text, so each xml_object_rows value starts
    // with its own decoder and skip flag.
    std::unique_ptr<ora_dump_reader_th> th = ora_dump_reader_th::create(11, "EXPORT:V11.01.00");
    // The document column's entry, whose object pieces name the type and the column.
    ora_rows::entry document_entry{58, 0};

    xml_object_rows()
    {
        c.add(L"SYS_NC_OID$", T::ora_raw, VT_BLOB, 16);
        // The document column is marked as the row object of the table.
        c.add(L"SYS_NC_ROWINFO$", T::ora_xmltype, VT_BSTR).row_object = true;
        dump_info info;
        info.dump_code_page = 1252;
        th->set_dump_info(info);
        th->set_field_names(c.names());
        document_entry.object_pieces[0] = "SYS";
        document_entry.object_pieces[1] = "XMLTYPE";
        document_entry.object_pieces[2] = "SYS_NC_ROWINFO$";
    }
    // The identifier's entry and the document's entry, in the generation 10 description form.
    bytes description() const { return ora_rows::description_gen9({{23, 16}, document_entry}, 10, {}); }
    // Sixteen bytes of 0xA0 + k, so each row's identifier differs and a row read in the wrong slot
    // shows.
    static bytes oid(std::size_t k) { return bytes(16, static_cast<std::uint8_t>(0xA0 + k)); }
};

bytes bytes_of(const std::string& s)
{
    return bytes(s.begin(), s.end());
}

// Text of windows-1252 bytes outside 0x80 to 0x9F, as the reader gives it.
std::wstring latin1(const std::string& s)
{
    // Widens each byte to the code point of the same value. That agrees with windows-1252 only
    // outside 0x80 to 0x9F, so the texts compared through it avoid those bytes.
    std::wstring w;
    for (char ch : s)
        w += static_cast<wchar_t>(static_cast<unsigned char>(ch));
    return w;
}

// The document's length is given twice, by the row and by the image's
// header; the text may run on past the image to the row's end marker (real
// exports hold such documents). Each document comes back whole, and the
// next row is found where it starts, when reading and when stepping over.
TEST(OraDumpXmlObjectRows, DocumentsAreFramedByTheirImageAndTheRowsEndMarker)
{
    // run_on is how many text bytes stand past the image's length, and short_length writes the
    // image length in one byte.
    struct document_case {
        const char* name;
        std::string text;
        std::size_t run_on;
        bool short_length;
    };
    // A document of 60013 bytes, with its last 4 bytes past its image.
    const std::string long_text = "<log>" + std::string(60000, 'x') + "</log>\r\n";
    const document_case cases[] = {
        {"as long as its image", "<a>one</a>\r\n", 0, false},
        {"two bytes past its image", "<b x=\"2\">zwei</b>\r\n", 2, false},
        {"four bytes past its image", "<c>drei</c>\n", 4, false},
        {"three bytes past its image", "<d>vier</d>\n", 3, false},
        {"a one-byte image length", "<e/>", 0, true},
        {"bytes like an end marker and a row's start", "<f>\xff\xff\x10\x01</f><g>\xff\xff\x02</g>\n", 12, false},
        {"a long document past its image", long_text, 4, false},
    };
    for (const document_case& k : cases) {
        SCOPED_TRACE(k.name);
        xml_object_rows x;
        ora_rows::row first;
        // A row with the case's document, a plain one, and one whose document is NULL. The second
        // and third show where the first row was ended.
        first.value(xml_object_rows::oid(0)).xml_document(bytes_of(k.text), k.run_on, k.short_length).gap();
        ora_rows::row second;
        second.value(xml_object_rows::oid(1)).xml_document(bytes_of("<z/>\r\n")).gap();
        ora_rows::row null_document;
        null_document.value(xml_object_rows::oid(2)).null().gap();
        const bytes desc = x.description();
        auto st = stream_at(concat({desc, first.data(), second.data(), null_document.data(), ora_rows::end_marker()}));
        x.th->skip_field_description(*st, x.c.schema, -1);
        const std::int64_t first_at = st->tell();
        ASSERT_EQ(first_at, data_at + static_cast<std::int64_t>(desc.size()));
        const std::int64_t second_at = first_at + static_cast<std::int64_t>(first.data().size());
        const std::int64_t null_at = second_at + static_cast<std::int64_t>(second.data().size());
        const std::int64_t end_at = null_at + static_cast<std::int64_t>(null_document.data().size());

        block_result b = read_block(*x.th, *st, x.c.schema, -1);
        ASSERT_TRUE(b.failures.empty()) << b.failures[0];
        ASSERT_EQ(b.rows.size(), 3u);
        EXPECT_EQ(b.end, end_at);
        EXPECT_EQ((*b.rows[0])[0].get_bytes(), xml_object_rows::oid(0));
        EXPECT_EQ((*b.rows[0])[1].get_bstr(), latin1(k.text));
        EXPECT_EQ((*b.rows[1])[0].get_bytes(), xml_object_rows::oid(1));
        EXPECT_EQ((*b.rows[1])[1].get_bstr(), L"<z/>\r\n");
        EXPECT_EQ((*b.rows[2])[1].get_vt(), VT_EMPTY);
        std::wstring cut;
        // take_text_cut reports no cut text, so each document was returned whole.
        EXPECT_FALSE(x.th->take_text_cut(cut));

        // The scan steps over the rows by the same framing.
        st->seek(first_at);
        EXPECT_EQ(x.th->skip_row(*st, x.c.schema, -1), second_at);
        st->seek(second_at);
        EXPECT_EQ(x.th->skip_row(*st, x.c.schema, -1), null_at);
    }
}

// A document whose framing does not hold is a framing error at the value:
// no record is made of its pieces, and the rows after it are not guessed at.
TEST(OraDumpXmlObjectRows, ADocumentThatDoesNotFrameEndsTheBlock)
{
    // A row whose document runs 2 bytes past its image. Single bytes of it are damaged below.
    const std::string text = "<a>one</a>\r\n";
    const std::size_t run_on = 2;
    ora_rows::row good;
    good.value(xml_object_rows::oid(0)).xml_document(bytes_of(text), run_on).gap();
    const bytes& row = good.data();
    // Offsets into the row: the row's length, then the image.
    const std::size_t length_at = 18;
    const std::size_t image = 20;
    // The 12 header bytes and the text, less the part past the image: 12 + 12 - 2 = 22. With the
    // image at 20, the marker falls at 44 and the row is 46 bytes.
    const std::size_t image_length = 12 + text.size() - run_on;
    const std::size_t marker = image + image_length + run_on;
    ASSERT_EQ(row.size(), marker + 2);
    ASSERT_EQ(row[marker], 0);

    struct damage_case {
        const char* name;
        std::size_t at;
        std::uint8_t value;
    };
    // Each case changes one byte: a length, a mark, a version, a flag or an end-marker byte.
    const damage_case cases[] = {
        {"the row's length one more", length_at, static_cast<std::uint8_t>(row[length_at] + 1)},
        {"the row's length one less", length_at, static_cast<std::uint8_t>(row[length_at] - 1)},
        {"the image's length one more", image + 6, static_cast<std::uint8_t>(row[image + 6] + 1)},
        {"the image's long-length mark", image + 2, 0x00},
        {"no image of the 8.1 form", image, 0x05},
        {"a prefix segment", image, 0x81},
        {"another image version", image + 1, 0x02},
        {"another XML version", image + 7, 0x02},
        {"a document held as a LOB", image + 11, 0x11},
        {"a document not held as text", image + 11, 0x10},
        {"four more header bytes after the flags", image + 9, 0x10},
        {"an end marker's second byte", marker + 1, 0x41},
        {"an end marker's first byte", marker, 0x41},
    };
    for (const damage_case& k : cases) {
        SCOPED_TRACE(k.name);
        xml_object_rows x;
        bytes damaged = row;
        // Checks that each case changes the byte, so no case leaves the row intact.
        ASSERT_NE(damaged[k.at], k.value);
        damaged[k.at] = k.value;
        ora_rows::row second;
        second.value(xml_object_rows::oid(1)).xml_document(bytes_of("<z/>\r\n")).gap();
        auto st = stream_at(concat({x.description(), damaged, second.data(), ora_rows::end_marker()}));
        x.th->skip_field_description(*st, x.c.schema, -1);
        const std::int64_t row_at = st->tell();
        std::int64_t next = 0;
        try {
            x.th->get_record(*st, x.c.schema, -1, next);
            ADD_FAILURE() << "a record was made";
        } catch (const ora_framing_error& e) {
            // The error stands at row_at + 20, the start of the document's image, whichever byte
            // was damaged.
            EXPECT_EQ(e.message, "Unexpected data at position: " + std::to_string(row_at + 20));
        }
        EXPECT_EQ(next, -1);
        st->seek(row_at);
        // skip_row must refuse the same row, so the scan does not step past a row that reading
        // rejects.
        EXPECT_THROW(x.th->skip_row(*st, x.c.schema, -1), ora_framing_error);
    }

    // The dump ends inside the image, inside the text past it, and between
    // the two bytes of the end marker.
    ora_rows::row longer;
    longer.value(xml_object_rows::oid(0)).xml_document(bytes_of(text), 6).gap();
    const std::size_t longer_marker = longer.data().size() - 2;
    // Cuts inside the image's header, 3 bytes before the end marker within the text past the
    // image, and between the marker's two bytes.
    for (const std::size_t end : {image + 9, longer_marker - 3, longer_marker + 1}) {
        SCOPED_TRACE(end);
        xml_object_rows x;
        const bytes& data = longer.data();
        auto st = stream_at(concat({x.description(), bytes(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(end))}));
        x.th->skip_field_description(*st, x.c.schema, -1);
        std::int64_t next = 0;
        EXPECT_THROW(x.th->get_record(*st, x.c.schema, -1, next), ora_framing_error);
        EXPECT_EQ(next, -1);
    }
}

// ---------------------------------------------------------------------------
// Hostile bytes: every fixture cut short and changed byte by byte decodes
// to records or reader messages, ends, and yields no more records than it
// has bytes.

// Decodes a block as a table would: failures are counted and reading goes
// on; only the reader's own failures may come out.
void decode_hostile(ora_dump_reader_th& th, const bytes& data, udb_schema& schema, const std::string& what)
{
    // reset_skip_flag clears what the previous call's description left, since sweep reuses one
    // decoder for every variant of the bytes. Only tk_exception with a level other than 2 may come
    // out. Any other std::exception is a failure. The records produced may not outnumber the
    // bytes.
    auto st = stream_at(data);
    th.reset_skip_flag();
    try {
        th.skip_field_description(*st, schema, -1);
        block_result b = read_block(th, *st, schema, -1);
        EXPECT_LE(b.rows.size(), data.size()) << what;
    } catch (const tk_exception& e) {
        EXPECT_NE(e.level, 2) << what << ": " << e.what();
    } catch (const std::exception& e) {
        ADD_FAILURE() << what << ": " << e.what();
    }
}

// First decodes every prefix: each length up to 2048 bytes, then every 97th. Then it decodes
// single-byte changes.
void sweep(ora_dump_reader_th& th, const bytes& data, udb_schema& schema, std::uint32_t seed)
{
    // Every cut in the first 2 KB, then a sample.
    for (std::size_t cut = 0; cut < data.size(); cut += cut < 2048 ? 1 : 97)
        decode_hostile(th, bytes(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(cut)), schema,
                       "cut at " + std::to_string(cut));
    std::uint32_t x = seed;
    // A xorshift32 generator with shifts 13, 17 and 5, so the changed positions and values repeat
    // for a given seed.
    auto next = [&] {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    };
    // Blocks under 2048 bytes have each byte changed once, in order. Larger ones get 3000 changes
    // at random positions.
    const std::size_t changes = data.size() < 2048 ? data.size() : 3000;
    for (std::size_t k = 0; k < changes; ++k) {
        bytes changed = data;
        std::size_t at = data.size() < 2048 ? k : next() % data.size();
        // XOR with a value from 1 to 255, so the byte always changes.
        changed[at] = static_cast<std::uint8_t>(changed[at] ^ (1u + next() % 255u));
        decode_hostile(th, changed, schema, "byte " + std::to_string(at) + " changed");
    }
}

class OraDumpHostileRows : public ::testing::TestWithParam<generation_case> {};

TEST_P(OraDumpHostileRows, DamagedBlocksEndWithReaderMessages)
{
    const generation_case g = GetParam();
    ora_dump_reader reader;
    every_type f(g);
    auto th = every_type_decoder(g, f);
    sweep(*th, f.all, f.c.schema, 0x9E3779B9u + static_cast<std::uint32_t>(g.generation * 100 + g.patch));
}

// Six generations, without v12.
INSTANTIATE_TEST_SUITE_P(Generations, OraDumpHostileRows,
                         ::testing::Values(generation_case{"v7", 7, 0, 0}, generation_case{"v8_0_5", 8, 0, 5},
                                           generation_case{"v8_0_6", 8, 0, 6}, generation_case{"v8_1_7", 8, 1, 7},
                                           generation_case{"v9", 9, 0, 0}, generation_case{"v10", 10, 0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The real classic dump

std::string real_dump()
{
    // Gives an empty path when the file is absent, which the tests below take as a reason to skip.
    std::string path = std::string(VELC_REAL_DATA_DIR) + "/classic_v12_exptest.dmp";
    return std::filesystem::exists(path) ? path : std::string();
}

// The bytes of the file from from up to, but not including, to.
bytes file_range(const std::string& path, std::int64_t from, std::int64_t to)
{
    std::ifstream in(path, std::ios::binary);
    in.seekg(from);
    bytes b(static_cast<std::size_t>(to - from));
    in.read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(b.size()));
    return b;
}

// The columns of the two tables in the real classic dump, in their definition order.
struct real_tables {
    columns table1;
    columns table2;
    real_tables()
    {
        table1.add(L"KEYCOL", T::ora_number, VT_DECIMAL, 22);
        table1.add(L"NUMCOL1", T::ora_number, VT_DECIMAL, 22);
        table1.add(L"FLOATCOL1", T::ora_float, VT_R8, 8);
        table1.add(L"STRCOL1", T::ora_varchar2, VT_BSTR, 200);
        table1.add(L"DATECOL1", T::ora_date, VT_DATE, 7);
        table1.add(L"BLOBCOL1", T::ora_blob, VT_BLOB, 0);
        table1.add(L"TIMESTAMP1", T::ora_timestamp, VT_DATE, 11);
        table2.add(L"STRKEY", T::ora_varchar2, VT_BSTR, 20);
        table2.add(L"FLOAT1", T::ora_float, VT_R8, 8);
        table2.add(L"DEC1", T::ora_number, VT_DECIMAL, 22);
    }
};

TEST(OraDumpRealRows, Table1AndTable2DecodeExactly)
{
    const std::string path = real_dump();
    if (path.empty())
        GTEST_SKIP() << "the real dumps are not at hand";
    auto stream = ora_dump_stream::open_file(path);
    auto th = ora_dump_reader_th::create(12, "EXPORT:V12.01.00");
    dump_info info;
    // The whole dump's length, the bound passed for the second table.
    info.dump_length = 24576;
    info.dump_code_page = 1252;
    th->set_dump_info(info);
    real_tables t;

    // TABLE1's description starts at 11269, and its rows are bounded by 15101. The description
    // must end at 11336 with flag 0, and the rows must stop at the end marker at 11591.
    stream->seek(11269);
    th->reset_skip_flag();
    th->set_field_names(t.table1.names());
    th->skip_field_description(*stream, t.table1.schema, 15101);
    EXPECT_EQ(stream->tell(), 11336);
    EXPECT_EQ(th->m_skip_blob_flag, 0);
    block_result b1 = read_block(*th, *stream, t.table1.schema, 15101);
    ASSERT_TRUE(b1.failures.empty()) << b1.failures[0];
    EXPECT_EQ(b1.end, 11591);
    // A default variant stands for a NULL column, which the reader gives as an empty variant.
    const ole_variant null;
    std::vector<std::vector<ole_variant>> rows1 = {
        {dec("1"), dec("123"), ole_variant(3.56789), ole_variant(L"STRING 1 TEST"), when(2023, 11, 1, 8, 40, 28), null, null},
        {dec("2"), dec("456"), ole_variant(1.23), ole_variant(L"STRING 2 TEST sadf asdf asdf asdf asdf"),
         when(2022, 1, 1, 1, 40, 11), null, null},
        {dec("3"), dec("-1"), ole_variant(-1.23), null, null, null, null},
        {dec("4"), dec("-2"), ole_variant(3.3e-10), null, null, null, null},
        {dec("5"), dec("123123123456"), ole_variant(-3.3e-10), null, null, null, null},
        {dec("6"), dec("-123123123456"), null, null, null, null, when(2022, 6, 2, 8, 45, 40, 346906)},
        {dec("7"), dec("-456"), ole_variant(-0.2), null, null, null, null},
    };
    ASSERT_EQ(b1.rows.size(), rows1.size());
    for (std::size_t r = 0; r < rows1.size(); ++r)
        for (std::size_t col = 0; col < rows1[r].size(); ++col)
            EXPECT_TRUE(same((*b1.rows[r])[col], rows1[r][col]))
                << "TABLE1 row " << r + 1 << " column " << col << ": " << show((*b1.rows[r])[col]);

    // TABLE2's description at 15475, bounded by the dump's end. Its rows end at the marker at
    // 15555.
    stream->seek(15475);
    th->reset_skip_flag();
    th->set_field_names(t.table2.names());
    th->skip_field_description(*stream, t.table2.schema, 24576);
    EXPECT_EQ(th->m_skip_blob_flag, 0);
    block_result b2 = read_block(*th, *stream, t.table2.schema, 24576);
    ASSERT_TRUE(b2.failures.empty()) << b2.failures[0];
    EXPECT_EQ(b2.end, 15555);
    std::vector<std::vector<ole_variant>> rows2 = {
        {ole_variant(L"K1"), ole_variant(1.0), dec("14")},
        {ole_variant(L"K2"), ole_variant(0.2), dec("2.99992")},
        {ole_variant(L"K3"), ole_variant(-0.3), dec("-0.00232")},
        {ole_variant(L"K4"), null, null},
    };
    ASSERT_EQ(b2.rows.size(), rows2.size());
    for (std::size_t r = 0; r < rows2.size(); ++r)
        for (std::size_t col = 0; col < rows2[r].size(); ++col)
            EXPECT_TRUE(same((*b2.rows[r])[col], rows2[r][col]))
                << "TABLE2 row " << r + 1 << " column " << col << ": " << show((*b2.rows[r])[col]);
}

TEST(OraDumpRealRows, WriterReproducesTheBlocks)
{
    const std::string path = real_dump();
    if (path.empty())
        GTEST_SKIP() << "the real dumps are not at hand";
    using ora_rows::entry;
    using ora_rows::number;
    entry str{1, 200};
    entry blob{113, 72};
    blob.lob_name = "BLOBCOL1";
    std::vector<entry> e1 = {{2, 22}, {2, 22}, {2, 22}, str, {12, 7}, blob, {180, 11}};
    ora_rows::gen9_options o;
    // The padding option the TABLE1 description needs to match the file byte for byte.
    o.zero_padding = 2;
    bytes block1 = ora_rows::description_gen9(e1, 10, o);
    // One TABLE1 row: a null pointer writes a NULL. BLOBCOL1 is written as a NULL in every row, as
    // the file holds it, and the gap ends each row.
    auto row1 = [&](const char* k, const char* n, const char* f, const wchar_t* s, const bytes* d, const bytes* ts) {
        ora_rows::row r;
        r.value(number(k)).value(number(n));
        if (f)
            r.value(number(f));
        else
            r.null();
        if (s)
            r.value(ora_rows::text(s));
        else
            r.null();
        if (d)
            r.value(*d);
        else
            r.null();
        r.null();
        if (ts)
            r.value(*ts);
        else
            r.null();
        r.gap();
        block1.insert(block1.end(), r.data().begin(), r.data().end());
    };
    const bytes d1 = ora_rows::date(2023, 11, 1, 8, 40, 28);
    const bytes d2 = ora_rows::date(2022, 1, 1, 1, 40, 11);
    const bytes ts6 = ora_rows::timestamp(2022, 6, 2, 8, 45, 40, 346906000);
    row1("1", "123", "3.56789", L"STRING 1 TEST", &d1, nullptr);
    row1("2", "456", "1.23", L"STRING 2 TEST sadf asdf asdf asdf asdf", &d2, nullptr);
    row1("3", "-1", "-1.23", nullptr, nullptr, nullptr);
    row1("4", "-2", "3.3e-10", nullptr, nullptr, nullptr);
    row1("5", "123123123456", "-3.3e-10", nullptr, nullptr, nullptr);
    row1("6", "-123123123456", nullptr, nullptr, nullptr, &ts6);
    row1("7", "-456", "-0.2", nullptr, nullptr, nullptr);
    bytes end = ora_rows::end_marker();
    block1.insert(block1.end(), end.begin(), end.end());
    // The range runs through the end marker: 11591 + 2 = 11593.
    EXPECT_EQ(block1, file_range(path, 11269, 11593));

    entry key{1, 20};
    bytes block2 = ora_rows::description_gen9({key, {2, 22}, {2, 22}}, 10, {});
    const char* rows2[4][3] = {{"K1", "1", "14"}, {"K2", "0.2", "2.99992"}, {"K3", "-0.3", "-0.00232"}, {"K4", nullptr, nullptr}};
    for (const auto& r2 : rows2) {
        ora_rows::row r;
        // The key is the two characters of "K1" to "K4".
        r.value(ora_rows::text(std::wstring(r2[0], r2[0] + 2)));
        for (int k = 1; k < 3; ++k) {
            if (r2[k])
                r.value(number(r2[k]));
            else
                r.null();
        }
        r.gap();
        block2.insert(block2.end(), r.data().begin(), r.data().end());
    }
    block2.insert(block2.end(), end.begin(), end.end());
    // Through TABLE2's end marker: 15555 + 2 = 15557.
    EXPECT_EQ(block2, file_range(path, 15475, 15557));
}

TEST(OraDumpRealRows, DamagedRealBlocksEndWithReaderMessages)
{
    const std::string path = real_dump();
    if (path.empty())
        GTEST_SKIP() << "the real dumps are not at hand";
    auto th = ora_dump_reader_th::create(12, "EXPORT:V12.01.00");
    real_tables t;
    th->set_field_names(t.table1.names());
    // Each table's file bytes are swept with its start offset as the seed. The decoder's INSERT
    // names are switched between the two tables.
    sweep(*th, file_range(path, 11269, 11593), t.table1.schema, 11269);
    th->set_field_names(t.table2.names());
    sweep(*th, file_range(path, 15475, 15557), t.table2.schema, 15475);
}

// ---------------------------------------------------------------------------
// The real XMLTYPE object table

std::string real_xml_dump()
{
    std::string path = std::string(VELC_REAL_DATA_DIR) + "/classic_v11_xmltype_log.dmp";
    return std::filesystem::exists(path) ? path : std::string();
}

// Where the real table's field descriptions and rows stand.
constexpr std::int64_t real_xml_description = 3242;
constexpr std::int64_t real_xml_rows = 3287;

// The rows as the file holds them, found by their layout alone: 10 00 and
// the 16-byte identifier, the document's 2-byte length L and the value,
// whose text starts 12 bytes in and runs to the row's end marker 00 00;
// FF FF after the last row.
struct real_xml_row {
    bytes oid;
    std::size_t length = 0;
    std::string text;
};

// Finds the rows from real_xml_rows on by their layout. Each starts with the byte 0x10, followed
// by the identifier at p + 2 to p + 18 and the little-endian length at p + 18. The text starts at
// p + 32 and runs to the first 00 00. The next row starts after that marker, and scanning stops at
// FF FF, whose position is returned through end_marker.
std::vector<real_xml_row> real_xml_rows_of(const bytes& file, std::int64_t& end_marker)
{
    std::vector<real_xml_row> out;
    std::size_t p = static_cast<std::size_t>(real_xml_rows);
    while (p + 2 <= file.size() && !(file[p] == 0xFF && file[p + 1] == 0xFF)) {
        real_xml_row r;
        EXPECT_EQ(file[p], 0x10);
        r.oid.assign(file.begin() + static_cast<std::ptrdiff_t>(p + 2), file.begin() + static_cast<std::ptrdiff_t>(p + 18));
        r.length = file[p + 18] | file[p + 19] << 8;
        const std::size_t text = p + 20 + 12;
        std::size_t end = text;
        while (end + 1 < file.size() && !(file[end] == 0 && file[end + 1] == 0))
            ++end;
        r.text.assign(file.begin() + static_cast<std::ptrdiff_t>(text), file.begin() + static_cast<std::ptrdiff_t>(end));
        out.push_back(std::move(r));
        p = end + 2;
    }
    end_marker = static_cast<std::int64_t>(p);
    return out;
}

// Every document of the real export arrives whole, with its identifier:
// the image's length falls 0, 2 or 4 bytes short of the text the file
// holds, and the row's end marker ends each document.
TEST(OraDumpRealRows, XmltypeObjectTableGivesEveryDocumentWhole)
{
    const std::string path = real_xml_dump();
    if (path.empty())
        GTEST_SKIP() << "the real dumps are not at hand";
    const bytes file = file_range(path, 0, static_cast<std::int64_t>(std::filesystem::file_size(path)));
    std::int64_t end_marker = 0;
    const std::vector<real_xml_row> want = real_xml_rows_of(file, end_marker);
    ASSERT_EQ(want.size(), 68u);
    std::size_t runs_on[5] = {};
    for (const real_xml_row& r : want)
        ++runs_on[std::min<std::size_t>(r.text.size() + 12 - r.length, 4)];
    EXPECT_EQ(runs_on[0], 2u);
    EXPECT_EQ(runs_on[2], 26u);
    EXPECT_EQ(runs_on[4], 40u);

    xml_object_rows x;
    dump_info info;
    info.dump_code_page = 1252;
    // The file's real length, so the reader knows where the dump ends.
    info.dump_length = static_cast<std::int64_t>(file.size());
    x.th->set_dump_info(info);
    auto stream = ora_dump_stream::open_file(path);
    stream->seek(real_xml_description);
    x.th->skip_field_description(*stream, x.c.schema, -1);
    // The description must end where the file's rows start.
    ASSERT_EQ(stream->tell(), real_xml_rows);
    block_result b = read_block(*x.th, *stream, x.c.schema, -1);
    ASSERT_TRUE(b.failures.empty()) << b.failures[0];
    EXPECT_EQ(b.end, end_marker);
    ASSERT_EQ(b.rows.size(), want.size());
    for (std::size_t k = 0; k < want.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ((*b.rows[k])[0].get_bytes(), want[k].oid);
        EXPECT_EQ((*b.rows[k])[1].get_bstr(), latin1(want[k].text));
    }
}

// The writer's object table is the real one: its field description, and
// each row of the identifier, the document's lengths and image, and the
// row's end marker.
TEST(OraDumpRealRows, WriterReproducesTheXmltypeObjectTable)
{
    const std::string path = real_xml_dump();
    if (path.empty())
        GTEST_SKIP() << "the real dumps are not at hand";
    const bytes file = file_range(path, 0, static_cast<std::int64_t>(std::filesystem::file_size(path)));
    std::int64_t end_marker = 0;
    const std::vector<real_xml_row> rows = real_xml_rows_of(file, end_marker);
    xml_object_rows x;
    bytes block = x.description();
    for (const real_xml_row& r : rows) {
        ora_rows::row w;
        // Each row's run-on is derived from the file's own lengths, so the writer's image length
        // matches the file's.
        w.value(r.oid).xml_document(bytes_of(r.text), r.text.size() + 12 - r.length).gap();
        block.insert(block.end(), w.data().begin(), w.data().end());
    }
    const bytes end = ora_rows::end_marker();
    block.insert(block.end(), end.begin(), end.end());
    // The range runs from the description through the end marker's two bytes.
    EXPECT_EQ(block, file_range(path, real_xml_description, end_marker + 2));
}

TEST(OraDumpRealRows, DamagedRealXmltypeRowsEndWithReaderMessages)
{
    const std::string path = real_xml_dump();
    if (path.empty())
        GTEST_SKIP() << "the real dumps are not at hand";
    xml_object_rows x;
    // The descriptions and the first three rows, then the end marker.
    bytes block = file_range(path, real_xml_description, 8479);
    const bytes end = ora_rows::end_marker();
    block.insert(block.end(), end.begin(), end.end());
    // The description's offset serves as the seed.
    sweep(*x.th, block, x.c.schema, 3242);
}

}  // namespace
