// velcagent on the text values of classic exports: NCHAR and NVARCHAR2
// values are in the export's national character set, not its database set;
// NUL bytes that only pad a value lose nothing and pass without a word,
// while a NUL byte with text after it cuts the value short, which is told
// once for each table it happens in.

#include "e2e_support.h"
#include "ora_dump_writer.h"
#include "ora_dump_writer_rows.h"
#include "tk_unicode.h"

#include <cstdint>
#include <string>
#include <vector>

namespace {

using e2e::e2e_test;
using strings = std::vector<std::string>;
namespace cd = classic_dump;

// Oracle's ids of the character sets used here, and the code page of each
// in the writer's text encoder.
constexpr std::uint16_t al32utf8 = 873, utf8 = 871, al16utf16 = 2000, we8mswin1252 = 178, cl8mswin1251 = 171;

int code_page(std::uint16_t set)
{
    switch (set) {
    case we8mswin1252:
        return 1252;
    case cl8mswin1251:
        return 1251;
    default:
        return 65001;
    }
}

// The bytes of a text in a character set.
cd::bytes encoded(const std::wstring& value, std::uint16_t set)
{
    return set == al16utf16 ? ora_rows::utf16be(value) : ora_rows::text(value, code_page(set));
}

cd::cell in_row(const cd::bytes& value)
{
    cd::cell c;
    c.null = false;
    c.in_row = value;
    return c;
}

// A text column of the given character set: its description gives the
// set's id and the form (1 for the database set, 2 for the national one).
cd::column text_column(const std::string& name, const std::string& ddl, std::uint16_t code, std::uint16_t size,
                       std::uint16_t set, bool national)
{
    cd::column c{name, ddl, ora_rows::entry(code, size)};
    c.entry.text_extra[0] = static_cast<std::uint8_t>(set & 0xFF);
    c.entry.text_extra[1] = static_cast<std::uint8_t>(set >> 8);
    c.entry.text_extra[2] = national ? 2 : 1;
    c.entry.text_extra[3] = 0;
    return c;
}

// An export by SCOTT of the tables, with the given database and national
// character sets in its header.
cd::bytes export_of(const std::vector<cd::table>& tables, std::uint16_t database_set, std::uint16_t national_set)
{
    ora_dump_writer::header_fields h = cd::header({});
    h.six_bytes[1] = database_set;
    h.six_bytes[2] = national_set;
    ora_dump_writer w;
    w.header(h);
    w.line("CONNECT SCOTT");
    cd::write_tables(w, tables);
    cd::end_export(w);
    return w.data();
}

class E2eClassicText : public e2e_test {
protected:
    e2e::result convert(const cd::bytes& data) { return run(args(write_dump("text.dmp", data), {"--mode=0"})); }
};

// NAMES holds NCHAR(5) and NVARCHAR2(10) values in the national set beside
// a VARCHAR2 value in the database set. The writer's other dumps declare
// AL16UTF16 as the national set, which is also Oracle's default; UTF8 is
// the one other set Oracle allows there. Every national value here reads
// differently in the database set: Greek and Japanese letters that no
// single-byte set holds, and AL16UTF16's zero high bytes.
TEST_F(E2eClassicText, NationalTextIsReadInTheNationalCharacterSet)
{
    struct sets_case {
        const char* name;
        std::uint16_t database, national;
        std::wstring database_text;  // what the database set can hold
    };
    const sets_case cases[] = {
        {"AL32UTF8 and AL16UTF16", al32utf8, al16utf16, L"Grüße"},
        {"WE8MSWIN1252 and AL16UTF16", we8mswin1252, al16utf16, L"Grüße"},
        {"CL8MSWIN1251 and UTF8", cl8mswin1251, utf8, L"Жук"},
    };
    for (const sets_case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint16_t per_char = c.national == al16utf16 ? 2 : 3;
        cd::table t;
        t.name = "NAMES";
        t.columns = {cd::number("ID", "NUMBER(4, 0)", true),
                     text_column("NC", "NCHAR(5)", 96, static_cast<std::uint16_t>(5 * per_char), c.national, true),
                     text_column("NV", "NVARCHAR2(10)", 1, static_cast<std::uint16_t>(10 * per_char), c.national,
                                 true),
                     text_column("V", "VARCHAR2(10)", 1, 10, c.database, false)};
        // NCHAR values are padded with blanks to their size, as Oracle
        // stores them.
        t.rows = {
            {cd::num("1"), in_row(encoded(L"Ωμ   ", c.national)), in_row(encoded(L"日本語 ok", c.national)),
             in_row(encoded(c.database_text, c.database))},
            {cd::num("2"), in_row(encoded(L"AB   ", c.national)), in_row(encoded(L"xyz", c.national)),
             in_row(encoded(L"plain", c.database))},
            {cd::num("3"), cd::null(), cd::null(), cd::null()},
        };
        const e2e::result r = convert(export_of({t}, c.database, c.national));
        EXPECT_EQ(r.status, 0) << e2e::describe(r);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(rows("SELECT id, nc, nv, v FROM names ORDER BY id"),
                  (strings{"1|Ωμ   |日本語 ok|" + tk_wide_to_utf8(c.database_text), "2|AB   |xyz|plain",
                           "3|<null>|<null>|<null>"}));
        if (HasFailure())
            return;
    }
}

// PADDED holds values that end in NUL bytes, as exports write fixed-width
// values, in a CHAR and a VARCHAR2 column, and in both kinds of database
// set: nothing is lost, and nothing is reported.
TEST_F(E2eClassicText, NulBytesThatOnlyPadAValueAreNotReported)
{
    for (const std::uint16_t set : {al32utf8, we8mswin1252}) {
        SCOPED_TRACE(set);
        cd::table t;
        t.name = "PADDED";
        t.columns = {cd::number("ID", "NUMBER(4, 0)", true), text_column("C", "CHAR(6)", 96, 6, set, false),
                     text_column("V", "VARCHAR2(10)", 1, 10, set, false)};
        auto padded = [&](const std::wstring& value, std::size_t nuls) {
            cd::bytes b = encoded(value, set);
            b.insert(b.end(), nuls, 0);
            return in_row(b);
        };
        t.rows = {
            {cd::num("1"), padded(L"AB", 4), padded(L"Grüße", 1)},
            {cd::num("2"), padded(L"", 6), padded(L"x", 9)},
            {cd::num("3"), padded(L"ABCDEF", 0), padded(L"", 1)},
        };
        const e2e::result r = convert(export_of({t}, set, al16utf16));
        EXPECT_EQ(r.status, 0) << e2e::describe(r);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(rows("SELECT id, c, v FROM padded ORDER BY id"),
                  (strings{"1|AB|Grüße", "2||x", "3|ABCDEF|"}));
        if (HasFailure())
            return;
    }
}

// CUT holds two values that a NUL byte cuts short (records 2 and 4) and
// one that NULs only pad; OTHER holds one cut value. Each table is told
// once, at its first cut value, and every row arrives with the text before
// the NUL.
TEST_F(E2eClassicText, TextsCutByANulByteAreReportedOnceATable)
{
    auto table_of = [](const std::string& name, const std::vector<std::string>& values) {
        cd::table t;
        t.name = name;
        t.columns = {cd::number("ID", "NUMBER(4, 0)", true), cd::varchar2("NAME", 20)};
        for (std::size_t i = 0; i < values.size(); ++i)
            t.rows.push_back({cd::num(std::to_string(i + 1)), in_row(cd::bytes(values[i].begin(), values[i].end()))});
        return t;
    };
    using namespace std::string_literals;
    const cd::table cut = table_of("CUT", {"whole", "ab\0cd"s, "pad\0\0"s, "\0hidden"s, "last"});
    const cd::table other = table_of("OTHER", {"x\0y"s, "fine"});
    const e2e::result r = convert(export_of({cut, other}, al32utf8, al16utf16));
    EXPECT_EQ(r.status, 1) << e2e::describe(r);
    const std::string tail =
        " holds a NUL byte; what follows it is not converted (further such values of the table are not reported)\n";
    EXPECT_EQ(r.err, "Error:\nTable CUT, record #2: the text of column NAME" + tail +
                         "Error:\nTable OTHER, record #1: the text of column NAME" + tail);
    EXPECT_EQ(rows("SELECT id, name FROM cut ORDER BY id"), (strings{"1|whole", "2|ab", "3|pad", "4|", "5|last"}));
    EXPECT_EQ(rows("SELECT id, name FROM other ORDER BY id"), (strings{"1|x", "2|fine"}));
}

}  // namespace
