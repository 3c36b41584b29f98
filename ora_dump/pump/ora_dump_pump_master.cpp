/*
 * Finds the export's master table and reads what its rows say about the tables. master_table_name
 * takes the quoted owner and name from the dump header. read_master_rows then decodes the rows one
 * by one with the given decoder from first_row onward. It collects the TABLE objects and their row
 * places, and sums COMPLETED_ROWS of TABLE_DATA rows per table and level. It stops where the
 * framing is lost, where a record fails to advance, or where no record marker follows. Afterwards
 * it keeps, per table, only the finest level that was seen.
 */
#include "ora_dump_pump_master.h"

#include "ora_dump_pump_reader_th.h"
#include "ora_dump_stream.h"
#include "tk_exception.h"
#include "tk_logger.h"
#include "udb_record.h"
#include "udb_schema.h"

#include <charconv>

namespace ora_dump_pump {

namespace {

// Where the job name starts in the header. job_name_max works out to 2 * 130 + 1 = 261 bytes, the
// longest span searched for the terminating zero.
constexpr std::size_t job_name_offset = 67;
// Two quoted names of at most 128 bytes each, the point between them.
constexpr std::size_t job_name_max = 2 * (128 + 2) + 1;

// A whole number as the NUMBER column gives it; false for anything else.
bool whole_number(const udb_field& value, std::int64_t& out)
{
    // The text must parse entirely as a non-negative integer: "120" gives 120, while "12.5", "-3"
    // and " 7" all give false.
    if (value.get_vt() == VT_EMPTY || value.get_vt() == VT_NULL)
        return false;
    const std::string text = value.to_string();
    const char* end = text.data() + text.size();
    auto [at, error] = std::from_chars(text.data(), end, out);
    return error == std::errc() && at == end && out >= 0;
}

// Only string values count as text; a NULL or a value of any other type reads as empty, which the
// callers treat as absent.
std::wstring text_of(const udb_field& value)
{
    return value.get_vt() == VT_BSTR ? value.get_bstr() : std::wstring();
}

// The counts of one table at its three levels: the table, its partitions
// and its subpartitions.
struct table_counts {
    // Indexed by level: 0 the table row, 1 partition rows, 2 subpartition rows. unknown marks a
    // level where some row's count could not be read.
    std::int64_t level[3] = {0, 0, 0};
    bool seen[3] = {false, false, false};
    bool unknown[3] = {false, false, false};
};

}  // namespace

bool master_table_name(const std::uint8_t* header, std::size_t size, const dump_info& info, std::wstring& owner,
                       std::wstring& name)
{
    owner.clear();
    name.clear();
    if (size <= job_name_offset)
        return false;
    const std::uint8_t* p = header + job_name_offset;
    std::size_t n = 0;
    // The zero must come within both the header and 261 bytes of the offset; with no zero there,
    // no name is taken.
    const std::size_t room = std::min(size - job_name_offset, job_name_max);
    while (n < room && p[n] != 0)
        ++n;
    if (n == room)
        return false;
    const std::wstring text = ora_dump_reader::get_wstring(info, reinterpret_cast<const char*>(p), n, false);
    // "OWNER"."NAME": a quote may stand in neither name.
    if (text.size() < 7 || text.front() != L'"' || text.back() != L'"')
        return false;
    const std::size_t middle = text.find(L"\".\"");
    // middle below 2 means an empty owner, and middle + 4 past the last quote means an empty name.
    // For "A"."B" (7 characters) middle is 2, and the names are text[1..1] and text[5..5].
    if (middle == std::wstring::npos || middle < 2 || middle + 4 > text.size() - 1)
        return false;
    std::wstring o = text.substr(1, middle - 1);
    std::wstring t = text.substr(middle + 3, text.size() - middle - 4);
    if (o.find(L'"') != std::wstring::npos || t.find(L'"') != std::wstring::npos)
        return false;
    owner = std::move(o);
    name = std::move(t);
    return true;
}

master_rows read_master_rows(ora_dump_pump_reader_th& decoder, ora_dump_stream& stream, const udb_schema& schema,
                             std::int64_t first_row)
{
    TK_TRACE(2, "ora_dump_pump::read_master_rows(%I64d)", first_row);
    master_rows out;
    // Restores the stream's position on every way out, a raise included, as the header promises.
    ora_stream_restore restore(stream);
    const int type = schema.get_field_idx(L"OBJECT_TYPE");
    const int owner = schema.get_field_idx(L"OBJECT_SCHEMA");
    const int object = schema.get_field_idx(L"OBJECT_NAME");
    const int partition = schema.get_field_idx(L"PARTITION_NAME");
    const int subpartition = schema.get_field_idx(L"SUBPARTITION_NAME");
    const int completed = schema.get_field_idx(L"COMPLETED_ROWS");
    // Without all four columns nothing is counted or listed, and all_read stays false; row places
    // of undecoded rows are still recorded.
    const bool counts = type >= 0 && owner >= 0 && object >= 0 && completed >= 0;
    std::map<std::wstring, table_counts> tables;

    decoder.reset_skip_flag();
    decoder.set_field_names({});
    std::int64_t pos = first_row;
    bool passed_over = false;
    for (;;) {
        // Each pass starts from a cleared stream at the row's own position, since a failed decode
        // may leave it anywhere.
        stream.clear();
        stream.seek(pos);
        std::int64_t next = -1;
        // The table a TABLE row names; empty for any other row.
        std::wstring row_table;
        bool decoded = false;
        try {
            // When the decode raises but next was already set, the row is passed over: decoded
            // stays false and reading goes on at next.
            std::unique_ptr<udb_record> record = decoder.get_record(stream, schema, -1, next);
            decoded = true;
            const udb_record& r = *record;
            if (counts && text_of(r[static_cast<std::size_t>(type)]) == L"TABLE") {
                // The job's own rows of that type name no object.
                const std::wstring o = text_of(r[static_cast<std::size_t>(owner)]);
                const std::wstring n = text_of(r[static_cast<std::size_t>(object)]);
                if (!o.empty() && !n.empty()) {
                    row_table = o + L"." + n;
                    out.listed_tables.emplace(row_table, std::make_pair(o, n));
                }
            }
            if (counts && text_of(r[static_cast<std::size_t>(type)]) == L"TABLE_DATA") {
                const std::wstring full = text_of(r[static_cast<std::size_t>(owner)]) + L"." +
                                          text_of(r[static_cast<std::size_t>(object)]);
                // The level is taken from the finest name present: a subpartition name makes it 2
                // even when a partition name is also given.
                int level = 0;
                if (subpartition >= 0 && !text_of(r[static_cast<std::size_t>(subpartition)]).empty())
                    level = 2;
                else if (partition >= 0 && !text_of(r[static_cast<std::size_t>(partition)]).empty())
                    level = 1;
                table_counts& c = tables[full];
                c.seen[level] = true;
                std::int64_t rows = 0;
                if (whole_number(r[static_cast<std::size_t>(completed)], rows))
                    c.level[level] += rows;
                else
                    c.unknown[level] = true;
            }
        } catch (const tk_exception& e) {
            if (next < 0) {
                // The framing is lost here: the rows end, cut when the
                // record runs past the data.
                out.rows_end = pos;
                out.ran_off = e.message == ora_th_messages::eof_reached;
                break;
            }
        }
        // A record that does not move forward would loop for ever; the rows are taken to end at
        // it.
        if (next <= pos) {
            out.rows_end = pos;
            break;
        }
        passed_over = passed_over || !decoded;
        // row_places keeps every passed-over row (with an empty name) and every TABLE row naming a
        // table, in reading order.
        if (!decoded || !row_table.empty())
            out.row_places.push_back({pos, next, std::move(row_table)});
        stream.clear();
        stream.seek(next);
        // No record marker at next: the rows end there, and all_read is set only when the counting
        // columns exist and no row was passed over.
        if (decoder.check_for_eof(stream)) {
            out.rows_end = next;
            out.all_read = counts && !passed_over;
            break;
        }
        pos = next;
    }
    // Only the finest level counts. A table with a plain row of 100 and partition rows of 60 and
    // 40 gives 100 from level 1; a partition row with a NULL count drops the table.
    for (const auto& [full, c] : tables) {
        int level = 0;
        for (int l = 2; l > 0; --l)
            if (c.seen[l]) {
                level = l;
                break;
            }
        if (!c.unknown[level])
            out.completed_rows[full] = c.level[level];
    }
    TK_TRACE(2, "The master table's rows end at %I64d; %d tables counted", out.rows_end,
             static_cast<int>(out.completed_rows.size()));
    return out;
}

}  // namespace ora_dump_pump
