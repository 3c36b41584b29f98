// The dump table: its initialisation by format, and its cursor.
#include "ora_dump_table.h"

#include "ora_dump_reader.h"
#include "ora_dump_reader_th.h"
#include "ora_dump_stream.h"
#include "tk_exception.h"
#include "tk_format.h"
#include "tk_logger.h"
#include "tk_string.h"
#include "tk_unicode.h"
#include "udb_record.h"

#include <algorithm>
#include <exception>
#include <string_view>

namespace {

// Raised at level 1 by get_item, next and prev when the cursor has no row to give or to move to.
constexpr const char* out_of_range = "Out of recordset range.";
constexpr const char* failed_to_move_next = "Failed to move next.";

// A single-quoted SQL literal, optionally national (N'...'), whose inner
// quotes are all doubled: its text with the doubling undone. False for
// anything else, such as an expression that merely starts and ends with a
// quote ('a' || 'b').
bool parse_literal(const std::string& text, std::string& out)
{
    // The N prefix is skipped only when a quote follows it, so from is 1 for N'x' and 0 for 'x';
    // with from 0 the size check below cannot underflow, even on empty text.
    std::size_t from = 0;
    if (text.size() >= 3 && (text[0] == 'N' || text[0] == 'n') && text[1] == '\'')
        from = 1;
    // A lone quote or anything not both opened and closed by one fails here; '' passes and gives
    // empty text.
    if (text.size() - from < 2 || text[from] != '\'' || text.back() != '\'')
        return false;
    out.clear();
    // Walks the characters between the opening and the closing quote, leaving the closing one out
    // of the loop.
    for (std::size_t i = from + 1; i + 1 < text.size(); ++i) {
        if (text[i] == '\'') {
            // A quote counts as doubled only when its partner also lies before the closing quote:
            // 'it''s' gives it's, while 'a'||'b' meets a quote followed by | and gives false.
            if (i + 2 < text.size() && text[i + 1] == '\'') {
                out += '\'';
                ++i;
                continue;
            }
            return false;
        }
        out += text[i];
    }
    return true;
}

// An unquoted SQL number: an optional sign, digits with an optional point
// (or a point and digits), and an optional exponent.
bool is_number_literal(const std::string& text)
{
    // digits advances i over a run of digits and gives how many it passed, so mantissa counts the
    // digits on both sides of the point.
    std::size_t i = 0;
    const auto digits = [&] {
        const std::size_t from = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9')
            ++i;
        return i - from;
    };
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        ++i;
    std::size_t mantissa = digits();
    if (i < text.size() && text[i] == '.') {
        ++i;
        mantissa += digits();
    }
    // No digit on either side of the point fails: "." and "-" give false, while ".5" and "5."
    // pass.
    if (mantissa == 0)
        return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-'))
            ++i;
        // An exponent needs at least one digit: "1e" and "1e+" fail, "1.5E-3" passes.
        if (digits() == 0)
            return false;
    }
    // Anything left over fails, so "12abc" and "1 2" are no numbers.
    return i == text.size();
}

}  // namespace

bool ora_column_default(const std::string& declared, VARTYPE vartype, std::string& text)
{
    text.clear();
    // Both ends are trimmed; smart_trim_tail then drops trailing line feeds, carriage returns and
    // blanks.
    const std::string value = smart_trim_tail(tk_trim(declared));
    // SYSDATE and NULL match regardless of ASCII case.
    if (tk_ascii_equal_no_case(value, "SYSDATE") || tk_ascii_equal_no_case(value, "NULL") || value.empty())
        return false;
    if (!parse_literal(value, text)) {
        // A text column's default is a literal or nothing: the target would
        // store an expression (USER, SYS_GUID()) as its text. A number
        // there is a constant, which the column keeps as text.
        if (vartype == VT_BSTR && !is_number_literal(value)) {
            TK_TRACE(2, "Default '%s' of a text column is no literal, ignored", value);
            return false;
        }
        // The expression is kept as written: a number column's DEFAULT SYS_GUID() keeps
        // "SYS_GUID()", and a text column's DEFAULT 5 keeps "5".
        text = value;
        return true;
    }
    // Oracle's empty text is NULL.
    return !text.empty();
}

ora_dump_table::ora_dump_table(udb_database* db, bool native_types, const std::wstring& name)
    : udb_recordset(name), m_db(db), b_native_types(native_types ? 1 : 0)
{
    TK_WTRACE(2, L"ora_dump_table::ctor(%s)", name);
}

ora_dump_table::~ora_dump_table()
{
    TK_TRACE(2, "ora_dump_table::dtor");
    m_record.reset();
    m_partitions.clear();
    m_lst_records.clear();
    // Undoes the increment of set_live_counter, so the count covers only tables that still exist.
    if (m_live_counter)
        m_live_counter->fetch_sub(1, std::memory_order_acq_rel);
}

void ora_dump_table::set_live_counter(std::atomic<int>* counter)
{
    // Moving to another counter takes the table off the old one first. Passing the same counter
    // again decrements and increments it, leaving the count unchanged, and null only removes the
    // table.
    if (m_live_counter)
        m_live_counter->fetch_sub(1, std::memory_order_acq_rel);
    m_live_counter = counter;
    if (m_live_counter)
        m_live_counter->fetch_add(1, std::memory_order_acq_rel);
}

// --- initialisation ---------------------------------------------------------

bool ora_dump_table::init(ora_dump_stream* stream, const table_pos& pos, ora_dump_reader_th* decoder,
                          const std::string& header_text)
{
    TK_TRACE(2, "ora_dump_table::init(%s)", header_text);
    TK_CHECK(stream != nullptr, "ora_dump_table", 245);
    TK_CHECK(decoder != nullptr, "ora_dump_table", 246);
    m_stream = stream;
    m_decoder = decoder;
    // The row numbering starts at the record base the scan gave.
    rec_count = pos.record_base;
    // The decoder is shared, so a skip flag left over from another table is cleared before this
    // table's blocks are read.
    m_decoder->reset_skip_flag();

    ora_stream_restore restore(*m_stream);
    static constexpr std::string_view classic = "EXPORT:";
    // Only the first seven characters of the header are compared, without regard to case; a
    // shorter header compares all it has and so counts as Data Pump.
    if (tk_compare_no_case(std::string_view(header_text).substr(0, classic.size()), classic) == 0)
        return _init2(restore.where(), pos);
    return _init1(restore.where(), pos);
}

// --- cursor -----------------------------------------------------------------

void ora_dump_table::append_record(udb_record&) {}

void ora_dump_table::set_progress()
{
    if (!m_stream)
        return;
    // Without a reader instance, progress is not reported.
    if (ora_dump_reader* reader = ora_dump_reader::try_instance())
        reader->set_local_progress(m_start_pos, m_end_pos, m_stream->tell());
}

void ora_dump_table::give_decoder(std::size_t block)
{
    const partition& p = m_partitions[block];
    const std::int16_t flag = p.skip ? 1 : 0;
    // Both the flag and the names are written only when they differ from what the decoder holds.
    if (m_decoder->m_skip_blob_flag != flag)
        m_decoder->m_skip_blob_flag = flag;
    // The decoder is shared by the tables of the dump; the names go over
    // only when they changed, which keeps its column map.
    if (m_decoder->field_names() != p.field_names)
        m_decoder->set_field_names(p.field_names);
    m_cur_partition = block;
}

std::int64_t ora_dump_table::enter_block(std::size_t block)
{
    give_decoder(block);
    const partition& p = m_partitions[block];
    if (m_b_datapump)
        return pump_enter_block(p);
    // The stream state is cleared before the seek, since a previous read may have left it at the
    // end.
    m_stream->clear();
    seek_to_pos(*m_stream, p.position);
    return p.position;
}

void ora_dump_table::trim_kept_positions()
{
    // Only positions behind the cursor are dropped, and the cursor is decremented with each one so
    // it stays on the same row: 7 kept with the cursor at 6 leave 5 kept with the cursor at 4.
    while (m_lst_records.size() > kept_positions && m_cursor > 0) {
        m_lst_records.pop_front();
        --m_cursor;
    }
}

bool ora_dump_table::enter_rows(std::size_t block)
{
    for (; block < m_partitions.size(); ++block) {
        const std::int64_t first = enter_block(block);
        // A Data Pump partition whose rows end where they begin is checked and passed over, and
        // the stream goes back to its start. A classic block is always taken.
        if (m_b_datapump && m_decoder->check_for_eof(*m_stream)) {
            check_rows_end(first);
            m_stream->clear();
            m_stream->seek(first);
            continue;
        }
        m_lst_records.push_back({first, block});
        // Counts each row position found since the last rewind; the reports use it as the record
        // number.
        ++m_rows_found;
        return true;
    }
    return false;
}

void ora_dump_table::rewind()
{
    TK_TRACE(1, "ora_dump_table::reset");
    m_lst_records.clear();
    m_cursor = 0;
    m_next_known = false;
    m_cur_partition = 0;
    m_rows_found = 0;
    if (!m_stream)
        return;
    // When no block has a row, the stream goes back to the table's start and the decoder's column
    // names are emptied.
    if (m_partitions.empty() || !enter_rows(0)) {
        m_stream->clear();
        m_stream->seek(m_start_pos);
        if (m_decoder)
            m_decoder->set_field_names({});
    }
    set_progress();
}

void ora_dump_table::reset()
{
    rewind();
    // A table with no row still gets the check of the row count that ends its rows.
    if (m_lst_records.empty())
        rows_ended();
}

bool ora_dump_table::is_eof()
{
    TK_TRACE(1, "ora_dump_table::is_eof");
    TK_TRACE(1, "m_lst_records.size=%d", static_cast<int>(m_lst_records.size()));
    return m_lst_records.empty() || m_cursor >= m_lst_records.size();
}

void ora_dump_table::report_text_cut(const std::wstring& column)
{
    if (m_text_cut_reported)
        return;
    m_text_cut_reported = true;
    // With no column name, the report speaks of "a text".
    const std::string where = column.empty() ? std::string("a text") : "the text of column " + tk_wide_to_utf8(column);
    report_rows(tk_format("Table %s, record #%I64u: %s holds a NUL byte; what follows it is not converted (further "
                          "such values of the table are not reported)",
                          tk_wide_to_utf8(name), m_rows_found, where));
}

void ora_dump_table::report_unknown_set_text(unsigned charset_id)
{
    if (m_unknown_set_reported)
        return;
    m_unknown_set_reported = true;
    report_rows(tk_format("Table %s, record #%I64u: a text holds bytes outside ASCII, read as windows-1252 since the "
                          "dump's character-set id %u names no character set this program knows; they may not be "
                          "the text exported (further such values of the table are not reported)",
                          tk_wide_to_utf8(name), m_rows_found, charset_id));
}

udb_record* ora_dump_table::get_item()
{
    TK_TRACE(1, "ora_dump_table::get_item()");
    if (is_eof())
        throw tk_exception(out_of_range, 1);
    ora_dump_stream& s = *m_stream;
    ora_stream_restore restore(s);
    TK_TRACE(1, "stream_start(1)=%d", static_cast<int>(restore.where()));
    // The previous record is freed here, so a pointer from an earlier get_item is no longer valid.
    m_record.reset();

    const record_pos row = m_lst_records[m_cursor];
    give_decoder(row.block);
    s.clear();
    seek_to_pos(s, row.position);
    TK_TRACE(1, "after safe_seekg: pos=%I64d", row.position);

    // Stays -1 when the decoder gives no end for the row.
    std::int64_t next_pos = -1;
    // The next row's place is known once the row was read, also when a value
    // failed: the failure costs this row and not the rest of the block.
    auto record_next = [&]() {
        m_next_known = true;
        // A position for the next row is appended only when this row is the last one kept;
        // otherwise that position is already known.
        if (m_cursor + 1 != m_lst_records.size())
            return;
        if (next_pos < 0) {
            TK_TRACE(2, "The rows of the block cannot be found after %I64d", row.position);
            return;
        }
        if (next_pos <= row.position) {
            TK_TRACE(3, "A row at %I64d ends at %I64d: the block ends", row.position, next_pos);
            return;
        }
        // Fewer than two bytes left before the section's end means the dump stops inside the rows:
        // with m_end_pos 1000 and next_pos 999, the rows are reported as cut.
        if (next_pos + 2 > m_end_pos) {
            check_rows_end(next_pos);
            report_cut_rows(next_pos);
            return;
        }
        s.clear();
        s.seek(next_pos);
        // The decoder tests whether the bytes at next_pos end the rows instead of starting another
        // one.
        if (m_decoder->check_for_eof(s)) {
            check_rows_end(next_pos);
            return;
        }
        TK_TRACE(1, "last_pos=%I64d", next_pos);
        m_lst_records.push_back({next_pos, row.block});
        ++m_rows_found;
    };
    std::wstring cut_column;
    try {
        m_record = m_decoder->get_record(s, schema, m_end_pos, next_pos);
    } catch (const tk_exception&) {
        // A record that failed is reported as such.
        m_decoder->take_text_cut(cut_column);
        m_decoder->take_unknown_set_text();
        record_next();
        set_progress();
        throw;
    }
    // Before record_next, the rows found end with this one.
    if (m_decoder->take_text_cut(cut_column))
        report_text_cut(cut_column);
    if (const unsigned id = m_decoder->take_unknown_set_text())
        report_unknown_set_text(id);
    record_next();
    set_progress();
    TK_TRACE(1, "stream_start(2)=%d", static_cast<int>(restore.where()));
    return m_record.get();
}

void ora_dump_table::next()
{
    TK_TRACE(1, "ora_dump_table::next");
    if (is_eof()) {
        TK_TRACE(2, "ERROR: EOF has been reached");
        throw tk_exception(out_of_range, 1);
    }
    if (rec_count == 0)
        rec_count = 1;

    // The row's end is known only by decoding it. A level-0 failure of one of its values is
    // swallowed, since get_item has already recorded the next position; failures of other levels
    // are passed on.
    if (m_cursor + 1 == m_lst_records.size() && !m_next_known) {
        // Moved on without reading the row: its end is the next row's start.
        try {
            get_item();
        } catch (const tk_exception& e) {
            if (e.level != 0)
                throw;
        }
    }
    // The flag is cleared for the row the cursor moves to.
    m_next_known = false;

    if (m_cursor + 1 < m_lst_records.size()) {
        TK_TRACE(1, "Iterate previously loaded data...");
        ++m_cursor;
        ++rec_count;
        const record_pos& row = m_lst_records[m_cursor];
        if (row.block != m_cur_partition)
            give_decoder(row.block);
        trim_kept_positions();
        return;
    }

    TK_TRACE(1, "Load new data...");
    TK_TRACE(1, "STORE FILE POINTER: %I64d", m_stream->tell());
    TK_TRACE(2, "Processing the last record of table");
    // With no kept row ahead, the next row can only be the first row of a later block.
    const std::size_t block = m_lst_records[m_cursor].block + 1;
    if (block >= m_partitions.size()) {
        // A cursor equal to the size makes is_eof true.
        m_cursor = m_lst_records.size();
        TK_TRACE(1, "RESTORE FILE POINTER: %d", static_cast<int>(m_stream->tell()));
        rows_ended();
        return;
    }
    // The stream returns here when no later block has rows or entering one fails.
    const std::int64_t stored = m_stream->tell();
    try {
        if (!enter_rows(block)) {
            m_cursor = m_lst_records.size();
            m_stream->clear();
            m_stream->seek(stored);
            rows_ended();
            return;
        }
        // The cursor moves to the position enter_rows has just appended.
        m_cursor = m_lst_records.size() - 1;
        ++rec_count;
    } catch (const tk_final_exception&) {
        throw;
    } catch (const std::exception&) {
        TK_TRACE(3, "Failed to move next %I64d %I64d %I64d", m_stream->tell(),
                 static_cast<std::int64_t>(m_cursor), static_cast<std::int64_t>(block));
        m_stream->clear();
        m_stream->seek(stored);
        throw tk_exception(failed_to_move_next, 1);
    }
    trim_kept_positions();
    TK_TRACE(1, "RESTORE FILE POINTER: %d", static_cast<int>(m_stream->tell()));
}

void ora_dump_table::prev()
{
    TK_TRACE(1, "ora_dump_table::prev");
    if (m_lst_records.empty() || m_cursor == 0)
        throw tk_exception(out_of_range, 1);
    --m_cursor;
    // The row just left stays kept behind the new cursor, so the next position is already known.
    m_next_known = true;
    const record_pos& row = m_lst_records[m_cursor];
    if (row.block != m_cur_partition)
        give_decoder(row.block);
    m_stream->clear();
    // The stream is left at the row that the cursor moved back to.
    seek_to_pos(*m_stream, row.position);
    set_progress();
}
