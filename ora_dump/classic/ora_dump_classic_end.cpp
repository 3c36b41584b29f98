// The end of a classic export: exp closes every export with an EXIT line
// (two from Oracle 8i on; one, after one or two ENDTABLE lines, in exports
// of Oracle 7 and 8.0), after which a file holds only the NUL bytes that
// fill its last block. A dump without it, or shorter than the length its
// header declares, ends before the export's end: it was cut short, or it is
// the first file of an export written to several.

#include "ora_dump_reader.h"

#include "ora_dump_stream.h"
#include "table_pos.h"
#include "tk_exception.h"
#include "tk_logger.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <vector>

namespace {

constexpr char closing[] = "\nEXIT\n";
constexpr std::size_t closing_size = sizeof closing - 1;

// The position after the last byte before end that is not NUL; 0 when
// there is none. Reads backwards in pieces, so that a long fill costs no
// memory.
std::int64_t end_of_content(ora_dump_stream& stream, std::int64_t end)
{
    std::vector<std::uint8_t> piece(std::size_t(1) << 16);
    while (end > 0) {
        const std::int64_t from = std::max<std::int64_t>(0, end - static_cast<std::int64_t>(piece.size()));
        const std::size_t count = static_cast<std::size_t>(end - from);
        stream.clear();
        if (!stream.seek(from) || stream.read(piece.data(), count) != count)
            return end;  // unreadable: taken as content, never as the closing lines
        for (std::size_t i = count; i > 0; --i)
            if (piece[i - 1] != 0)
                return from + static_cast<std::int64_t>(i);
        end = from;
    }
    return 0;
}

bool ends_with_closing(ora_dump_stream& stream, std::int64_t content_end)
{
    if (content_end < static_cast<std::int64_t>(closing_size))
        return false;
    char tail[closing_size] = {};
    stream.clear();
    if (!stream.seek(content_end - static_cast<std::int64_t>(closing_size)) ||
        stream.read(tail, closing_size) != closing_size)
        return false;
    return std::memcmp(tail, closing, closing_size) == 0;
}

// Where the last statement the scan recorded for the table starts or ends.
std::int64_t last_statement(const table_pos& t)
{
    std::int64_t at = t.start_pos;
    for (std::int64_t p : t.v_data_start_pos)
        at = std::max(at, p);
    for (const table_pos::index_record& i : t.index_records)
        at = std::max({at, i.start, i.end});
    for (const auto& [start, end] : t.alters)
        at = std::max({at, start, end});
    return at;
}

// Where the last of the lines (each with the line feeds around it) starts
// at or after from and ends by end: the position of the line feed before
// it, or -1. One pass over the bytes per line, however many tables ask.
std::int64_t last_line(ora_dump_stream& stream, std::int64_t from, std::int64_t end,
                       std::initializer_list<const char*> lines)
{
    std::int64_t last = -1;
    for (const char* line : lines) {
        const auto size = static_cast<std::int64_t>(std::strlen(line));
        stream.clear();
        if (!stream.seek(std::max<std::int64_t>(0, from)))
            continue;
        try {
            std::int64_t found = 0;
            // found stands after the line, which must lie inside the dump.
            while (seek_to_symbols(stream, line, found) && found <= end) {
                last = std::max(last, found - size);
                // The line feed that ends this line may start the next one.
                seek_to_pos(stream, found - 1);
            }
        } catch (const tk_exception&) {
            // Unreadable: what was found before stands.
        }
    }
    return last;
}

// Whether what follows the EXIT line at exit_line (the position of the
// line feed before it) up to content_end is the start of a second EXIT
// line, cut: the export's own last line, not bytes after it.
bool second_exit_cut(ora_dump_stream& stream, std::int64_t exit_line, std::int64_t content_end)
{
    static constexpr char second[] = "EXIT\n";
    const std::int64_t from = exit_line - 5;
    const std::int64_t rest = content_end - exit_line - static_cast<std::int64_t>(closing_size);
    if (from < 0 || rest <= 0 || rest >= static_cast<std::int64_t>(sizeof second - 1))
        return false;
    char bytes[16] = {};
    const std::size_t count = static_cast<std::size_t>(content_end - from);
    stream.clear();
    if (!stream.seek(from) || stream.read(bytes, count) != count)
        return false;
    // Two EXIT lines close the export already.
    if (std::memcmp(bytes, "\nEXIT", 5) == 0)
        return false;
    return std::memcmp(bytes + 5 + closing_size, second, static_cast<std::size_t>(rest)) == 0;
}

}  // namespace

bool ora_dump_reader::classic_ends_early(ora_dump_stream& stream, const ora_table_map& tables,
                                         std::int64_t declared_length, std::size_t& whole, std::int64_t& after_end)
{
    TK_TRACE(2, "ora_dump_reader::classic_ends_early");
    whole = 0;
    after_end = -1;
    const std::int64_t end = std::min(info.dump_length, stream.size());
    bool early = declared_length > stream.size();
    const std::int64_t content_end = early ? end : end_of_content(stream, end);
    if (!early)
        early = !ends_with_closing(stream, content_end);
    if (early && declared_length <= stream.size()) {
        // Every table's section ended by a later line, and an EXIT line
        // after them all: the export is whole, and what follows its last
        // EXIT line (a byte of the NUL fill changed, say) is none of it.
        std::int64_t last_section = 0;
        bool all_ended = true;
        for (const auto& [key, t] : tables) {
            all_ended = all_ended && t.end_pos > 0 && t.end_pos < end;
            last_section = std::max(last_section, t.end_pos);
        }
        const std::int64_t exit_line = all_ended ? last_line(stream, last_section - 1, content_end, {closing}) : -1;
        if (exit_line >= 0 && !second_exit_cut(stream, exit_line, content_end)) {
            after_end = exit_line + static_cast<std::int64_t>(closing_size);
            stream.clear();
            if (stream.seek(after_end))
                while (after_end < content_end && stream.get() == 0)
                    ++after_end;
            TK_TRACE(3, "The export ends with the EXIT line at %I64d; bytes follow from %I64d", exit_line + 1,
                     after_end);
            stream.clear();
            return false;
        }
    }
    if (early) {
        // A section that a later table's line ends is whole; the last one
        // only when a closing line follows what it holds. The line feed that
        // ends a statement may start the closing line.
        std::int64_t from = -1;
        for (const auto& [key, t] : tables)
            if (!(t.end_pos > 0 && t.end_pos < end))
                from = from < 0 ? last_statement(t) : std::min(from, last_statement(t));
        // The lines that close the table sections: ENDTABLE, or an EXIT line.
        const std::int64_t closing_line =
            from < 0 ? -1 : last_line(stream, from - 1, end, {"\nENDTABLE\n", closing});
        for (const auto& [key, t] : tables) {
            if ((t.end_pos > 0 && t.end_pos < end) || (closing_line >= 0 && closing_line >= last_statement(t) - 1))
                ++whole;
            else
                TK_TRACE(3, "Table '%s' may be cut: nothing after it ends its section", key);
        }
    }
    stream.clear();
    return early;
}
