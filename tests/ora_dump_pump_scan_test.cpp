// The Data Pump header, the reading of stored metadata documents and the
// scan for tables, on writer-made dumps and on the real Data Pump dump.
#include "ora_dump_pump_scan.h"

#include "error_handler.h"
#include "ora_dump_file.h"
#include "ora_dump_reader.h"
#include "ora_dump_stream.h"
#include "ora_dump_writer_pump.h"
#include "recording_front_end.h"
#include "tk_exception.h"
#include "tk_unicode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <stdexcept>

#include "test_support.h"

namespace {

using ora_pump::bytes;
using ora_pump::column;

// Prints one line per entry in the map's own order: the key, the full name, the start and end
// positions, then the data start, data end and block end lists in brackets. Tests compare the
// whole string, so both the key order and each list's order are checked; a table with no
// partitions prints "[] [] []".
std::string describe(const ora_table_map& tables)
{
    std::ostringstream out;
    // Joins the numbers with commas and puts no comma before the first, so {996} prints "996" and
    // an empty list prints nothing between its brackets.
    auto list = [&](const std::vector<std::int64_t>& l) {
        std::string s;
        for (std::size_t i = 0; i < l.size(); ++i)
            s += (i ? "," : "") + std::to_string(l[i]);
        return s;
    };
    for (const auto& [key, t] : tables)
        out << tk_wide_to_utf8(key) << " " << tk_wide_to_utf8(t.str_full_name) << " " << t.start_pos << " "
            << t.end_pos << " [" << list(t.v_data_start_pos) << "] [" << list(t.v_data_end_pos) << "] ["
            << list(t.v_block_end_pos) << "]\n";
    return out.str();
}

// The three columns shared by the documents and rows written in these tests; dept_row gives one
// value for each of them, in this order.
const std::vector<column> dept_columns = {
    {"DEPTNO", 2, 22, 2, 0, 0, true},
    {"DNAME", 1, 14, {}, {}, 873},
    {"LOC", 1, 13, {}, {}, 873},
};

// Builds one row record: DEPTNO as a number made from the decimal text of no, then the name and
// location converted from UTF-8 to wide text and stored with the same text code used everywhere
// else this file writes text.
bytes dept_row(int no, const std::string& name, const std::string& loc)
{
    return ora_pump::record({ora_pump::value(ora_rows::number(std::to_string(no))),
                             ora_pump::value(ora_rows::text(tk_utf8_to_wide(name), 65001)),
                             ora_pump::value(ora_rows::text(tk_utf8_to_wide(loc), 65001))});
}

// Path of a file in the directory of real dumps; each test that uses it skips when the file is
// absent, so the suite still passes without that data.
std::string real_path(const std::string& name)
{
    return std::string(VELC_REAL_DATA_DIR) + "/" + name;
}

// Every test that scans goes through run(); the reader, front end and error handler live as long
// as the test, so one test can run several cases in turn on the same objects.
class pump_scan : public tk_test::logger_fixture {
protected:
    pump_scan()
    {
        // Keeps only the text of each log line, in the order it was logged; tests check
        // shown.at(0) for the version line and shown.at(1) for the charset line.
        reader.set_log_sink([this](ora_log_kind, const std::string& t) { shown.push_back(t); });
    }

    // What one run leaves behind: the context the scan filled, how many bytes the stream pulled
    // from its source, whether the header was accepted, and the code of a front_end_exit if one
    // was raised.
    struct result {
        ora_dump_file::context context;
        std::uint64_t bytes_read = 0;
        bool header_ok = false;
        // Empty when no front_end_exit reached run; every refusal these tests expect sets it to
        // -1.
        std::optional<int> exit_code;
    };

    // Header and scan, as the opening runs them.
    std::unique_ptr<result> run(std::unique_ptr<ora_dump_source> source, bool merge = false,
                                std::size_t window = ora_dump_stream::default_window)
    {
        // A fresh result each time, and shown cleared and the reader's dump state reset, so one
        // case of a loop cannot see what an earlier case logged or left in the reader.
        auto r = std::make_unique<result>();
        shown.clear();
        reader.reset_dump_state();
        reader.merge_schema = merge;
        // The stream is the only reader of the source, so its bytes_read() after the scan counts
        // everything the header read and the scan read together.
        auto stream = std::make_shared<ora_dump_stream>(std::move(source), window);
        try {
            ora_dump_pump::header h;
            // The scan runs only on an accepted header; before it starts, the reader is marked as
            // reading Data Pump, told the dump's length, and the context takes the header's text.
            r->header_ok = ora_dump_pump::read_header(reader, *stream, h);
            if (r->header_ok) {
                reader.m_datapump = true;
                reader.info.dump_length = stream->size();
                r->context.export_header = h.export_header;
                ora_dump_pump::scan(reader, *stream, r->context, h);
            }
        } catch (const front_end_exit& e) {
            r->exit_code = e.code;
        }
        // Read after the try, so the count is taken even when the run ended in an exit.
        r->bytes_read = stream->bytes_read();
        return r;
    }
    // Wraps bytes held in memory as a source, for the tests that build their dumps with the
    // writers.
    std::unique_ptr<result> run(const bytes& b, bool merge = false,
                                std::size_t window = ora_dump_stream::default_window)
    {
        return run(std::make_unique<ora_dump_memory_source>(b), merge, window);
    }

    // Records what the code under test sends to the front end; effects() gives reports as strings
    // like "write_err(Error:\n...\n)", which the tests search for. Members are built in
    // declaration order, so fe and handler exist before reader and outlive it.
    recording_front_end fe{recording_front_end::mode::console};
    error_handler handler{error_handler_code_count, error_handler_codes};
    ora_dump_reader reader;
    std::vector<std::string> shown;
};

// --- header -----------------------------------------------------------------

TEST_F(pump_scan, header_bytes_decide_what_is_read)
{
    // One header to write: the version, part number and flag byte, then the outcome. message
    // indexes ora_dump_reader::message, and thrown picks whether a refusal comes back as a
    // tk_exception rather than being written out with exit code -1.
    struct header_case {
        std::uint8_t major, minor;
        std::uint16_t part;
        std::uint8_t flags;
        int message;  // -1: accepted
        bool thrown;  // raised to the caller rather than reported
    };
    // Versions 4.1, 5.1, 6.1 and 0.1 pass; 7.1, 5.2 and 1.2 give message 0. Part 1 passes, part
    // 0x0100 gives 13. Flags 0x22 pass, 0x04 and 0x06 raise 17, 0x40 and 0x60 raise 18. 0x66
    // carries both the 0x04 and the 0x40 bits and expects 17, so when both are set 17 is the one
    // raised.
    const header_case cases[] = {
        {4, 1, 0, 0x02, -1, false}, {5, 1, 0, 0x02, -1, false}, {6, 1, 0, 0x02, -1, false},
        {7, 1, 0, 0x02, 0, false},  {5, 2, 0, 0x02, 0, false},  {1, 2, 0, 0x02, 0, false},
        {4, 1, 1, 0x02, -1, false}, {4, 1, 0x0100, 0, 13, false}, {4, 1, 0, 0x22, -1, false},
        {4, 1, 0, 0x04, 17, true},  {4, 1, 0, 0x06, 17, true},  {4, 1, 0, 0x40, 18, true},
        {4, 1, 0, 0x60, 18, true},  {4, 1, 0, 0x66, 17, true},  {0, 1, 0, 0x00, -1, false},
    };
    for (const header_case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.major) << "." << int(c.minor) << " part " << c.part << " flags "
                                        << int(c.flags));
        ora_pump::header_fields f;
        f.major = c.major;
        f.minor = c.minor;
        f.part = c.part;
        f.flags = c.flags;
        // Clears the front end's record, so that a report looked for below can only have come from
        // this case.
        fe.calls.clear();
        if (c.thrown) {
            try {
                // A thrown case must not return from run; if it does, the case fails and its
                // result is dropped.
                run(ora_pump::header(f));
                ADD_FAILURE() << "not refused";
            } catch (const tk_exception& e) {
                EXPECT_EQ(e.level, 1);
                EXPECT_EQ(e.message, ora_dump_reader::message(c.message));
            }
            continue;
        }
        auto r = run(ora_pump::header(f));
        // An accepted header on its own still leaves a complete context. The version line is
        // matched with ".1" for every case because each accepted case has minor 1.
        if (c.message < 0) {
            EXPECT_TRUE(r->header_ok);
            EXPECT_FALSE(r->exit_code);
            EXPECT_TRUE(r->context.complete);
            EXPECT_EQ(reader.info.charset_class, 1);
            EXPECT_EQ(shown.at(0), "Dump file version: " + std::to_string(c.major) + ".1 (expdp)\n");
            EXPECT_EQ(shown.at(1), "Dump charset: 1\n");
        } else {
            EXPECT_FALSE(r->header_ok);
            EXPECT_EQ(r->exit_code, -1);
            EXPECT_EQ(reader.get_progress(), -1);
            ASSERT_FALSE(fe.calls.empty());
            const auto effects = fe.effects();
            EXPECT_NE(std::find(effects.begin(), effects.end(),
                                std::string("write_err(Error:\n") + ora_dump_reader::message(c.message) + "\n)"),
                      effects.end());
        }
    }
}

// A part number other than 0 or 1 names a non-leading part only in a header
// that is otherwise sound. A header whose bytes a text editor replaced
// (EF BF BD for each byte it could not read, the bytes after them moved on)
// gives any part number, and is called damaged with what was found.
TEST_F(pump_scan, a_part_number_counts_only_in_a_sound_header)
{
    // The opening shared by the two damaged cases; each adds the part number as read and the
    // reason the header was not taken as sound.
    const std::string damaged = "The dump file is damaged or is not an Oracle dump: its Data Pump header (file version "
                                "4.1) gives the part number ";
    struct part_case {
        const char* name;
        std::vector<std::pair<std::size_t, std::uint8_t>> bytes_at;
        std::string message;
    };
    // Bytes are set by offset in a default header. The part number is read from offsets 33 and 34
    // with 33 as the high byte: 00 02 gives 2, while EF BF gives 0xEFBF = 61375. Offsets 37 and 38
    // hold the block size: 10 at 37 gives 4096, which still counts as a later part, while 03 E8
    // gives 1000 and makes the header damaged.
    const part_case cases[] = {
        {"part 2 of a sound header", {{33, 0x00}, {34, 0x02}}, ora_dump_reader::message(13)},
        {"part 2, block size 4096", {{33, 0x00}, {34, 0x02}, {37, 0x10}}, ora_dump_reader::message(13)},
        {"bytes an editor replaced",
         {{30, 0xEF}, {31, 0xBF}, {32, 0xBD}, {33, 0xEF}, {34, 0xBF}, {35, 0xBD}},
         damaged + "61375, and it holds the bytes EF BF BD at offset 30, which a text editor writes in place of "
                   "bytes it cannot read."},
        {"a block size no export writes", {{33, 0x00}, {34, 0x02}, {37, 0x03}, {38, 0xE8}},
         damaged + "2, and its block size reads 1000, which no export writes."},
    };
    for (const part_case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts over from the default fields, so a case differs from a sound header
        // only in the bytes it lists.
        bytes b = ora_pump::header(ora_pump::header_fields());
        for (const auto& [at, v] : c.bytes_at)
            b[at] = v;
        fe.calls.clear();
        auto r = run(b);
        EXPECT_FALSE(r->header_ok);
        EXPECT_EQ(r->exit_code, -1);
        EXPECT_EQ(reader.get_progress(), -1);
        const auto effects = fe.effects();
        // On failure, shows the first thing that was reported in place of the expected message.
        EXPECT_NE(std::find(effects.begin(), effects.end(), "write_err(Error:\n" + c.message + "\n)"), effects.end())
            << (effects.empty() ? std::string() : effects.front());
    }
}

// Oracle 23ai (file version 6.1) leaves the master table's place empty in
// the first block and completes the header in a copy in the file's last
// block: the place comes from the copy, which must repeat the first
// header. Without it the file ends before the export's end. The copy may
// stand in the last 4096 bytes whatever the export's block size.
TEST_F(pump_scan, a_6_1_header_takes_the_master_tables_place_from_its_copy_in_the_last_block)
{
    ora_pump::header_fields h;
    h.major = 6;
    // Two rows, so the count the master table records for DEPT can be checked in every case, the
    // truncated ones too.
    const ora_pump::export_table t{"SCOTT", "DEPT", dept_columns, {dept_row(10, "A", "B"), dept_row(20, "C", "D")},
                                   {},      {},     true};
    // Blocks of 512 bytes. The copy made last fills the final block, which the assertion on the
    // size checks: the file ends exactly 512 bytes after copy_at.
    ora_pump::export_writer e(512, h);
    e.table(t);
    e.master({t});
    const std::int64_t copy_at = e.header_copy();
    const bytes whole = e.data();
    // These guard the bytes of the writer's first header that the cases below depend on, so that a
    // change in the writer fails here and not later.
    ASSERT_EQ(whole[50], 0x42);
    ASSERT_EQ(whole[57], 0);
    ASSERT_EQ(whole.size(), static_cast<std::size_t>(copy_at) + 512);

    // Three spoiled variants. other_job flips the lowest bit of one byte 70 bytes into the copy,
    // so the copy no longer repeats the first header. other_version writes 5 as the copy's first
    // byte. cut drops the last block, so no copy is left.
    bytes other_job = whole;
    other_job[static_cast<std::size_t>(copy_at) + 70] ^= 0x01;
    bytes other_version = whole;
    other_version[static_cast<std::size_t>(copy_at)] = 5;
    const bytes cut(whole.begin(), whole.begin() + copy_at);
    // The last block of 8192 bytes holds the master table, not the copy.
    ora_pump::export_writer e8(8192, h);
    e8.table(t);
    e8.master({t});
    const std::int64_t copy_at_4096 = e8.header_copy(4096);
    const bytes in_4096 = e8.data();
    ASSERT_EQ(in_4096.size(), static_cast<std::size_t>(copy_at_4096) + 4096);
    ASSERT_NE(static_cast<std::int64_t>(in_4096.size() / 8192 - 1) * 8192, copy_at_4096);
    struct copy_case {
        const char* name;
        const bytes* dump;
        bool truncated;
    };
    // truncated is expected only where the copy is missing or does not repeat the first header;
    // the two well-placed copies must leave nothing reported.
    const copy_case cases[] = {
        {"the copy in the last block", &whole, false},
        {"an 8192-byte export's copy in the last 4096 bytes", &in_4096, false},
        {"no copy: the last block is gone", &cut, true},
        {"a copy of another job", &other_job, true},
        {"a copy of another version", &other_version, true},
    };
    // The same report serves every truncated case, count of whole tables included, because each
    // variant keeps the same tables before the point where it differs.
    const std::string report = "write_err(Error:\nThe dump file ends before the end of the export: it is truncated "
                               "or incomplete. Tables found whole: 2.\n)";
    for (const copy_case& c : cases) {
        SCOPED_TRACE(c.name);
        fe.calls.clear();
        auto r = run(*c.dump);
        // Whether or not the copy is found, the header is accepted and DEPT keeps its two rows
        // from the master table.
        ASSERT_TRUE(r->header_ok);
        EXPECT_EQ(shown.at(0), "Dump file version: 6.1 (expdp)\n");
        EXPECT_EQ(r->context.truncated, c.truncated);
        ASSERT_EQ(r->context.tables.count(L"DEPT"), 1u);
        EXPECT_EQ(r->context.tables.at(L"DEPT").export_rows, 2);
        const auto effects = fe.effects();
        if (c.truncated) {
            EXPECT_NE(std::find(effects.begin(), effects.end(), report), effects.end());
        } else {
            // The text after << is built only when the check fails, which is when effects is not
            // empty, so front() is never called on an empty vector.
            EXPECT_TRUE(effects.empty()) << effects.front();
            EXPECT_TRUE(r->context.complete);
        }
    }
}

TEST_F(pump_scan, short_file_is_refused_not_read_past_its_end)
{
    // The default header cut to 40 bytes: the read must stop at the end and refuse the file rather
    // than run past it, and the context must be left without tables.
    bytes b = ora_pump::header(ora_pump::header_fields());
    b.resize(40);
    auto r = run(b);
    EXPECT_FALSE(r->header_ok);
    EXPECT_EQ(r->exit_code, -1);
    EXPECT_EQ(reader.get_progress(), -1);
    EXPECT_EQ(r->context.tables.size(), 0u);
}

TEST_F(pump_scan, header_text_is_the_charset_bytes)
{
    ora_pump::header_fields f;
    // The header's text is taken from the charset id's bytes: 0x0369 gives the byte 03 followed by
    // 0x69, which is 'i'.
    f.charset_id = 0x0369;
    ora_dump_stream s(std::make_unique<ora_dump_memory_source>(ora_pump::header(f)));
    ora_dump_pump::header h;
    ASSERT_TRUE(ora_dump_pump::read_header(reader, s, h));
    EXPECT_EQ(h.export_header, "\x03i");
    f.charset_id = 0x00B2;  // a zero first byte ends the text at once
    ora_dump_stream s2(std::make_unique<ora_dump_memory_source>(ora_pump::header(f)));
    ASSERT_TRUE(ora_dump_pump::read_header(reader, s2, h));
    EXPECT_EQ(h.export_header, "");
    // Reading the header with id 0x00B2 leaves the reader's charset class at 0, whereas the
    // default headers above give 1.
    EXPECT_EQ(reader.info.charset_class, 0);
}

// --- extract_xml ----------------------------------------------------------------

std::string extracted(const bytes& file, std::int64_t start, std::int64_t end, bool* ok = nullptr)
{
    // A fresh stream over the bytes for every call, with the file's size as the limit; out is
    // turned into a string with its bytes as they are, so trailing zeros are kept.
    ora_dump_stream s(std::make_unique<ora_dump_memory_source>(file));
    bytes out;
    bool r = ora_dump_pump::extract_xml(s, start, end, static_cast<std::int64_t>(file.size()), out);
    if (ok)
        *ok = r;
    return std::string(out.begin(), out.end());
}

TEST(pump_extract, stored_forms_give_the_text_and_two_zeros)
{
    // Every form must give back this same text, followed by two zero bytes.
    const std::string xml = ora_pump::strmtable_doc("SCOTT", "DEPT", dept_columns);
    struct form_case {
        const char* name;
        std::vector<ora_pump::chunk> chunks;
    };
    // Each chunk is {kind, length}, and the case names give the header bytes for kinds 1, 3 and 6.
    // An empty list stores the document in one piece. The cases split the text unevenly, put
    // different kinds in one document, and end with chunks shorter than a header.
    const form_case cases[] = {
        {"one piece", {}},
        {"01 FE", {{1, 100}}},
        {"03 01 FE", {{3, 100}}},
        {"06 01 FE", {{6, 50}, {6, 60}}},
        {"mixed", {{1, 10}, {3, 20}, {6, 30}}},
        // The last chunk short of a header's size must still be read.
        {"last chunk of 1", {{1, xml.size() - 1}, {1, 1}}},
        {"last chunk of 3", {{6, xml.size() - 3}, {6, 3}}},
        // Many 5-byte headers: each counts its own size.
        {"ten 5-byte headers", std::vector<ora_pump::chunk>(10, ora_pump::chunk{6, 40})},
    };
    for (const form_case& c : cases) {
        SCOPED_TRACE(c.name);
        ora_pump::document_form form;
        form.chunks = c.chunks;
        // Thirty zero bytes first, so the document starts at 30 and not at 0; the twenty '<' bytes
        // after end must not get into the text.
        bytes file(30, 0);
        const bytes stored = ora_pump::stored_document(xml, form);
        file.insert(file.end(), stored.begin(), stored.end());
        const std::int64_t end = static_cast<std::int64_t>(file.size());
        file.insert(file.end(), 20, 0x3C);  // nothing after the end is taken
        bool ok = false;
        EXPECT_EQ(extracted(file, 30, end, &ok), xml + std::string(2, '\0'));
        EXPECT_TRUE(ok);
    }
}

TEST(pump_extract, bad_bounds_and_headers_are_refused)
{
    // Ten zero bytes and then a document stored in one piece, so the prefix starts at 10.
    const std::string xml = ora_pump::strmtable_doc("SCOTT", "DEPT", dept_columns);
    bytes file(10, 0);
    const bytes stored = ora_pump::stored_document(xml, ora_pump::document_form());
    file.insert(file.end(), stored.begin(), stored.end());
    const std::int64_t end = static_cast<std::int64_t>(file.size());
    // True only for a tk_exception of level 1 carrying message 0. A call that returns counts as
    // accepted, and any other exception reaches the test.
    auto refused = [&](const bytes& f, std::int64_t start, std::int64_t stop) {
        try {
            extracted(f, start, stop);
        } catch (const tk_exception& e) {
            return e.level == 1 && e.message == ora_dump_reader::message(0);
        }
        return false;
    };
    // The two bounds show the prefix is 4 bytes: from 10 to 14 (4 bytes) is accepted as an empty
    // text, from 10 to 13 (3 bytes) is refused.
    EXPECT_TRUE(refused(file, 10, end + 1));        // past the file's end
    EXPECT_TRUE(refused(file, 10, 13));             // no room for a prefix
    EXPECT_TRUE(refused(file, 10, 5));              // an end before the start
    EXPECT_TRUE(refused(file, -4, 40));             // a negative start
    // An end of 2^40 lies far past this file and must be refused, not read up to.
    EXPECT_TRUE(refused(file, 0, std::int64_t(1) << 40));
    bytes bad = file;
    // Turns the start into 03 01 00, a kind-3 header whose third byte is not FE; the next change
    // makes it 06 01 00, the same fault in the 5-byte form.
    bad[10] = 0x03;
    bad[11] = 0x01;
    bad[12] = 0x00;  // 03 01 not followed by FE
    EXPECT_TRUE(refused(bad, 10, end));
    bad[10] = 0x06;
    EXPECT_TRUE(refused(bad, 10, end));
    EXPECT_FALSE(refused(file, 10, 14));  // an empty text is fine
}

// --- the scan ---------------------------------------------------------------------

TEST_F(pump_scan, positions_of_a_stream_table_and_its_rows)
{
    // '<' at 1000, closing tags ending at 5000, the first record at 5008.
    ora_pump::writer w;
    // Zeros up to 996, so that after the document's 4-byte prefix the '<' falls at 1000.
    w.zeros(996 - static_cast<std::size_t>(w.offset()));
    std::string xml = ora_pump::strmtable_doc("SCOTT", "DEPT", dept_columns);
    // Spaces put just before the closing tag make the text 4000 bytes long while it stays well
    // formed, so the stored text ends at 1000 + 4000 = 5000.
    const std::size_t pad = 4000 - xml.size();
    xml.insert(xml.find("</STRMTABLE_T>"), std::string(pad, ' '));
    std::int64_t end = 0;
    ASSERT_EQ(w.document(xml, &end), 996);
    ASSERT_EQ(end, 5000);
    // Eight zero bytes between the document's end and the record, so the record starts at 5008.
    w.zeros(8);
    ASSERT_EQ(w.raw(dept_row(10, "ACCOUNTING", "NEW YORK")), 5008);
    auto r = run(w.data());
    EXPECT_TRUE(r->context.complete);
    // Start and end are the document's 996 and 5000; the data start is the document too, and the
    // data end and block end both read 5008, where the record starts.
    EXPECT_EQ(describe(r->context.tables), "DEPT SCOTT.DEPT 996 5000 [996] [5008] [5008]\n");
    // 1001 is one past the offset 1000 of '<', and it must be logged exactly once.
    EXPECT_EQ(std::count(shown.begin(), shown.end(), "XML start pos (stage 1): 1001\n"), 1);
}

TEST_F(pump_scan, owners_partitions_and_document_kinds)
{
    // Writes a document, then zeros, then one row if asked; gives the document's start and end and
    // the row's place, or -1 when there is no row.
    auto doc = [](ora_pump::writer& w, const std::string& xml, std::size_t zeros, bool rows) {
        std::int64_t end = 0;
        std::int64_t start = w.document(xml, &end);
        w.zeros(zeros);
        std::int64_t first = rows ? w.raw(dept_row(10, "A", "B")) : -1;
        return std::tuple<std::int64_t, std::int64_t, std::int64_t>(start, end, first);
    };
    // Without merging, the key is the bare name unless it is already taken: HR.EMP comes after
    // SCOTT.EMP has taken "EMP" and is keyed "HR.EMP" in both modes, while JOBS stays "JOBS".
    for (bool merge : {false, true}) {
        SCOPED_TRACE(merge ? "merge" : "no merge");
        ora_pump::writer w;
        auto [s1, e1, f1] = doc(w, ora_pump::strmtable_doc("SCOTT", "EMP", dept_columns), 3, true);
        auto [s2, e2, f2] = doc(w, ora_pump::strmtable_doc("HR", "EMP", dept_columns), 40, true);
        // A second partition of SCOTT.EMP, then its TABLE_T document.
        auto [s3, e3, f3] = doc(w, ora_pump::strmtable_doc("SCOTT", "EMP", dept_columns), 0, true);
        auto [s4, e4, f4] = doc(w, ora_pump::table_doc("SCOTT", "EMP", dept_columns), 0, false);
        // A document that is no ROWSET still ends the data before it.
        std::int64_t other = w.document(ora_pump::other_doc("x"));
        // A stream table with only zeros up to the end has no partition.
        auto [s5, e5, f5] = doc(w, ora_pump::strmtable_doc("HR", "JOBS", dept_columns), 100, false);
        auto r = run(w.data(), merge);
        EXPECT_TRUE(r->context.complete);
        // Each block end expected here lies three bytes past the start of the document that
        // follows the data (start + 5 - 2).
        auto block = [](std::int64_t xml_start) { return std::to_string(xml_start + 5 - 2); };
        // SCOTT.EMP takes its start and end from its TABLE_T document s4, not from its stream
        // documents. It has two partitions, starting at s1 and s3 and ending at their first rows
        // f1 and f3, and five block ends, which include the one given by the non-ROWSET document.
        const std::string scott = std::string(merge ? "SCOTT.EMP" : "EMP") + " SCOTT.EMP " + std::to_string(s4) +
                                  " " + std::to_string(e4) + " [" + std::to_string(s1) + "," + std::to_string(s3) +
                                  "] [" + std::to_string(f1) + "," + std::to_string(f3) + "] [" + block(s2) + "," +
                                  block(s4) + "," + block(other) + "," + block(s5) + "," + std::to_string(f3) + "]\n";
        const std::string hr = "HR.EMP HR.EMP " + std::to_string(s2) + " " + std::to_string(e2) + " [" +
                               std::to_string(s2) + "] [" + std::to_string(f2) + "] [" + block(s3) + "]\n";
        const std::string jobs = std::string(merge ? "HR.JOBS" : "JOBS") + " HR.JOBS " + std::to_string(s5) + " " +
                                 std::to_string(e5) + " [] [] []\n";
        // The map sorts its keys: "EMP" < "HR.EMP" < "JOBS" without merging, and "HR.EMP" <
        // "HR.JOBS" < "SCOTT.EMP" with it.
        const std::string expected = merge ? hr + jobs + scott : scott + hr + jobs;
        EXPECT_EQ(describe(r->context.tables), expected);
    }
}

TEST_F(pump_scan, many_short_headers_do_not_swallow_the_next_table)
{
    ora_pump::writer w;
    ora_pump::document_form form;
    // The first chunk has a 4-byte header, as the prefix the scan counts.
    form.chunks = {{1, 100}};
    // Nine chunks of 30 bytes, each with a 5-byte header after the first. If the scan counted each
    // of these as a 4-byte header, it would end the document in the wrong place and could miss
    // DEPT, which follows two zero bytes later.
    form.chunks.insert(form.chunks.end(), 9, ora_pump::chunk{6, 30});
    std::int64_t e1 = 0, e2 = 0;
    const std::int64_t s1 = w.document(ora_pump::table_doc("SCOTT", "EMP", dept_columns), form, &e1);
    w.zeros(2);
    const std::int64_t s2 = w.document(ora_pump::table_doc("SCOTT", "DEPT", dept_columns), &e2);
    auto r = run(w.data());
    // Both documents are TABLE_T with no rows, so their lists are empty; DEPT prints first because
    // of the key order.
    EXPECT_EQ(describe(r->context.tables), "DEPT SCOTT.DEPT " + std::to_string(s2) + " " + std::to_string(e2) +
                                               " [] [] []\nEMP SCOTT.EMP " + std::to_string(s1) + " " +
                                               std::to_string(e1) + " [] [] []\n");
}

TEST_F(pump_scan, a_short_document_keeps_its_own_end)
{
    ora_pump::writer w;
    const std::string tiny = "<?xml version=\"1.0\"?><ROWSET><ROW><STRMTABLE_T><OWNER_NAME>S</OWNER_NAME>"
                             "<NAME>T</NAME></STRMTABLE_T></ROW></ROWSET>";
    // Kept under 120 bytes, so the document is shorter than any fixed stretch a scan might take
    // past its start; its end must still be its own, and the DEPT document after it must still be
    // found.
    ASSERT_LT(tiny.size(), 120u);
    std::int64_t e1 = 0, e2 = 0;
    const std::int64_t s1 = w.document(tiny, &e1);
    const std::int64_t s2 = w.document(ora_pump::table_doc("SCOTT", "DEPT", dept_columns), &e2);
    auto r = run(w.data());
    EXPECT_EQ(describe(r->context.tables), "DEPT SCOTT.DEPT " + std::to_string(s2) + " " + std::to_string(e2) +
                                               " [] [] []\nT S.T " + std::to_string(s1) + " " + std::to_string(e1) +
                                               " [] [] []\n");
}

TEST_F(pump_scan, utf16_documents_one_piece_and_chunked)
{
    for (bool chunked : {false, true}) {
        SCOPED_TRACE(chunked ? "chunked" : "one piece");
        ora_pump::writer w;
        ora_pump::document_form form;
        form.utf16 = true;
        // The chunked form splits the UTF-16 text into a kind-1 chunk of 400 bytes and a kind-6
        // chunk of 600 bytes.
        if (chunked)
            form.chunks = {{1, 400}, {6, 600}};
        std::int64_t e1 = 0, e2 = 0;
        const std::int64_t s1 = w.document(ora_pump::table_doc("SCOTT", "EMP", dept_columns), form, &e1);
        w.zeros(3);
        const std::int64_t s2 = w.document(ora_pump::table_doc("SCOTT", "DEPT", dept_columns), form, &e2);
        auto r = run(w.data());
        EXPECT_TRUE(r->context.complete);
        EXPECT_EQ(describe(r->context.tables), "DEPT SCOTT.DEPT " + std::to_string(s2) + " " + std::to_string(e2) +
                                                   " [] [] []\nEMP SCOTT.EMP " + std::to_string(s1) + " " +
                                                   std::to_string(e1) + " [] [] []\n");
    }
}

TEST_F(pump_scan, missing_closing_tags_keep_the_tables_before)
{
    ora_pump::writer w;
    std::int64_t e1 = 0;
    const std::int64_t s1 = w.document(ora_pump::table_doc("SCOTT", "DEPT", dept_columns), &e1);
    // The second document loses its last 20 characters, closing tags included, and zeros follow
    // it; the scan must still finish as complete and keep DEPT, the table before it.
    std::string cut = ora_pump::table_doc("SCOTT", "EMP", dept_columns);
    cut.resize(cut.size() - 20);
    w.document(cut);
    w.zeros(50);
    auto r = run(w.data());
    EXPECT_TRUE(r->context.complete);
    EXPECT_EQ(describe(r->context.tables),
              "DEPT SCOTT.DEPT " + std::to_string(s1) + " " + std::to_string(e1) + " [] [] []\n");
}

TEST_F(pump_scan, a_malformed_chunk_header_is_reported_and_nothing_is_kept_for_later)
{
    ora_pump::writer w;
    w.document(ora_pump::table_doc("SCOTT", "DEPT", dept_columns));
    ora_pump::document_form form;
    form.chunks = {{1, 100}, {3, 100}};
    const std::int64_t s2 = w.document(ora_pump::table_doc("SCOTT", "EMP", dept_columns), form);
    // s2 plus the 4-byte prefix plus the 100 bytes of the first chunk reaches the second chunk's
    // header; its third byte becomes 00, giving 03 01 00.
    w.data()[static_cast<std::size_t>(s2) + 4 + 100 + 2] = 0x00;  // 03 01 00
    tk_test::temp_dir dir;
    // A copy on disk only gives save() a path next to which it could write; the run itself reads
    // the bytes from memory.
    const std::string path = dir.file("bad.dmp");
    ASSERT_TRUE(w.write_file(path));
    auto r = run(w.data());
    EXPECT_EQ(r->exit_code, -1);
    EXPECT_FALSE(r->context.complete);
    EXPECT_EQ(reader.get_progress(), -1);
    r->context.path = tk_utf8_to_wide(path);
    // The failed scan must not be saved: save() returns false and no bad.vcx appears beside the
    // dump.
    EXPECT_FALSE(r->context.save());
    EXPECT_FALSE(std::filesystem::exists(dir.file("bad.vcx")));
}

TEST_F(pump_scan, a_level0_failure_is_reported_and_the_scan_is_not_complete)
{
    // A failing source: the scan's search raises, the reporter goes on.
    ora_pump::writer w;
    w.document(ora_pump::table_doc("SCOTT", "DEPT", dept_columns));
    w.zeros(20000);
    // A document followed by 20000 zeros gives the search a long stretch to read through a
    // 4096-byte window, over a source wrapped to fail. The failure must end the run with exit code
    // -1 and a scan that is not complete.
    auto r = run(std::make_unique<ora_dump_failing_source>(std::make_unique<ora_dump_memory_source>(w.data()), 9000),
                 false, 4096);
    EXPECT_FALSE(r->context.complete);
    EXPECT_EQ(r->exit_code, -1);
}

// Rows are stepped over by their framing: a document held in a value is no
// table. Where the framing is lost (a LOB chunk with a bad continuation),
// the search goes on from there, so that the later tables are found.
TEST_F(pump_scan, rows_are_stepped_over_and_a_lost_framing_searches_on)
{
    // Puts the bytes of a string into one value as they are, so a whole document can sit inside a
    // row.
    auto txt = [](const std::string& s) { return ora_pump::value(bytes(s.begin(), s.end())); };
    const bytes one = ora_pump::value(ora_rows::number("1"));
    ora_pump::writer w;
    w.document(ora_pump::strmtable_doc("SCOTT", "T", dept_columns));
    w.zeros(2);
    // A record whose second value is a full STRMTABLE_T document; FAKE must not become a table,
    // because the scan steps over the record by its framing.
    w.raw(ora_pump::record({one, txt(ora_pump::strmtable_doc("SCOTT", "FAKE", dept_columns)), txt("x")}));
    w.raw(dept_row(2, "A", "B"));
    w.document(ora_pump::strmtable_doc("SCOTT", "D", {{"ID", 2, 22, 4, 0}, {"B", 113, 4000, {}, {}}}));
    w.zeros(2);
    // lost is where this LOB record starts; D's data is expected to end there.
    const std::int64_t lost =
        w.raw(ora_pump::lob_record(0x09, {one}, ora_rows::hex("00 01 80 00 01 01 07 00 01 02"), 2));
    // A document inside a row that follows the lost framing; the search goes on from there, and
    // SEEN is found as a table without partitions.
    w.raw(ora_pump::record({one, txt(ora_pump::strmtable_doc("SCOTT", "SEEN", dept_columns))}));
    w.document(ora_pump::strmtable_doc("SCOTT", "E", dept_columns));
    w.raw(dept_row(3, "C", "D"));
    auto r = run(w.data());
    EXPECT_TRUE(r->context.complete);
    std::string keys;
    for (const auto& [key, t] : r->context.tables)
        keys += tk_wide_to_utf8(key) + (t.v_data_start_pos.empty() ? " " : "* ");
    // A star marks a table with partitions: T, D and E have rows, and SEEN has none, while FAKE is
    // missing altogether.
    EXPECT_EQ(keys, "D* E* SEEN T* ");
    EXPECT_EQ(r->context.tables.at(L"D").v_data_end_pos, std::vector<std::int64_t>{lost});
}

TEST_F(pump_scan, eight_bit_names_follow_the_dumps_own_character_set)
{
    // A classic windows-1251 dump leaves its code page behind.
    const unsigned char cl8mswin1251[2] = {0x00, 0xAB};
    // Gives the reader a code page through get_cp; the assertion shows one was set before the scan
    // runs.
    reader.get_cp(cl8mswin1251, false);
    ASSERT_NE(reader.info.dump_code_page, 0);
    const std::string name = "\xD0\x9E\xD0\xA2\xD0\x94\xD0\x95\xD0\x9B";  // ОТДЕЛ
    const std::string col = "\xD0\x98\xD0\x9C\xD0\xAF";                    // ИМЯ
    ora_pump::writer w;
    w.document(ora_pump::strmtable_doc("SCOTT", name, {{col, 1, 10, {}, {}, 873}}));
    w.zeros(2);
    w.raw(ora_pump::record({ora_pump::value(ora_rows::text(L"A", 65001))}));
    auto r = run(w.data());
    ASSERT_EQ(r->context.tables.size(), 1u);
    // The key must equal the UTF-8 name converted to wide, the characters as written.
    EXPECT_EQ(r->context.tables.begin()->first, tk_utf8_to_wide(name));
    std::vector<std::uint8_t> buffer;
    ora_dump_stream s(std::make_unique<ora_dump_memory_source>(w.data()));
    const table_pos& t = r->context.tables.begin()->second;
    ASSERT_TRUE(ora_dump_pump::extract_xml(s, t.start_pos, t.end_pos, s.size(), buffer));
    // An info with charset class 1 and code page 1251: document_text must still give back the
    // column name as it was written.
    dump_info stale;
    stale.charset_class = 1;
    stale.dump_code_page = 1251;
    EXPECT_NE(ora_dump_pump::document_text(stale, buffer).find(col), std::string::npos);
}

TEST_F(pump_scan, reads_each_byte_about_once)
{
    // Row data full of 0x3C: every one costs a compare, not a read.
    ora_pump::writer w;
    // Twenty tables of 400 rows each, whose text values are full of '<' and "<?xml", so the search
    // meets many bytes that could begin a document.
    for (int t = 0; t < 20; ++t) {
        w.document(ora_pump::strmtable_doc("SCOTT", "T" + std::to_string(t), dept_columns));
        w.zeros(5);
        for (int i = 0; i < 400; ++i)
            w.raw(dept_row(i, "<<<<<<<<", "<?xml<<"));
    }
    const std::size_t window = 8192;
    auto r = run(w.data(), false, window);
    EXPECT_EQ(r->context.tables.size(), 20u);
    // The stream may read at most the file once and two windows more, so nothing is read over and
    // over as the rows go by.
    EXPECT_LE(r->bytes_read, w.data().size() + 2 * window);
}

TEST_F(pump_scan, context_round_trip_keeps_keys_and_relationships)
{
    tk_test::temp_dir dir;
    ora_pump::writer w;
    w.document(ora_pump::strmtable_doc("SCOTT", "EMP", dept_columns));
    w.zeros(1);
    w.raw(dept_row(1, "A", "B"));
    // A constraint of kind 2 on DEPTNO, which must come back as a primary key, and a foreign key
    // from SCOTT.EMP to SCOTT.DEPT.
    w.document(ora_pump::constraint_doc("SCOTT", "EMP", {"PK_EMP", 2, {"DEPTNO"}}));
    w.document(ora_pump::ref_constraint_doc("SCOTT", "EMP", {"FK_DEPTNO", "SCOTT", "DEPT", {"DEPTNO"}, {"DEPTNO"}}));
    const std::string path = dir.file("keys.dmp");
    ASSERT_TRUE(w.write_file(path));
    auto r = run(std::make_unique<ora_dump_file_source>(path));
    ASSERT_TRUE(r->context.complete);
    ASSERT_EQ(r->context.global_indexes.size(), 1u);
    ASSERT_EQ(r->context.relationships.size(), 1u);
    r->context.path = tk_utf8_to_wide(path);
    // save() is given a path and format 1, and load_if below reads it back with the same path and
    // format.
    r->context.format = 1;
    ASSERT_TRUE(r->context.save());

    ora_dump_file::context again;
    ASSERT_TRUE(again.load_if(tk_utf8_to_wide(path), false, 1));
    EXPECT_EQ(describe(again.tables), describe(r->context.tables));
    // The printed form and the table structs must both match, so any field describe() leaves out
    // is checked too.
    EXPECT_EQ(again.tables, r->context.tables);
    ASSERT_EQ(again.global_indexes.size(), 1u);
    const udb_indexes& idx = again.global_indexes.at({L"SCOTT", L"EMP"});
    ASSERT_EQ(idx.size(), 1u);
    EXPECT_EQ(idx[0].name, L"PK_EMP");
    EXPECT_TRUE(idx[0].b_primary);
    EXPECT_EQ(idx[0].columns, std::vector<std::wstring>{L"DEPTNO"});
    ASSERT_EQ(again.relationships.size(), 1u);
    EXPECT_EQ(again.relationships[0].fk_name, L"FK_DEPTNO");
    EXPECT_EQ(again.relationships[0].pk_table, L"DEPT");
    // The reloaded lists must also fit a file of the dump's size.
    EXPECT_TRUE(ora_dump_pump::context_fits(again, static_cast<std::int64_t>(w.data().size())));
}

TEST_F(pump_scan, context_round_trip_keeps_the_rows_the_export_wrote)
{
    tk_test::temp_dir dir;
    ora_pump::export_table t{"SCOTT", "DEPT", dept_columns, {dept_row(10, "A", "B"), dept_row(20, "C", "D")},
                             {},      {},     true};
    // A copy with the same two rows but completed_rows set to 7: its count comes back as 7, not 2,
    // so export_rows follows the master table's count and not the rows present.
    ora_pump::export_table counted = t;
    counted.name = "COUNTED";
    counted.completed_rows = 7;
    const std::string path = dir.file("export.dmp");
    const bytes b = ora_pump::export_writer::whole({t, counted});
    // Written to disk so that save() below has a path to write next to.
    tk_test::write_file(path, std::string(b.begin(), b.end()));
    auto r = run(std::make_unique<ora_dump_file_source>(path));
    ASSERT_TRUE(r->context.complete);
    EXPECT_FALSE(r->context.truncated);
    EXPECT_EQ(r->context.tables.at(L"DEPT").export_rows, 2);
    EXPECT_EQ(r->context.tables.at(L"COUNTED").export_rows, 7);
    r->context.path = tk_utf8_to_wide(path);
    r->context.format = 1;
    ASSERT_TRUE(r->context.save());
    ora_dump_file::context again;
    ASSERT_TRUE(again.load_if(tk_utf8_to_wide(path), false, 1));
    EXPECT_EQ(again.tables, r->context.tables);
}

// Every table the master table lists is a table of the dump, or is
// reported: here the only definition of a table without rows, its TABLE_T
// document in the master table, is damaged. The scan is then not kept, so
// that the next opening reports it again.
TEST_F(pump_scan, a_listed_table_whose_definition_cannot_be_read_is_reported)
{
    const ora_pump::export_table dept{"SCOTT", "DEPT", dept_columns, {dept_row(10, "A", "B")}, {}, {}, true};
    const ora_pump::export_table empty{"SCOTT", "EMPTY", dept_columns, {}, {{"PK_EMPTY", 2, {"DEPTNO"}}},
                                       {},      false,  true};
    // The master table holds the only definition of EMPTY, and what is searched for is UTF-16BE
    // text in that document.
    bytes b = ora_pump::export_writer::whole({dept, empty});
    const bytes name = ora_pump::utf16be("<NAME>EMPTY</NAME>");
    const bytes tag = ora_pump::utf16be("<VERS_MAJOR>");
    auto at_name = std::search(b.begin(), b.end(), name.begin(), name.end());
    ASSERT_NE(at_name, b.end());
    // The last <VERS_MAJOR> before EMPTY's name lies in EMPTY's own document. Byte 3 is the low
    // byte of 'V', because in UTF-16BE each character takes two bytes, '<' at 0 and 1 and 'V' at 2
    // and 3.
    auto at_tag = std::find_end(b.begin(), at_name, tag.begin(), tag.end());
    ASSERT_NE(at_tag, at_name);
    at_tag[3] = 'X';  // <XERS_MAJOR> ends as </VERS_MAJOR>

    auto r = run(b);
    ASSERT_TRUE(r->header_ok);
    // DEPT is still found, from its data; the scan is not complete, but nothing is called
    // truncated.
    EXPECT_FALSE(r->context.complete);
    EXPECT_FALSE(r->context.truncated);
    EXPECT_EQ(r->context.tables.count(L"DEPT"), 1u);
    EXPECT_EQ(r->context.tables.count(L"EMPTY"), 0u);
    const auto effects = fe.effects();
    EXPECT_NE(std::find(effects.begin(), effects.end(),
                        "write_err(Error:\nTable EMPTY: its definition is not in the dump\n)"),
              effects.end())
        << (effects.empty() ? std::string() : effects.front());

    // Whole, the same dump gives both tables and reports nothing.
    fe.calls.clear();
    // The same tables written whole, to show the report comes from the spoiled byte alone.
    r = run(ora_pump::export_writer::whole({dept, empty}));
    EXPECT_TRUE(r->context.complete);
    EXPECT_EQ(r->context.tables.count(L"EMPTY"), 1u);
    EXPECT_TRUE(fe.effects().empty());
}

// The master table's TABLE row of a table holds the table's TABLE_T
// document. A document whose name a damaged byte changed makes no table and
// gives no other table its keys: it is reported, and so is one that lies in
// no TABLE row and names a table no other entry of the export names. Where
// the master table's rows are not all read that list is not known, and
// nothing is called damaged for it. Every table keeps the definition it has
// in the sound dump.
TEST_F(pump_scan, a_definition_among_the_master_rows_names_its_rows_table)
{
    // DEPT has rows and a key. The two tables without rows are described only by their
    // master-table documents, and each has its own key column, so keys can be told apart.
    const ora_pump::export_table dept{"SCOTT", "DEPT", dept_columns, {dept_row(10, "A", "B")},
                                      {{"PK_DEPT", 2, {"DEPTNO"}}}, {}, true};
    auto without_rows = [](const std::string& name, const std::string& key_column) {
        return ora_pump::export_table{"SCOTT", name, dept_columns, {}, {{"PK_" + name, 2, {key_column}}}, {}, false};
    };
    const bytes sound =
        ora_pump::export_writer::whole({dept, without_rows("NOTE1", "DNAME"), without_rows("NOTE2", "LOC")});
    // Throws when the bytes are not there, so that a spoil aimed at the wrong bytes fails at once
    // rather than leaving the dump sound.
    auto find = [](bytes& b, const bytes& needle) {
        auto at = std::search(b.begin(), b.end(), needle.begin(), needle.end());
        if (at == b.end())
            throw std::logic_error("not in the dump");
        return at;
    };
    // Sets a byte of the character at index of the table's name in its
    // TABLE_T document (high: its high byte); gives the document's place,
    // its chunk header's.
    auto rename = [&](bytes& b, const std::string& table, std::size_t index, bool high, std::uint8_t to) {
        // The character at index sits after the 6 characters of "<NAME>", 2 bytes each: index 2 of
        // NOTE1 puts the high byte at 2 * 8 = 16 bytes into the match and its low byte at 17.
        auto at = find(b, ora_pump::utf16be("<NAME>" + table + "</NAME>"));
        at[static_cast<std::ptrdiff_t>(2 * (6 + index) + (high ? 0 : 1))] = to;
        const bytes open = ora_pump::utf16be("<?xml");
        // Four bytes before the last "<?xml" ahead of the name, as a decimal string, which is the
        // position the report gives.
        return std::to_string(std::find_end(b.begin(), at, open.begin(), open.end()) - b.begin() - 4);
    };
    // The TABLE row of the table becomes a row of another type.
    auto retype = [&](bytes& b, const std::string& table) {
        // The row as it appears in the dump: a length, "TABLE", a length, "SCOTT", the name's
        // length and the name. Byte 5 is the 'E', so the type reads TABLX.
        bytes row{5, 'T', 'A', 'B', 'L', 'E', 5, 'S', 'C', 'O', 'T', 'T', static_cast<std::uint8_t>(table.size())};
        row.insert(row.end(), table.begin(), table.end());
        find(b, row)[5] = 'X';
    };
    // The dump ends inside the master table's TABLE_DATA row of the table.
    auto cut_in_table_data = [&](bytes& b, const std::string& table) {
        const std::string type = "TABLE_DATA";
        // A length of 10 and TABLE_DATA, then the owner and the name. The erase keeps 5 bytes of
        // the match, the length byte and "TABL", so the file ends inside this row.
        bytes row{10};
        row.insert(row.end(), type.begin(), type.end());
        row.insert(row.end(), {5, 'S', 'C', 'O', 'T', 'T', static_cast<std::uint8_t>(table.size())});
        row.insert(row.end(), table.begin(), table.end());
        b.erase(find(b, row) + 5, b.end());
    };
    const std::string damaged = "The dump file is damaged: a table definition among the export's master table's "
                                "rows (position ";
    const std::string private_use = "\xEE\xA5\x94";  // U+E954, from 00 54 ('T') become E9 54
    // The bare names sorted by key, with the master table among them. all_keys lists the key each
    // table keeps when the dump is sound.
    const std::string all = "DEPT NOTE1 NOTE2 SYS_EXPORT_SCHEMA_01";
    const std::string all_keys = "DEPT:PK_DEPT NOTE1:PK_NOTE1 NOTE2:PK_NOTE2";
    struct definition_case {
        const char* name;
        // Spoils the dump; gives the report it makes, save for the list's
        // (written "Table X" with X the table's name).
        std::function<std::string(bytes&)> spoil;
        std::string unlisted;
        std::string tables;
        std::string keys;
    };
    const definition_case cases[] = {
        {"sound", [](bytes&) { return std::string(); }, "", all, all_keys},
        // The master table is then found by its columns, and its rows are
        // not read: no list is known.
        {"a header that names no master table",
         [](bytes& b) {
             b[67] = 0;
             return std::string();
         },
         "", all, all_keys},
        {"a byte of the name of a table without rows",
         [&](bytes& b) {
             return damaged + rename(b, "NOTE1", 2, true, 0xE9) + ") names the table SCOTT.NO" + private_use +
                    "E1, but its row names SCOTT.NOTE1.";
         },
         "NOTE1", "DEPT NOTE2 SYS_EXPORT_SCHEMA_01", "DEPT:PK_DEPT NOTE2:PK_NOTE2"},
        {"a byte of the name of a table with rows",
         [&](bytes& b) {
             // 'E' is 00 45; with E9 as its high byte it becomes U+E945, written in UTF-8 as EE A5
             // 85. DEPT keeps its place through its data but loses its key.
             return damaged + rename(b, "DEPT", 1, true, 0xE9) + ") names the table SCOTT.D\xEE\xA5\x85PT, but its "
                                                                  "row names SCOTT.DEPT.";
         },
         "", all, "NOTE1:PK_NOTE1 NOTE2:PK_NOTE2"},
        {"a name become that of the next table",
         [&](bytes& b) {
             // Setting the low byte of the fifth character to '2' turns NOTE1 into NOTE2. The
             // document must not give NOTE2 a second definition or NOTE1's key, and NOTE1 is
             // reported as not found.
             return damaged + rename(b, "NOTE1", 4, false, '2') +
                    ") names the table SCOTT.NOTE2, but its row names SCOTT.NOTE1.";
         },
         "NOTE1", "DEPT NOTE2 SYS_EXPORT_SCHEMA_01", "DEPT:PK_DEPT NOTE2:PK_NOTE2"},
        {"a document in no TABLE row, of a table its TABLE_DATA row names",
         [&](bytes& b) {
             // Without a TABLE row the document still counts, because NOTE1's TABLE_DATA row names
             // the table.
             retype(b, "NOTE1");
             return std::string();
         },
         "", all, all_keys},
        {"a document in no TABLE row, of a table no entry names",
         [&](bytes& b) {
             // Once retyped and renamed, the name is in no entry of the export, so the document is
             // reported and NOTE1 drops out without being listed as missing.
             retype(b, "NOTE1");
             return damaged + rename(b, "NOTE1", 2, true, 0xE9) + ") names the table SCOTT.NO" + private_use +
                    "E1, which no other entry of the export names.";
         },
         "", "DEPT NOTE2 SYS_EXPORT_SCHEMA_01", "DEPT:PK_DEPT NOTE2:PK_NOTE2"},
        // The rows that name the table are cut off: its document stays.
        {"a document in no TABLE row, of a master table cut short",
         [&](bytes& b) {
             retype(b, "NOTE1");
             // With the master table's rows cut short the list of tables is not known: the
             // document keeps NOTE1 with its key, and only the truncation is reported, while NOTE2
             // is lost with the cut.
             cut_in_table_data(b, "NOTE1");
             return std::string("The dump file ends before the end of the export: it is truncated or incomplete. "
                                "Tables found whole: 2.");
         },
         "", "DEPT NOTE1 SYS_EXPORT_SCHEMA_01", "DEPT:PK_DEPT NOTE1:PK_NOTE1"},
    };
    // Filled by the "sound" case, which comes first in each pass; later cases must give every
    // table they keep the same start it has in the sound dump.
    std::map<std::wstring, std::int64_t> sound_start;
    for (const bool merge : {false, true}) {
        for (const definition_case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (merge ? ", merged" : ""));
            bytes b = sound;
            const std::string report = c.spoil(b);
            fe.calls.clear();
            auto r = run(b, merge);
            ASSERT_TRUE(r->header_ok);
            std::vector<std::string> expected;
            // The damage report comes first, then the report of the table not found, with its name
            // qualified when merging.
            if (!report.empty())
                expected.push_back("write_err(Error:\n" + report + "\n)");
            if (!c.unlisted.empty())
                expected.push_back("write_err(Error:\nTable " + std::string(merge ? "SCOTT." : "") + c.unlisted +
                                   ": its definition is not in the dump\n)");
            EXPECT_EQ(fe.effects(), expected);
            // A report keeps the scan from being saved, so that every
            // opening makes it.
            EXPECT_EQ(r->context.complete, report.rfind(damaged, 0) != 0 && c.unlisted.empty());
            std::string tables;
            for (const auto& [key, t] : r->context.tables) {
                const std::wstring bare = t.str_full_name.substr(t.str_full_name.find(L'.') + 1);
                tables += (tables.empty() ? "" : " ") + tk_wide_to_utf8(bare);
                if (std::string(c.name) == "sound") {
                    sound_start[t.str_full_name] = t.start_pos;
                } else if (sound_start.count(t.str_full_name) != 0) {
                    EXPECT_EQ(t.start_pos, sound_start[t.str_full_name]) << tk_wide_to_utf8(key);
                }
                // When merging, the key is the full name; otherwise it is the bare name, as no two
                // tables here share one.
                EXPECT_EQ(key, merge ? t.str_full_name : bare);
            }
            EXPECT_EQ(tables, c.tables);
            std::string keys;
            // Keys are read in the map's order of (owner, table) and then in list order, giving
            // the strings the cases list.
            for (const auto& [owner_table, list] : r->context.global_indexes)
                for (const udb_index& k : list)
                    keys += (keys.empty() ? "" : " ") + tk_wide_to_utf8(owner_table.second + L":" + k.name);
            EXPECT_EQ(keys, c.keys);
        }
    }
}

TEST(pump_context, lists_that_do_not_fit_the_dump_are_refused)
{
    // A sound set of lists for a file of 3000 bytes: two partitions, each with its end and a block
    // end, all inside the file.
    table_pos t;
    t.start_pos = 100;
    t.end_pos = 900;
    t.v_data_start_pos = {100, 2000};
    t.v_data_end_pos = {905, 2900};
    t.v_block_end_pos = {1998, 2950};
    {
        ora_dump_file::context good;
        good.tables[L"T"] = t;
        ASSERT_TRUE(ora_dump_pump::context_fits(good, 3000));
    }
    struct bad_case {
        const char* name;
        // A plain function pointer; lambdas that capture nothing convert to it.
        void (*spoil)(table_pos&);
    };
    // Each case breaks one rule of the sound lists: list lengths that do not match, a start or end
    // past the file, a span that ends where it starts, or a negative position.
    const bad_case cases[] = {
        {"no block end", [](table_pos& p) { p.v_block_end_pos.clear(); }},
        {"fewer block ends", [](table_pos& p) { p.v_block_end_pos.pop_back(); }},
        {"shorter end list", [](table_pos& p) { p.v_data_end_pos.pop_back(); }},
        {"longer end list", [](table_pos& p) { p.v_data_end_pos.push_back(2990); }},
        {"start past the file", [](table_pos& p) { p.start_pos = 4000; }},
        {"end past the file", [](table_pos& p) { p.end_pos = 3001; }},
        {"start at its end", [](table_pos& p) { p.end_pos = p.start_pos; }},
        {"partition start at its end", [](table_pos& p) { p.v_data_end_pos[1] = p.v_data_start_pos[1]; }},
        {"partition past the file", [](table_pos& p) { p.v_data_end_pos[1] = 5000; }},
        {"negative partition", [](table_pos& p) { p.v_data_start_pos[0] = -1; }},
        {"block end past the file", [](table_pos& p) { p.v_block_end_pos[1] = 3001; }},
    };
    for (const bad_case& c : cases) {
        SCOPED_TRACE(c.name);
        ora_dump_file::context bad;
        bad.tables[L"T"] = t;
        c.spoil(bad.tables[L"T"]);
        EXPECT_FALSE(ora_dump_pump::context_fits(bad, 3000));
    }
}

// --- the real dump ----------------------------------------------------------------

TEST_F(pump_scan, real_dump_gives_its_five_tables)
{
    const std::string source = real_path("datapump_12c_scott.dmp");
    // A missing real dump skips the test rather than failing it.
    if (!std::filesystem::exists(source))
        GTEST_SKIP() << "no real data";
    tk_test::temp_dir dir;
    const std::string path = dir.file("scott.dmp");
    // The scan reads a copy in a temporary directory, so the file in the data directory is left as
    // it is.
    std::filesystem::copy_file(source, path);
    auto r = run(std::make_unique<ora_dump_file_source>(path));
    ASSERT_TRUE(r->header_ok);
    EXPECT_TRUE(r->context.complete);
    EXPECT_EQ(shown.at(0), "Dump file version: 4.1 (expdp)\n");
    EXPECT_EQ(shown.at(1), "Dump charset: 1\n");
    EXPECT_EQ(reader.info.charset_class, 1);
    // The master table's rows hold a UTF-16 TABLE_T document per table:
    // they add the keys, and BONUS, which has no data, is described by its
    // own; every other table keeps its positions.
    EXPECT_EQ(describe(r->context.tables), "BONUS SCOTT.BONUS 358823 367401 [] [] []\n"
                                           "DEPT SCOTT.DEPT 69630 71600 [69630] [71600] [77825]\n"
                                           "EMP SCOTT.EMP 77822 82119 [77822] [82120] [90113]\n"
                                           "IMPDP_STATS SYS.IMPDP_STATS 49150 62773 [49150] [62776] [69633]\n"
                                           "SALGRADE SCOTT.SALGRADE 90110 92031 [90110] [92032] [98305]\n"
                                           "SYS_EXPORT_SCHEMA_01 SYS.SYS_EXPORT_SCHEMA_01 98302 143242 [98302] "
                                           "[143248] [143248]\n");
    // One string per key, "owner.table name", then primary or unique and the columns in order.
    std::vector<std::string> keys;
    for (const auto& [owner_table, list] : r->context.global_indexes)
        for (const udb_index& k : list) {
            std::string text = tk_wide_to_utf8(owner_table.first + L"." + owner_table.second + L" " + k.name) +
                               (k.b_primary ? " primary" : k.b_unique ? " unique" : "");
            for (const std::wstring& c : k.columns)
                text += " " + tk_wide_to_utf8(c);
            keys.push_back(text);
        }
    EXPECT_EQ(keys, (std::vector<std::string>{"SCOTT.DEPT PK_DEPT primary DEPTNO", "SCOTT.EMP PK_EMP primary EMPNO"}));
    ASSERT_EQ(r->context.relationships.size(), 1u);
    const t_relationship& fk = r->context.relationships[0];
    EXPECT_EQ(fk.fk_name, L"FK_DEPTNO");
    EXPECT_EQ(fk.fk_table, L"EMP");
    EXPECT_EQ(fk.pk_table, L"DEPT");
    EXPECT_EQ(fk.fk_fields, std::vector<std::wstring>{L"DEPTNO"});
    EXPECT_EQ(fk.pk_fields, std::vector<std::wstring>{L"DEPTNO"});
    // The same bound as for the writer-made dumps: at most the file once and two windows more.
    EXPECT_LE(r->bytes_read, std::filesystem::file_size(path) + 2 * ora_dump_stream::default_window);
}

// The header names the master table and where it lies; its rows give the
// rows the export wrote of each table, and the dump is whole.
TEST_F(pump_scan, real_master_table_gives_the_rows_of_each_table)
{
    const std::string source = real_path("datapump_12c_scott.dmp");
    if (!std::filesystem::exists(source))
        GTEST_SKIP() << "no real data";
    ora_dump_stream s(std::make_unique<ora_dump_file_source>(source));
    ora_dump_pump::header h;
    ASSERT_TRUE(ora_dump_pump::read_header(reader, s, h));
    EXPECT_EQ(h.master_owner, L"SYS");
    EXPECT_EQ(h.master_name, L"SYS_EXPORT_SCHEMA_01");
    EXPECT_EQ(h.block_size, 4096u);
    EXPECT_TRUE(h.declares_master());
    // 94208 is 23 blocks of 4096 bytes from the start of the file.
    EXPECT_EQ(h.master_start(), 94208);
    // The end the header declares must not lie past the file, so the dump counts as whole.
    EXPECT_LE(h.declared_end(), static_cast<std::int64_t>(std::filesystem::file_size(source)));
    auto r = run(std::make_unique<ora_dump_file_source>(source));
    ASSERT_TRUE(r->header_ok);
    EXPECT_FALSE(r->context.truncated);
    std::string counts;
    for (const auto& [key, t] : r->context.tables)
        counts += tk_wide_to_utf8(key) + "=" + std::to_string(t.export_rows) + " ";
    // Counts as the master table records them: 0 for BONUS, which has no data, and -1 for the two
    // SYS tables.
    EXPECT_EQ(counts, "BONUS=0 DEPT=4 EMP=14 IMPDP_STATS=-1 SALGRADE=5 SYS_EXPORT_SCHEMA_01=-1 ");
    EXPECT_EQ(fe.effects(), std::vector<std::string>{});
}

TEST(pump_extract, real_utf16_table_documents)
{
    const std::string source = real_path("datapump_12c_scott.dmp");
    if (!std::filesystem::exists(source))
        GTEST_SKIP() << "no real data";
    ora_dump_stream s(std::make_unique<ora_dump_file_source>(source));
    struct doc_case {
        std::int64_t start, end;
        const char* name;
    };
    // Start and end of the UTF-16 TABLE_T documents of EMP and DEPT in the real dump.
    for (const doc_case& c : {doc_case{333358, 358623, "EMP"}, doc_case{317288, 333162, "DEPT"}}) {
        SCOPED_TRACE(c.name);
        bytes buffer;
        ASSERT_TRUE(ora_dump_pump::extract_xml(s, c.start, c.end, s.size(), buffer));
        dump_info info;
        info.charset_class = 1;
        // With charset class 1, the UTF-16 document comes back as text that starts with the XML
        // declaration and holds the table's name and the closing tags.
        const std::string text = ora_dump_pump::document_text(info, buffer);
        EXPECT_EQ(text.rfind("<?xml version", 0), 0u) << text.substr(0, 40);
        EXPECT_NE(text.find(std::string("<NAME>") + c.name + "</NAME>"), std::string::npos);
        EXPECT_NE(text.find("</ROW></ROWSET>"), std::string::npos);
        EXPECT_EQ(text.find("\xEF\xBF\xBD"), std::string::npos);  // no chunk header left in the text
    }
}

}  // namespace
