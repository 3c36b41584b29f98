// The classic dump scan: one forward pass, line by line, that finds where
// every table's statements and row blocks lie. No statement text is kept and
// no row is decoded here; the dump tables read them later from the positions.
//
// A line counts when its first token starts at the line's first byte. The
// rows after an INSERT INTO line are no lines: the scan steps over them by
// their framing, as the row reader reads them, and searches on after the
// block's end marker. Only where that framing cannot be followed (a damaged
// block) does it search the rest of the block as text, so that the tables
// after it are still found.

#include "ora_dump_reader.h"

#include "error_handler.h"
#include "ora_dump_reader_th.h"
#include "ora_dump_stream.h"
#include "ora_dump_table.h"
#include "table_pos.h"
#include "tk_exception.h"
#include "tk_format.h"
#include "tk_logger.h"
#include "tk_string.h"
#include "tk_unicode.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

namespace {

// One token of the dump. A token over the cap is never a keyword.
struct token {
    std::string text;
    bool too_long = false;
    bool found = false;

    bool is(const char* keyword) const { return found && !too_long && text == keyword; }
};

token next_token(ora_dump_stream& stream)
{
    token t;
    t.found = stream.read_token(t.text, t.too_long);
    return t;
}

// After a statement whose end was found at the line feed that ends it, the
// stream goes back onto that line feed, so that the main loop still reads
// the line after it: an index or constraint may follow directly.
void step_back_to_line_feed(ora_dump_stream& stream, std::int64_t after_line_feed)
{
    seek_to_pos(stream, after_line_feed - 1);
}

bool is_quoted(const std::string& name)
{
    return name.size() > 2 && name.front() == '"' && name.back() == '"';
}

// Only lines that start with these can hold a statement the scan reads:
// CONNECT, CREATE, BEGINSYNONYM4TYPE, TABLE, ALTER, INSERT, PARTITION and
// ENDTABLE. Any other line, and a line that starts with a delimiter (whose
// first token would not start at the line's first byte), is passed over in
// memory.
struct statement_starts {
    bool table[256] = {};
    statement_starts()
    {
        for (unsigned char c : {'C', 'B', 'T', 'A', 'I', 'E', 'P'})
            table[c] = true;
    }
};
const statement_starts statement_start;

std::string utf8(const std::wstring& text)
{
    return tk_wide_to_utf8(text);
}

// The key a copy's rows are walked under: no table's key holds a NUL.
std::wstring copy_walk_key(std::int64_t start)
{
    return std::wstring(1, L'\0') + std::to_wstring(start);
}

// Whether the bytes [a, a_end) and [b, b_end) of the dump are the same.
bool same_bytes(ora_dump_stream& stream, std::int64_t a, std::int64_t a_end, std::int64_t b, std::int64_t b_end)
{
    if (a_end - a != b_end - b || a < 0 || b < 0 || a_end < a)
        return false;
    const auto piece = static_cast<std::size_t>(std::min<std::int64_t>(a_end - a, std::int64_t(1) << 16));
    std::vector<std::uint8_t> x(piece), y(piece);
    while (a < a_end) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::int64_t>(a_end - a, x.size()));
        stream.clear();
        if (!stream.seek(a) || stream.read(x.data(), n) != n)
            return false;
        stream.clear();
        if (!stream.seek(b) || stream.read(y.data(), n) != n)
            return false;
        if (std::memcmp(x.data(), y.data(), n) != 0)
            return false;
        a += static_cast<std::int64_t>(n);
        b += static_cast<std::int64_t>(n);
    }
    return true;
}

// Where the ALTER TABLE statement ends whose first line ends at line_end
// (after its line feed). A column default is written as a first line that
// ends in "MODIFY DEFAULT" (the same for every default of a table) and, after
// its line feed, the 2-byte length and the text of the clause that names the
// column and its value: that clause belongs to the statement. Every other
// statement is its line.
std::int64_t statement_end(ora_dump_stream& stream, std::int64_t line_end, std::int64_t length)
{
    static constexpr std::string_view modify_default = " DEFAULT\n";
    const auto tail = static_cast<std::int64_t>(modify_default.size());
    char head[modify_default.size()] = {};
    std::uint8_t size[2] = {};
    stream.clear();
    if (line_end - tail < 0 || !stream.seek(line_end - tail) || stream.read(head, sizeof head) != sizeof head ||
        std::string_view(head, sizeof head) != modify_default || stream.read(size, 2) != 2)
        return line_end;
    return std::min(length, line_end + 2 + (size[0] | size[1] << 8));
}

// A hash of the bytes [from, to) of the dump: statements of equal hash are
// compared byte for byte.
std::uint64_t bytes_hash(ora_dump_stream& stream, std::int64_t from, std::int64_t to)
{
    std::uint64_t h = tk_fnv1a64_start;
    std::uint8_t piece[4096];
    stream.clear();
    if (from < 0 || !stream.seek(from))
        return h;
    while (from < to) {
        const auto want = static_cast<std::size_t>(std::min<std::int64_t>(to - from, sizeof piece));
        const std::size_t n = stream.read(piece, want);
        if (n == 0)
            break;
        h = tk_fnv1a64(piece, n, h);
        from += static_cast<std::int64_t>(n);
    }
    return h;
}

// Whether the line [from, to) holds the text; a line is searched up to its
// first MiB.
bool line_holds(ora_dump_stream& stream, std::int64_t from, std::int64_t to, std::string_view text)
{
    const auto n = static_cast<std::size_t>(std::clamp<std::int64_t>(to - from, 0, std::int64_t(1) << 20));
    std::string line(n, '\0');
    stream.clear();
    if (!stream.seek(from))
        return false;
    line.resize(stream.read(line.data(), n));
    return line.find(text) != std::string::npos;
}

}  // namespace

void ora_dump_reader::find_ora_objects(ora_dump_stream& stream, ora_table_map& tables, bool& complete,
                                       ora_dump_reader_th* rows)
{
    TK_TRACE(2, "ora_dump_reader::find_ora_objects");
    complete = false;
    scan_state scan;
    scan.rows = rows;
    scan_reports.clear();
    scan.owner = export_user;
    scan.owner_w = statement_wstring(export_user.data(), export_user.size());
    if (rows)
        rows->set_dump_info(info);
    bool ended_normally = false;
    try {
        scan_lines(stream, scan, tables);
        ended_normally = true;
    } catch (const tk_exception& e) {
        TK_TRACE(3, "Couldn't read dump file");
        set_ui_progress(-1);
        error_handler::instance()->handle(e, false);
    } catch (const tk_final_exception&) {
        // The user stopped the run: nothing of this scan is kept for later.
        throw;
    } catch (const std::exception&) {
        TK_TRACE(3, "Couldn't read dump file");
        set_ui_progress(-1);
        error_handler::instance()->handle(tk_exception(message(0), 1), false);
    }
    // Also after a failure the user continued past: what was found is used,
    // but it is not complete, so it is never saved for a later opening.
    finish_scan(stream, scan, tables);
    scan_reports = std::move(scan.reports);
    complete = ended_normally;
}

void ora_dump_reader::scan_lines(ora_dump_stream& stream, scan_state& scan, ora_table_map& tables)
{
    const std::int64_t length = info.dump_length;
    TK_TRACE(1, "Right before the cycle");
    for (;;) {
        std::int64_t line_pos = 0;
        // A stream at its end, or a line at or beyond the dump's length,
        // ends the loop; a failed stream raises.
        if (!seek_to_line(stream, statement_start.table, length, line_pos))
            break;
        check_stop();
        TK_TRACE(1, "curr_pos=%I64d", line_pos);
        set_progress(line_pos, length);
        // Also an empty line is passed this way: the line after it counts.
        int first = stream.peek();
        if (first < 0)
            continue;  // the next search ends the loop or raises
        if (!statement_start.table[first])
            continue;
        token t = next_token(stream);
        if (!t.found)
            continue;
        TK_TRACE(1, "pos=%I64d", stream.tell());
        TK_TRACE(1, "offset=%I64d", stream.tell() - line_pos);
        if (t.too_long || stream.tell() - line_pos != static_cast<std::int64_t>(t.text.size())) {
            TK_TRACE(1, "offset != str_buffer.length");
            continue;
        }

        if (t.is("CONNECT")) {
            TK_TRACE(1, "Got __CONNECT at %I64d", line_pos);
            token user = next_token(stream);
            if (user.found && !user.too_long) {
                scan.owner = user.text;
                scan.owner_w = statement_wstring(user.text.data(), user.text.size());
            }
        } else if (t.is("ENDTABLE")) {
            // The end of a section of table lines: the table being read ends
            // here, and so does what its TABLE line expects.
            end_section(scan, tables, line_pos);
            close_expected(stream, scan, line_pos);
            close_partition(scan);
        } else if (t.is("BEGINSYNONYM4TYPE")) {
            TK_TRACE(1, "Got BEGINSYNONYM4TYPE at %I64d", line_pos);
            std::int64_t found = 0;
            seek_to_symbols(stream, "ENDSYNONYM4TYPE", found);
        } else if (t.is("CREATE")) {
            TK_TRACE(1, "Got __CREATE at %I64d", line_pos);
            token what = next_token(stream);
            if (what.is("TABLE")) {
                TK_TRACE(1, "Read TABLE section at position: %I64d", line_pos);
                parse_table_description(stream, line_pos, scan, tables);
            } else if (what.is("GLOBAL")) {
                // A temporary table is exported without rows and is not
                // converted; its lines are whole all the same.
                std::string name;
                if (next_token(stream).is("TEMPORARY") && next_token(stream).is("TABLE") &&
                    read_name_token(stream, name)) {
                    name = embellish_name(name, '"');
                    expect_no_rows(scan, name);
                    scan.defined.insert(statement_wstring(name.data(), name.size()));
                }
            } else {
                bool unique = what.is("UNIQUE");
                if (unique)
                    what = next_token(stream);
                if (what.is("INDEX"))
                    parse_index(stream, line_pos, unique, scan, tables);
            }
        } else if (t.is("TABLE")) {
            TK_TRACE(1, "Got __TABLE at %I64d", line_pos);
            std::int64_t after_keyword = stream.tell();
            std::string name;
            const bool named = read_name_token(stream, name);
            std::int64_t after_name = stream.tell();
            // Only "TABLE name" and a line feed starts a new section; row
            // data or a statement that merely begins with the word does not.
            if (!named || stream.get() != '\n') {
                stream.clear();
                seek_to_pos(stream, after_keyword);
                continue;
            }
            seek_to_pos(stream, after_name);
            end_section(scan, tables, line_pos);
            close_expected(stream, scan, line_pos);
            close_partition(scan);
            name = embellish_name(name, '"');
            std::wstring name_w = statement_wstring(name.data(), name.size());
            // A name defined before starts a later section of that table.
            if (!scan.defined.count(name_w)) {
                scan.expect.active = true;
                scan.expect.name = std::move(name_w);
                scan.expect.table_line = line_pos;
            }
        } else if (t.is("PARTITION")) {
            // exp writes each partition's rows after a PARTITION line of its
            // own and an INSERT INTO line that names the partition.
            std::string partition;
            const std::int64_t after_keyword = stream.tell();
            if (!scan.current_name.empty() && read_name_token(stream, partition) && stream.get() == '\n') {
                close_partition(scan);
                scan.partition = {scan.current_name, embellish_name(partition, '"'), line_pos};
            }
            stream.clear();
            seek_to_pos(stream, after_keyword);
        } else if (t.is("ALTER")) {
            if (next_token(stream).is("TABLE"))
                parse_alter(stream, scan, tables);
        } else if (t.is("INSERT")) {
            TK_TRACE(2, "Reading table. Found INSERT at pos: %I64d", line_pos);
            if (parse_insert(stream, line_pos, scan, tables) && scan.rows)
                step_over_rows(stream, line_pos, scan);
        }
    }
    TK_TRACE(1, "Right after the cycle");
}

void ora_dump_reader::end_section(scan_state& scan, ora_table_map& tables, std::int64_t line_pos)
{
    if (!scan.current_key.empty()) {
        auto it = tables.find(scan.current_key);
        if (it != tables.end()) {
            TK_TRACE(2, "Store end pos. for previous table '%s': %I64d", scan.current_key, line_pos);
            it->second.end_pos = line_pos;
            TK_TRACE(1, "StoreD end pos. for previous table: %I64d", line_pos);
        }
    }
    if (scan.current_copy >= 0)
        scan.copies[static_cast<std::size_t>(scan.current_copy)].end = line_pos;
    scan.current_key.clear();
    scan.current_name.clear();
    scan.current_copy = -1;
}

void ora_dump_reader::report_damage(scan_state& scan, const std::wstring& table, std::int64_t position,
                                    const std::string& what, bool unless_cut)
{
    ora_scan_report r;
    r.unless_cut = unless_cut;
    r.text = tk_format("Table %s: the dump's structure is damaged at position %I64d: %s", utf8(table), position, what);
    TK_TRACE(3, "%s", r.text);
    scan.reports.push_back(std::move(r));
}

void ora_dump_reader::expect_no_rows(scan_state& scan, const std::string& name) const
{
    scan_state::expected_table& e = scan.expect;
    if (!e.active || e.reported || e.create ||
        statement_wstring(name.data(), name.size()) != e.name)
        return;
    e.create = true;
    e.insert = true;
}

void ora_dump_reader::close_expected(ora_dump_stream& stream, scan_state& scan, std::int64_t section_end,
                                     bool at_end)
{
    scan_state::expected_table& e = scan.expect;
    if (e.active && !e.reported) {
        if (!e.create) {
            if (section_lost_its_definition(stream, e.table_line, section_end)) {
                report_damage(scan, e.name, e.table_line, "no CREATE TABLE line follows its TABLE line", at_end);
                // Once said: its TABLE lines in later sections repeat it.
                scan.defined.insert(e.name);
            }
        } else if (!e.insert && rows_without_insert(stream, scan, e.create_line, section_end)) {
            report_damage(scan, e.name, e.create_line, "no INSERT INTO line follows its CREATE TABLE line");
        } else if (!e.insert && !at_end) {
            scan.without_insert.emplace_back(e.name, e.create_line);
        } else if (!e.insert && scan.any_insert) {
            report_damage(scan, e.name, e.create_line, "no INSERT INTO line follows its CREATE TABLE line", true);
        }
    }
    e = {};
}

bool ora_dump_reader::rows_without_insert(ora_dump_stream& stream, scan_state& scan, std::int64_t create_line,
                                          std::int64_t section_end)
{
    // A failed stream stays failed: its scan was reported as broken.
    if (!scan.rows || stream.failed())
        return false;
    ora_stream_restore restore(stream);
    ora_dump_table table(nullptr, false, std::wstring());
    if (!table.prepare_walk(&stream, scan.rows, create_line, info.dump_length))
        return false;
    // The rows stand right after the line that lost its INSERT INTO: the
    // first line whose next bytes can begin field descriptions is theirs.
    // Text starts no line that way, so a few tries are plenty.
    int tries = 4;
    std::int64_t line_start = create_line;
    std::int64_t after = 0;
    stream.clear();
    seek_to_pos(stream, create_line);
    while (tries > 0 && seek_to_symbols(stream, "\n", 1, after) && after < section_end) {
        check_stop();
        if (table.described_columns_at(after) != 0) {
            --tries;
            if (table.rows_stand_at(line_start, after))
                return true;
        }
        line_start = after;
        stream.clear();
        seek_to_pos(stream, after);
    }
    return false;
}

bool ora_dump_reader::section_lost_its_definition(ora_dump_stream& stream, std::int64_t table_line,
                                                  std::int64_t section_end) const
{
    if (stream.failed() || section_end <= table_line)
        return false;
    ora_stream_restore restore(stream);
    // The lines near the TABLE line, where its CREATE TABLE line stands.
    const auto head_size = static_cast<std::size_t>(std::min<std::int64_t>(section_end - table_line, 1 << 16));
    std::string head(head_size, '\0');
    stream.clear();
    if (!stream.seek(table_line))
        return false;
    head.resize(stream.read(head.data(), head.size()));
    const std::size_t first_end = head.find('\n');
    if (first_end == std::string::npos || first_end < 6)
        return false;
    const std::string name = head.substr(6, first_end - 6);
    static constexpr std::string_view create = "CREATE TABLE ";
    for (std::size_t line = first_end + 1; line < head.size();) {
        std::size_t end = head.find('\n', line);
        if (end == std::string::npos)
            end = head.size();
        const std::string_view text(head.data() + line, end - line);
        if (text.size() > create.size() + name.size() && text.substr(create.size(), name.size()) == name) {
            std::size_t differ = 0;
            for (std::size_t i = 0; i < create.size(); ++i)
                differ += text[i] != create[i] ? 1 : 0;
            if (differ == 1)
                return true;
        }
        line = end + 1;
    }
    // Rows end with FF FF and a line feed; no statement text holds that.
    static constexpr char marker[] = {'\xFF', '\xFF', '\n'};
    std::vector<char> piece(std::size_t(1) << 16);
    std::int64_t at = table_line;
    while (at < section_end) {
        check_stop();
        const auto n = static_cast<std::size_t>(std::min<std::int64_t>(section_end - at, piece.size()));
        stream.clear();
        if (!stream.seek(at))
            return false;
        const std::size_t got = stream.read(piece.data(), n);
        if (got < sizeof marker)
            return false;
        if (std::search(piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(got), std::begin(marker),
                        std::end(marker)) != piece.begin() + static_cast<std::ptrdiff_t>(got))
            return true;
        if (got < n)
            return false;
        // The next piece starts two bytes back, so that a marker across the
        // boundary is found.
        at += static_cast<std::int64_t>(got) - static_cast<std::int64_t>(sizeof marker - 1);
    }
    return false;
}

void ora_dump_reader::close_partition(scan_state& scan)
{
    if (scan.partition.line >= 0)
        scan.partitions_without_insert.push_back(std::move(scan.partition));
    scan.partition = {};
}

void ora_dump_reader::finish_scan(ora_dump_stream& stream, scan_state& scan, ora_table_map& tables)
{
    if (!tables.empty()) {
        auto it = scan.current_key.empty() ? tables.end() : tables.find(scan.current_key);
        if (it != tables.end())
            it->second.end_pos = info.dump_length;
        else if (tables.rbegin()->second.end_pos == 0)
            tables.rbegin()->second.end_pos = info.dump_length;
    }
    if (scan.current_copy >= 0)
        scan.copies[static_cast<std::size_t>(scan.current_copy)].end = info.dump_length;
    // An export without rows writes no INSERT INTO line for any table.
    if (scan.any_insert) {
        for (const auto& [name, at] : scan.without_insert)
            report_damage(scan, name, at, "no INSERT INTO line follows its CREATE TABLE line");
        for (const scan_state::pending_partition& p : scan.partitions_without_insert)
            report_damage(scan, p.table, p.line, "no INSERT INTO line follows the PARTITION line of " + p.partition);
    }
    // What the last table lacks may lie past the end of a cut dump.
    close_expected(stream, scan, info.dump_length, true);
    if (scan.any_insert && scan.partition.line >= 0)
        report_damage(scan, scan.partition.table, scan.partition.line,
                      "no INSERT INTO line follows the PARTITION line of " + scan.partition.partition, true);
    scan.partition = {};
    name_tables(stream, scan, tables);
    // The stream stands at the end of the data; a failed one stays failed.
    if (!stream.failed())
        stream.clear();
}

void ora_dump_reader::name_tables(ora_dump_stream& stream, scan_state& scan, ora_table_map& tables)
{
    // A table is listed under its name, or under its owner and its name when
    // merging or when another owner's table has the same name.
    std::map<std::wstring, int> owners;
    for (const auto& [owner_name, key] : scan.keys)
        ++owners[owner_name.second];
    std::map<std::wstring, std::wstring> final_key;
    for (const auto& [owner_name, key] : scan.keys) {
        const auto& [owner, name] = owner_name;
        const bool qualify = !owner.empty() && (merge_schema || owners[name] > 1);
        final_key[key] = qualify ? owner + L"." + name : name;
    }
    ora_table_map named;
    for (auto& [key, pos] : tables) {
        auto f = final_key.find(key);
        std::wstring want = f == final_key.end() ? key : f->second;
        // A quoted name with a point may equal another table's key: each
        // keeps a key of its own.
        if (named.count(want)) {
            TK_TRACE(3, "Table '%s' keeps the key '%s': another table is listed as '%s'", want, key, want);
            want = key;
        }
        if (named.count(want)) {
            ora_scan_report r;
            r.text = tk_format("Table %s at position %I64d has the name of another table; not converted", utf8(key),
                               pos.start_pos);
            TK_TRACE(3, "%s", r.text);
            scan.reports.push_back(std::move(r));
            continue;
        }
        if (f != final_key.end())
            f->second = want;
        named.emplace(std::move(want), std::move(pos));
    }
    tables = std::move(named);

    // A copy of a table holds the same CREATE TABLE line and rows, or it is
    // another table of that name that cannot be converted beside the first.
    // A stream that failed stays failed: its scan was reported as broken.
    for (const scan_state::copy& c : stream.failed() ? std::vector<scan_state::copy>() : scan.copies) {
        auto f = final_key.find(c.key);
        if (f == final_key.end())
            continue;
        auto t = tables.find(f->second);
        if (t == tables.end())
            continue;
        auto first_end = scan.data_ends.find(c.key);
        const std::int64_t a_end = first_end == scan.data_ends.end() ? t->second.end_pos : first_end->second;
        const std::int64_t b_end = c.data_end > 0 ? c.data_end : c.end;
        const bool same = same_bytes(stream, t->second.start_pos, a_end, c.start, b_end);
        ora_scan_report r;
        if (same) {
            r.error = false;
            r.text = tk_format("Table %s appears twice in the dump with the same rows; converted once", utf8(f->second));
        } else {
            r.text = tk_format("Table %s appears again at position %I64d with other rows; not converted",
                               utf8(f->second), c.start);
        }
        TK_TRACE(3, "%s", r.text);
        scan.reports.push_back(std::move(r));
    }
}

const std::wstring* ora_dump_reader::claim(const std::wstring& name_w, const scan_state& scan) const
{
    // The lines of a copy belong to no table.
    if (scan.current_copy >= 0 && name_w == scan.current_name)
        return nullptr;
    auto k = scan.keys.find({scan.owner_w, name_w});
    return k == scan.keys.end() ? nullptr : &k->second;
}

void ora_dump_reader::parse_table_description(ora_dump_stream& stream, std::int64_t line_pos, scan_state& scan,
                                              ora_table_map& tables)
{
    TK_TRACE(2, "ora_dump_reader::parse_table_description(%I64d)", line_pos);
    const std::string name = embellish_name(read_table_name(stream), '"');
    std::wstring name_w = name.empty() ? std::wstring() : statement_wstring(name.data(), name.size());
    if (name_w.empty()) {
        TK_TRACE(2, "No table name in the CREATE TABLE line at %I64d: passed over", line_pos);
        return;
    }
    const std::string shown_name = merge_schema_name(name, scan.owner);
    std::string shown = tk_format("Read table '%s' at position %I64d", shown_name, line_pos);
    TK_TRACE(3, "%s\n", shown);
    send_log(ora_log_kind::shown, shown);

    std::int64_t line_end = 0;
    if (!seek_to_symbols(stream, "\n", 1, line_end)) {
        TK_TRACE(2, "seek_to_symbols failed, return");
        return;
    }
    step_back_to_line_feed(stream, line_end);

    end_section(scan, tables, line_pos);
    close_partition(scan);
    scan.defined.insert(name_w);
    if (scan.expect.active && !scan.expect.reported) {
        scan_state::expected_table& e = scan.expect;
        if (e.create) {
            // The TABLE line of this table is gone: the table is read, and
            // the section it lost is reported.
            report_damage(scan, name_w, line_pos, "its CREATE TABLE line follows no TABLE line");
            close_expected(stream, scan, line_pos);
            e.active = true;
            e.name = name_w;
            e.table_line = line_pos;
            e.create = true;
            e.create_line = line_pos;
            e.reported = true;
        } else if (name_w != e.name) {
            report_damage(scan, e.name, line_pos, "its CREATE TABLE line names " + name);
            e.reported = true;
        } else {
            e.create = true;
            e.create_line = line_pos;
            // An external table's rows are not in the export.
            if (line_holds(stream, line_pos, line_end, "ORGANIZATION EXTERNAL"))
                e.insert = true;
            step_back_to_line_feed(stream, line_end);
        }
    }

    const std::pair<std::wstring, std::wstring> owner_name(scan.owner_w, name_w);
    auto known = scan.keys.find(owner_name);
    if (known != scan.keys.end()) {
        // The owner's table again: a copy, compared with it at the end.
        TK_TRACE(3, "Table '%s' appears again at %I64d", known->second, line_pos);
        scan.copies.push_back({known->second, line_pos, 0, 0});
        scan.current_copy = static_cast<int>(scan.copies.size() - 1);
        scan.current_name = name_w;
        return;
    }
    std::wstring key_w = scan.owner_w.empty() ? name_w : scan.owner_w + L"." + name_w;
    TK_TRACE(1, "wstr_copy_tablename='%s', wstr_tablename='%s'", key_w, name_w);
    if (tables.count(key_w)) {
        // Only names that hold a point can meet another owner's key.
        ora_scan_report r;
        r.text = tk_format("Table %s at position %I64d has the name of another table; not converted", utf8(key_w),
                           line_pos);
        TK_TRACE(3, "%s", r.text);
        scan.reports.push_back(std::move(r));
        return;
    }
    scan.keys.emplace(owner_name, key_w);
    tables[key_w].start_pos = line_pos;
    scan.current_key = key_w;
    scan.current_name = name_w;
    set_progress(line_pos, info.dump_length);
    TK_TRACE(2, "Table: %s", key_w);
}

void ora_dump_reader::parse_index(ora_dump_stream& stream, std::int64_t line_pos, bool unique, scan_state& scan,
                                  ora_table_map& tables)
{
    TK_TRACE(2, "ora_dump_reader::parse_index(%I64d,'%s',b_unique=%d)", line_pos, scan.owner, unique ? 1 : 0);
    const std::int64_t start = stream.tell();
    std::string index_name, table;
    if (!read_name_token(stream, index_name))
        return;
    token on = next_token(stream);
    if (!on.found || on.too_long || !tk_ascii_equal_no_case(on.text, "ON") || !read_name_token(stream, table) ||
        !is_quoted(table))
        return;
    std::string name = embellish_name(table, '"');
    std::wstring name_w = statement_wstring(name.data(), name.size());
    const std::wstring* key = claim(name_w, scan);
    if (!key)
        return;
    TK_TRACE(2, "Read CREATE INDEX section at position: %I64d", line_pos);
    auto it = tables.find(*key);
    if (it == tables.end())
        return;
    std::int64_t end = 0;
    if (seek_to_symbols(stream, "\n", 1, end))
        step_back_to_line_feed(stream, end);
    else
        end = 0;
    it->second.index_records.push_back({start, end, unique});
}

bool ora_dump_reader::parse_alter(ora_dump_stream& stream, scan_state& scan, ora_table_map& tables)
{
    TK_TRACE(1, "ora_dump_reader::parse_alter");
    std::string table;
    if (!read_name_token(stream, table))
        return false;
    std::string name = embellish_name(table, '"');
    std::wstring name_w = statement_wstring(name.data(), name.size());
    const std::int64_t start = stream.tell();
    const std::wstring* key = claim(name_w, scan);
    if (!key)
        return false;
    auto it = tables.find(*key);
    if (it != tables.end()) {
        std::string shown = tk_format("Read ALTER section for table '%s' at position: %I64d",
                                      merge_schema_name(name, scan.owner), start);
        TK_TRACE(3, "%s\n", shown);
        send_log(ora_log_kind::shown, shown);
        std::int64_t end = 0;
        bool found = seek_to_symbols(stream, "\n", 1, end);
        if (found)
            step_back_to_line_feed(stream, end);
        if (!found && !stream.failed()) {
            // The last statement of a file without a final line feed ends
            // at the NUL that follows it, if any.
            seek_to_pos(stream, start);
            const char nul = 0;
            found = seek_to_symbols(stream, &nul, 1, end);
        }
        if (found) {
            // A schema exported twice repeats the constraints of its later
            // sections: a constraint made twice would fail the second time.
            // Only a statement whose whole text comes again is a repeat.
            const std::int64_t resume = stream.tell();
            const std::int64_t whole_end = statement_end(stream, end, info.dump_length);
            const std::uint64_t hash = bytes_hash(stream, start, whole_end);
            auto& seen = scan.statements[*key];
            bool again = false;
            for (auto [s, e] = seen.equal_range(hash); s != e && !again; ++s)
                again = same_bytes(stream, s->second.first, s->second.second, start, whole_end);
            stream.clear();
            seek_to_pos(stream, resume);
            if (!again) {
                it->second.alters.emplace_back(start, end);
                seen.emplace(hash, std::make_pair(start, whole_end));
            }
        }
    }
    return true;
}

bool ora_dump_reader::parse_insert(ora_dump_stream& stream, std::int64_t line_pos, scan_state& scan,
                                   ora_table_map& tables)
{
    TK_TRACE(1, "ora_dump_reader::parse_insert(%I64d)", line_pos);
    if (!next_token(stream).is("INTO"))
        return false;
    std::string name = embellish_name(read_table_name(stream), '"');
    TK_TRACE(2, "Table name='%s'", name);
    std::wstring name_w = name.empty() ? std::wstring() : statement_wstring(name.data(), name.size());
    if (name_w.empty())
        return false;
    scan.any_insert = true;
    scan.partition = {};
    bool misplaced = false;
    bool reported = false;
    if (scan.expect.active && !scan.expect.reported) {
        scan_state::expected_table& e = scan.expect;
        reported = true;
        if (!e.create) {
            report_damage(scan, e.name, e.table_line, "no CREATE TABLE line follows its TABLE line");
            e.reported = true;
        } else if (name_w != e.name) {
            // Before the table's own INSERT INTO line the line is its own,
            // damaged; after it, the line of a table whose lines were lost.
            if (e.insert)
                report_damage(scan, name_w, line_pos,
                              "its INSERT INTO line stands in the section of table " + utf8(e.name));
            else
                report_damage(scan, e.name, line_pos, "its INSERT INTO line names " + name);
            e.reported = true;
            misplaced = true;
        } else {
            e.insert = true;
            reported = false;
        }
    }
    // A table whose CREATE TABLE line was lost (its line feed, say) would
    // lose its rows without a word.
    if (!reported && scan.defined.insert(name_w).second)
        report_damage(scan, name_w, line_pos, "its INSERT INTO line follows no CREATE TABLE line of the table");
    if (scan.current_copy >= 0 && name_w == scan.current_name) {
        const scan_state::copy& c = scan.copies[static_cast<std::size_t>(scan.current_copy)];
        scan.insert_key = copy_walk_key(c.start);
        scan.insert_create = c.start;
        scan.insert_name = name_w;
        return true;
    }
    const std::wstring* key = claim(name_w, scan);
    auto it = key ? tables.find(*key) : tables.end();
    if (it == tables.end()) {
        TK_TRACE(2, "Table '%s' was not found!", name);
        return false;
    }
    // Rows belong to the table whose section holds them: read from another
    // section they would end that table's reading.
    if (*key != scan.current_key) {
        TK_TRACE(3, "The INSERT line of table '%s' at %I64d lies outside the table's section and is passed over",
                 *key, line_pos);
        if (!misplaced)
            report_damage(scan, name_w, line_pos, "its INSERT INTO line lies outside the table's section");
        return false;
    }
    TK_TRACE(1, "Got pair: '%s'->'%s'", name_w, *key);
    it->second.v_data_start_pos.push_back(line_pos);
    scan.insert_key = *key;
    scan.insert_create = it->second.start_pos;
    scan.insert_name = name_w;
    TK_TRACE(1, "Got v_data_start_pos=%I64d", line_pos);
    return true;
}

bool ora_dump_reader::rows_follow_line(ora_dump_stream& stream, ora_dump_table& table, std::int64_t line_pos)
{
    // Another block of the table (a partition's) follows its own INSERT
    // INTO line; any other line that rows follow lost that line to damage.
    static constexpr std::string_view insert = "INSERT ";
    char head[insert.size()] = {};
    stream.clear();
    if (!stream.seek(line_pos) || stream.read(head, sizeof head) != sizeof head ||
        std::string_view(head, sizeof head) == insert)
        return false;
    std::int64_t after = 0;
    stream.clear();
    seek_to_pos(stream, line_pos);
    return seek_to_symbols(stream, "\n", 1, after) && table.described_columns_at(after) != 0 &&
           table.rows_stand_at(line_pos, after);
}

void ora_dump_reader::step_over_rows(ora_dump_stream& stream, std::int64_t insert_pos, scan_state& scan)
{
    const std::int64_t resume = stream.tell();
    if (scan.walk_key != scan.insert_key) {
        scan.walk_key = scan.insert_key;
        auto table = std::make_shared<ora_dump_table>(nullptr, false, scan.insert_key);
        if (table->prepare_walk(&stream, scan.rows, scan.insert_create, info.dump_length))
            scan.walk_table = std::move(table);
        else
            scan.walk_table.reset();
    }
    if (!scan.walk_table) {
        TK_TRACE(2, "The definition of '%s' frames no rows: its rows are searched as text", scan.insert_key);
        stream.clear();
        seek_to_pos(stream, resume);
        return;
    }
    std::int64_t end = resume;
    const bool sound = scan.walk_table->walk_block(insert_pos, end, [this](std::int64_t at) {
        check_stop();
        set_progress(at, info.dump_length);
    });
    const std::size_t defined = scan.walk_table->schema.size();
    const std::size_t listed = scan.walk_table->walk_columns();
    if (listed > defined) {
        // Two column definitions run into one: the CREATE TABLE line lost
        // the comma between them.
        report_damage(scan, scan.insert_name, insert_pos,
                      tk_format("its INSERT INTO line lists %I64u columns, its CREATE TABLE line %I64u",
                                static_cast<std::uint64_t>(listed), static_cast<std::uint64_t>(defined)));
    } else if (!sound) {
        TK_TRACE(3, "The rows after the INSERT line at %I64d cannot be framed from %I64d: searched as text from there",
                 insert_pos, end);
        report_damage(scan, scan.insert_name, end, "its rows cannot be followed to their end marker", true);
    } else if (end < info.dump_length) {
        // exp ends the rows' end marker with a line feed; a marker in the
        // middle of the rows ends them early.
        stream.clear();
        seek_to_pos(stream, end);
        if (stream.get() != '\n')
            report_damage(scan, scan.insert_name, end - 2, "no line feed follows the end marker of its rows");
        else if (rows_follow_line(stream, *scan.walk_table, end + 1))
            report_damage(scan, scan.insert_name, end + 1, "its rows follow no INSERT INTO line");
    }
    if (sound) {
        const std::int64_t data_end = end;
        if (scan.current_copy >= 0 && scan.insert_key == copy_walk_key(scan.insert_create))
            scan.copies[static_cast<std::size_t>(scan.current_copy)].data_end = data_end;
        else
            scan.data_ends[scan.insert_key] = data_end;
    }
    stream.clear();
    seek_to_pos(stream, std::max(end, resume));
}
