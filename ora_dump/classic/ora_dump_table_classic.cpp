// The classic initialisation of a dump table: its DDL text up to the first
// INSERT, then every INSERT block with its field descriptions and rows.
#include "ora_dump_table.h"

#include "ora_dump_reader.h"
#include "ora_dump_reader_th.h"
#include "ora_dump_stream.h"
#include "t_orcale_ftd.h"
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

// Thrown with code 1 by get_fields_names when the column text holds no complete quoted name, and
// by _init2 when a block that has rows names no columns.
constexpr const char* no_insert_fields = "Cannot parse the list of fields in the INSERT statement";

// The parts of one INSERT INTO line, found in memory so that no search runs
// past the line: quoted names may hold any of the searched words.
struct insert_line {
    // Each flag is set only after the one before it: has_open needs has_into, and has_values needs
    // has_open. Both positions count bytes from the start of the line.
    bool has_into = false;
    bool has_open = false;
    bool has_values = false;
    std::size_t fields_start = 0;  // after the "(" of the column list
    std::size_t values_at = 0;     // where "VALUES (" starts
};

// Skips INTO, a quoted table name and an optional PARTITION or SUBPARTITION clause. It then takes
// the first '(' outside quotes as the column list and the first "VALUES (" outside quotes after
// it. An empty line leaves every flag false.
insert_line parse_insert_line(const std::string& line)
{
    insert_line r;
    std::size_t i = line.find("INTO");
    if (i == std::string::npos)
        return r;
    r.has_into = true;
    i += 4;
    // The table's name, then the partition the block holds, if any:
    // INSERT INTO "T" PARTITION ("P1") ("A", "B") VALUES (:1, :2).
    auto blanks = [&] {
        while (i < line.size() && line[i] == ' ')
            ++i;
    };
    blanks();
    if (i < line.size() && line[i] == '"') {
        const std::size_t close = line.find('"', i + 1);
        // An unclosed quote moves i to the end, so every later step finds nothing and only
        // has_into is set.
        i = close == std::string::npos ? line.size() : close + 1;
    }
    blanks();
    for (std::string_view word : {std::string_view("PARTITION"), std::string_view("SUBPARTITION")}) {
        if (line.compare(i, word.size(), word) != 0)
            continue;
        std::size_t j = i + word.size();
        while (j < line.size() && line[j] == ' ')
            ++j;
        // A word not followed by '(' stops the loop, and the column-list search then starts at the
        // word itself.
        if (j >= line.size() || line[j] != '(')
            break;
        bool in_quotes = false;
        for (++j; j < line.size(); ++j) {
            if (line[j] == '"')
                in_quotes = !in_quotes;
            else if (!in_quotes && line[j] == ')')
                break;
        }
        // j is at the clause's closing ')' or at the end of the line; min keeps i within the line
        // when no ')' closes the clause.
        i = std::min(j + 1, line.size());
        break;
    }
    bool quoted = false;
    for (; i < line.size(); ++i) {
        if (line[i] == '"')
            quoted = !quoted;
        else if (!quoted && line[i] == '(')
            break;
    }
    if (i >= line.size())
        return r;
    r.has_open = true;
    r.fields_start = i + 1;
    quoted = false;
    // The word is matched only with its blank and '(' and outside quotes, so a quoted column named
    // VALUES does not end the list.
    static constexpr std::string_view values = "VALUES (";
    for (i = r.fields_start; i < line.size(); ++i) {
        if (line[i] == '"') {
            quoted = !quoted;
        } else if (!quoted && line.compare(i, values.size(), values) == 0) {
            r.has_values = true;
            r.values_at = i;
            break;
        }
    }
    return r;
}

}  // namespace

// _init2 calls this with each block's INSERT position before the line is read; here it does
// nothing.
void ora_dump_table::on_insert_block(std::int64_t) {}

// Reports at most once per table, and only outside datapump dumps, when the section runs to the
// stream's end; m_rows_found gives the count in the message.
void ora_dump_table::report_cut_rows(std::int64_t pos)
{
    // A section that ends before the dump does holds its end marker, or
    // the scan reported it as damaged.
    if (m_b_datapump || m_cut_reported || !m_stream || m_end_pos < m_stream->size())
        return;
    // Set before reporting, so later calls return at once.
    m_cut_reported = true;
    TK_TRACE(2, "The rows of the table stop at %I64d, where the dump ends", pos);
    report_rows(tk_format("Table %s: the dump ends inside its rows; %I64u rows read", tk_wide_to_utf8(name),
                          m_rows_found));
}

// Reports at most once: first each NUMBER column whose parentheses could not be read, then each
// column with an unrecognised type word.
void ora_dump_table::report_unknown_types()
{
    if (m_types_reported)
        return;
    m_types_reported = true;
    for (const auto& [column, word] : m_unread_numbers)
        report_rows(tk_format("Table %s: column %s has the type %s, whose precision and scale cannot be read; the "
                              "column takes any number",
                              tk_wide_to_utf8(name), tk_wide_to_utf8(column), tk_wide_to_utf8(dump_text(word))));
    for (const auto& [column, word] : m_unknown_types) {
        const int idx = ora_dump_reader_th::find_column(schema, column);
        const auto* c = idx < 0 ? nullptr : dynamic_cast<const t_orcale_ftd*>(schema[static_cast<std::size_t>(idx)]);
        // A column that is not found, is not an Oracle descriptor, or has been moved off
        // ora_unknown by the field descriptions is not reported.
        if (!c || c->ora_type != t_orcale_ftd::ora_unknown)
            continue;
        report_rows(tk_format("Table %s: column %s has the type %s, which is not converted; the column holds the "
                              "bytes as the dump stores them",
                              tk_wide_to_utf8(name), tk_wide_to_utf8(column), word));
    }
}

std::wstring ora_dump_table::dump_text(const std::string& text) const
{
    // When m_decoder is null, a default-constructed dump_info is used instead.
    const dump_info info = m_decoder ? m_decoder->get_dump_info().for_statements() : dump_info();
    return ora_dump_reader::get_wstring(info, text.data(), text.size(), false);
}

// Returns the position just after the first '\n' between the current position and limit, or -1
// when there is none. A negative limit, or one past the size, means the stream's size. The stream
// is cleared and put back where it started. Example: from 100 with '\n' at 130, it returns 131 and
// leaves the stream at 100.
std::int64_t ora_dump_table::find_delimeter(std::int64_t limit)
{
    ora_dump_stream& s = *m_stream;
    const std::int64_t start = s.tell();
    if (limit < 0 || limit > s.size())
        limit = s.size();
    std::int64_t found = -1;
    for (std::int64_t p = start; p < limit; ++p) {
        const int b = s.get();
        if (b < 0)
            break;
        if (b == '\n') {
            found = p + 1;
            break;
        }
    }
    s.clear();
    s.seek(start);
    return found;
}

// Takes the text between each pair of double quotes as one name, in order; commas, blanks and a
// closing parenthesis outside quotes are ignored. An opening quote with no closing one ends the
// scan. Throws with code 1 rather than return an empty list.
std::vector<std::wstring> ora_dump_table::get_fields_names(const std::string& text) const
{
    std::vector<std::wstring> names;
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t open = text.find('"', i);
        if (open == std::string::npos)
            break;
        const std::size_t close = text.find('"', open + 1);
        if (close == std::string::npos)
            break;
        names.push_back(dump_text(text.substr(open + 1, close - open - 1)));
        i = close + 1;
    }
    if (names.empty())
        throw tk_exception(no_insert_fields, 1);
    return names;
}

// Skips tokens up to TABLE and reads the table's name. It then reads the rest of that line, capped
// at max_line bytes and the section's end, and passes it to process_table_desc. Returns false when
// no line feed falls within the cap.
bool ora_dump_table::read_definition()
{
    ora_dump_stream& s = *m_stream;
    s.clear();
    seek_to_pos(s, m_start_pos);
    TK_TRACE(2, "Reading table. Start pos: %I64d", m_start_pos);
    std::string token;
    bool too_long = false;
    // If no TABLE token comes before m_end_pos, read_table_name still runs wherever the scan
    // stopped.
    while (s.tell() < m_end_pos && s.read_token(token, too_long))
        if (token == "TABLE")
            break;
    read_table_name(s);

    const std::int64_t line_limit = std::min<std::int64_t>(m_end_pos, s.tell() + static_cast<std::int64_t>(max_line));
    const std::int64_t delim = find_delimeter(line_limit);
    if (delim <= 0)
        return false;
    // The text runs from after the name through the line feed, so process_table_desc sees the
    // column list and any clauses after it.
    std::string text(static_cast<std::size_t>(delim - s.tell()), '\0');
    text.resize(s.read(text.data(), text.size()));
    return process_table_desc(text);
}

// On success, rows_at is the position just after the line's '\n'. fields_text is set only when the
// list is longer than two bytes; otherwise it keeps its previous value.
bool ora_dump_table::read_insert_line(std::int64_t insert_pos, std::string& fields_text, std::int64_t& rows_at)
{
    ora_dump_stream& s = *m_stream;
    s.clear();
    seek_to_pos(s, insert_pos);
    // The column list is capped; the rest of the line is the INSERT word,
    // the table name and the VALUES list.
    const std::int64_t insert_limit =
        std::min<std::int64_t>(m_end_pos, insert_pos + static_cast<std::int64_t>(max_line) + 65536);
    const std::int64_t line_end = find_delimeter(insert_limit);
    std::string line;
    // Without a line feed within the cap, the line stays empty and parsing finds no INTO.
    if (line_end > 0) {
        line.resize(static_cast<std::size_t>(line_end - insert_pos));
        line.resize(s.read(line.data(), line.size()));
    }
    const insert_line parts = parse_insert_line(line);
    if (!parts.has_into) {
        TK_TRACE(2, "FAILED to seek 'INTO' token");
        return false;
    }
    TK_TRACE(1, "'INTO' token found at position %I64d", insert_pos);
    if (!parts.has_open) {
        TK_TRACE(2, "FAILED to seek '(' pattern");
        return false;
    }
    const std::int64_t start_fields = insert_pos + static_cast<std::int64_t>(parts.fields_start);
    TK_TRACE(1, "start_fields=%I64d", start_fields);
    if (!parts.has_values) {
        TK_TRACE(2, "FAILED to seek 'VALUES' token");
        return false;
    }
    TK_TRACE(1, "end_fields=%I64d", insert_pos + static_cast<std::int64_t>(parts.values_at) + 8);
    // n - 1 drops the blank before VALUES but keeps the ')'. Example: in INSERT INTO "T" ("A",
    // "B") VALUES (:1, :2), fields_start is 17, values_at is 27 and n is 10, so fields_text is the
    // 9 bytes "A", "B").
    const std::size_t n = parts.values_at - parts.fields_start;
    if (n > 2) {
        if (n - 1 > max_line) {
            TK_TRACE(2, "FAILED to seek 'VALUES' token");
            return false;
        }
        fields_text = line.substr(parts.fields_start, n - 1);
        TK_TRACE(1, "Fields '%s' found at position %I64d", fields_text, start_fields);
    }
    rows_at = line_end;
    return true;
}

// Sets up block walking without _init2. It clamps the section to the stream and reads the
// definition with m_frames_only set, which relaxes the checks in process_table_desc and add_field.
// Any tk_exception becomes false.
bool ora_dump_table::prepare_walk(ora_dump_stream* stream, ora_dump_reader_th* decoder, std::int64_t start_pos,
                                  std::int64_t end_pos)
{
    m_stream = stream;
    m_decoder = decoder;
    m_frames_only = true;
    m_start_pos = start_pos;
    m_end_pos = end_pos < 0 || end_pos > stream->size() ? stream->size() : end_pos;
    if (m_start_pos < 0 || m_start_pos >= m_end_pos)
        return false;
    try {
        return read_definition();
    } catch (const tk_exception&) {
        return false;
    }
}

// end moves to the line's end once the line is read, then to wherever walk_rows stops.
// m_walk_columns counts the names in the line, or is 0 on a failure before the rows.
bool ora_dump_table::walk_block(std::int64_t insert_pos, std::int64_t& end,
                                const std::function<void(std::int64_t)>& progress)
{
    end = insert_pos;
    m_walk_columns = 0;
    std::string fields_text;
    std::int64_t rows_at = -1;
    if (insert_pos < 0 || insert_pos >= m_end_pos || !read_insert_line(insert_pos, fields_text, rows_at))
        return false;
    end = rows_at;
    std::vector<std::wstring> names;
    try {
        names = get_fields_names(fields_text);
    } catch (const tk_exception&) {
        return false;
    }
    m_walk_columns = names.size();
    return walk_rows(std::move(names), rows_at, end, progress);
}

// Positions the decoder on the field descriptions at rows_at. It then alternates a batch of plain
// rows with one framed row through skip_row until the end marker. Returns true only at the marker,
// with end = row + 2. Otherwise end is the last row start reached, including after a tk_exception.
bool ora_dump_table::walk_rows(std::vector<std::wstring> names, std::int64_t rows_at, std::int64_t& end,
                               const std::function<void(std::int64_t)>& progress)
{
    ora_dump_stream& s = *m_stream;
    end = rows_at;
    std::int64_t row = -1;
    try {
        s.clear();
        seek_to_pos(s, rows_at);
        m_decoder->reset_skip_flag();
        m_decoder->set_field_names(std::move(names));
        m_decoder->skip_field_description(s, schema, m_end_pos);
        row = s.tell();
        // Each row ends after it starts, so the walk ends within the
        // dump's length.
        for (;;) {
            // Rows of plain lengths in memory, then one by the whole framing.
            bool at_end = false;
            row = m_decoder->skip_plain_rows(s, schema, m_end_pos, 65536, at_end);
            if (at_end) {
                end = row + 2;
                return true;
            }
            if (progress)
                progress(row);
            s.clear();
            s.seek(row);
            if (m_decoder->check_for_eof(s)) {
                end = row + 2;
                return true;
            }
            // Fewer than two bytes remain, so neither a marker nor a row can follow.
            if (row + 2 > m_end_pos)
                break;
            const std::int64_t next = m_decoder->skip_row(s, schema, m_end_pos);
            // A skip that does not move forward would loop forever, so it ends the walk as a
            // failure.
            if (next <= row)
                break;
            row = next;
        }
    } catch (const tk_exception&) {
    }
    // row stays -1 only when the exception came before the descriptions were skipped.
    if (row >= 0)
        end = row;
    s.clear();
    return false;
}

// Looks for the start of field descriptions at rows_at. The first two bytes are a little-endian
// count from 1 to the schema's size. The next two are a little-endian code from 1 to 1023. Returns
// the count, or 0. Example: bytes 03 00 01 00 give 3 columns.
std::size_t ora_dump_table::described_columns_at(std::int64_t rows_at)
{
    ora_dump_stream& s = *m_stream;
    if (rows_at < 0 || rows_at + 4 > m_end_pos)
        return 0;
    // The descriptions count the block's columns, and their first entry
    // starts with a type code below 1024: text lines, and the framed
    // statements of an export without rows, start otherwise.
    std::uint8_t head[4] = {};
    s.clear();
    const bool read = s.seek(rows_at) && s.read(head, 4) == 4;
    s.clear();
    const std::size_t count = static_cast<std::size_t>(head[0] | head[1] << 8);
    if (!read || count == 0 || count > schema.size() || head[3] >= 4 || (head[2] == 0 && head[3] == 0))
        return 0;
    return count;
}

// Decides whether a block's rows start at rows_at when its INSERT line may be damaged. The bytes
// must pass described_columns_at, and the rows must walk to their end marker. That marker must be
// followed by a '\n' or the stream's end.
bool ora_dump_table::rows_stand_at(std::int64_t line_pos, std::int64_t rows_at)
{
    ora_dump_stream& s = *m_stream;
    const std::size_t count = described_columns_at(rows_at);
    if (count == 0)
        return false;
    // The damaged line may still name the columns; else exp lists them in
    // the table's order.
    std::vector<std::wstring> names;
    std::string fields_text;
    std::int64_t line_end = -1;
    if (read_insert_line(line_pos, fields_text, line_end) && line_end == rows_at) {
        try {
            names = get_fields_names(fields_text);
        } catch (const tk_exception&) {
            names.clear();
        }
        if (std::any_of(names.begin(), names.end(),
                        [this](const std::wstring& n) { return ora_dump_reader_th::find_column(schema, n) < 0; }))
            names.clear();
    }
    // Example: a line naming 2 columns where the descriptions count 3 is replaced by the first 3
    // schema columns.
    if (names.size() != count) {
        names.clear();
        for (std::size_t i = 0; i < count; ++i)
            names.push_back(schema[i]->name);
    }
    std::int64_t end = rows_at;
    if (!walk_rows(std::move(names), rows_at, end, {}))
        return false;
    s.clear();
    if (end >= s.size())
        return true;
    s.seek(end);
    const bool line_feed = s.get() == '\n';
    s.clear();
    return line_feed;
}

// Full initialisation from the positions a scan found. It reads the definition, then reads each
// INSERT line, checks its names against the schema and passes them to the decoder for the field
// descriptions. It records one partition per block with rows, then reports unknown types and
// parses indexes and alters. Returns false for a bad section or INSERT line; throws tk_exception
// for a definition or name that does not fit.
bool ora_dump_table::_init2(std::int64_t position, const table_pos& pos)
{
    TK_TRACE(2, "ora_dump_table::_init2(%I64d)", position);
    ora_dump_stream& s = *m_stream;
    m_start_pos = pos.start_pos;
    m_end_pos = pos.end_pos;
    // The positions may come from a context file: a section outside the
    // dump cannot be read.
    if (m_end_pos < 0 || m_end_pos > s.size())
        m_end_pos = s.size();
    TK_TRACE(1, "m_start_pos=%I64d, m_end_pos=%I64d", m_start_pos, m_end_pos);
    if (m_start_pos < 0 || m_start_pos >= m_end_pos) {
        TK_TRACE(2, "process_table_desc FAILED");
        return false;
    }
    // Cleared so a second call does not add to the partitions and records of the first.
    m_partitions.clear();
    m_lst_records.clear();
    m_cursor = 0;
    m_cur_partition = 0;

    try {
        if (!read_definition()) {
            // A list that never closes (a parenthesis or quote took a byte
            // of it) is the table's damage alone: the run goes on.
            TK_TRACE(2, "process_table_desc FAILED");
            throw tk_exception(L"Cannot parse table decription, [TABLE] " + name +
                                   L": its column list does not end on its CREATE TABLE line",
                               0);
        }

        std::string fields_text;
        for (const std::int64_t insert_pos : pos.v_data_start_pos) {
            on_insert_block(insert_pos);
            TK_TRACE(1, "Right before safe_seekg(%I64d)", insert_pos);
            if (insert_pos < 0 || insert_pos >= m_end_pos) {
                TK_TRACE(2, "FAILED to seek 'INTO' token");
                return false;
            }
            std::int64_t line_end = -1;
            if (!read_insert_line(insert_pos, fields_text, line_end))
                return false;

            // The field descriptions refine the columns by their INSERT
            // names, so the names go to the decoder first.
            std::vector<std::wstring> names;
            try {
                names = get_fields_names(fields_text);
            } catch (const tk_exception&) {
                names.clear();
            }
            // A column the definition lacks (two definitions run into one)
            // would stop the whole run at the first row: the table alone is
            // refused.
            for (const std::wstring& field : names)
                if (ora_dump_reader_th::find_column(schema, field) < 0)
                    throw tk_exception(std::wstring(ora_th_messages::unknown_insert_name) + field, 0);
            TK_TRACE(1, "Moving at streampos_delim=%I64d", line_end);
            seek_to_pos(s, line_end);
            m_decoder->reset_skip_flag();
            m_decoder->set_field_names(names);
            m_decoder->skip_field_description(s, schema, m_end_pos);
            const std::int64_t first_row = s.tell();
            // A block whose descriptions run straight into the end marker holds no rows and adds
            // no partition, even if it named no columns.
            if (m_decoder->check_for_eof(s)) {
                TK_TRACE(2, ">> EndOfTable <<");
                continue;
            }
            if (names.empty())
                throw tk_exception(no_insert_fields, 1);
            // Only the first block with rows sets m_start_pos and the record list, so reading
            // begins at its first row.
            if (m_partitions.empty()) {
                m_lst_records.push_back({first_row, 0});
                m_start_pos = first_row;
                TK_TRACE(1, "m_lst_records.push_back(%I64d)", first_row);
            }
            partition block;
            block.position = first_row;
            // Taken now because reset_skip_flag clears the flag before the next block's
            // descriptions.
            block.skip = m_decoder->m_skip_blob_flag != 0;
            block.field_names = std::move(names);
            m_partitions.push_back(std::move(block));
        }
    } catch (const tk_exception&) {
        // init puts the stream back on every exit.
        TK_TRACE(3, "The exception occured during a tableinitialization.\n");
        throw;
    } catch (const tk_final_exception&) {
        throw;
    } catch (const std::exception& e) {
        // Whatever it was, the table is not whole: report it and skip it.
        TK_TRACE(3, "The exception occured during a table initialization.");
        throw tk_exception(std::string("The exception occured during a table initialization: ") + e.what(), 0);
    }

    // Every field description has refined what it could.
    report_unknown_types();
    // Clears any end-of-stream state the decoder left before the index and ALTER positions are
    // sought.
    s.clear();
    parse_indexes(pos.index_records);
    parse_alters(pos.alters);
    s.clear();
    // Runs only when some block had rows; if every block was empty, the decoder is left as it was.
    if (!m_partitions.empty())
        give_decoder(0);
    return true;
}
