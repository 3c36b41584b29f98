// The dump context file: the image that keeps one opening's scan results
// (table positions, indexes, relationships, the header's facts) for the next
// opening of the same dump, its checks on reading, and its atomic saving
// beside the dump or in the documents folder.
#include "ora_dump_file.h"

#include "error_handler.h"
#include "ora_dump_stream.h"
#include "ora_dump_table.h"
#include "tk_file.h"
#include "tk_format.h"
#include "tk_logger.h"
#include "tk_replace_file.h"
#include "tk_string.h"
#include "tk_unicode.h"
#include "tk_utils.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <cstring>

namespace {

// Opens every image. load_if compares the first four bytes, read least significant byte first,
// against this value before parsing. parse_image checks it again.
constexpr std::uint32_t context_magic = 0xE1E2F100;
// Opens the trailer. It must come right after the last table entry.
constexpr std::uint8_t trailer_magic[4] = {'V', 'C', 'X', 'T'};
// Closes the image. parse_image accepts the image only if these four bytes end exactly at its last
// byte.
constexpr std::uint8_t end_magic[4] = {'V', 'C', 'X', 'E'};
// 3: the classic scan steps over row data by its framing, so positions found
// by an older scan inside row data are not taken up again.
// 4: classic tables are keyed by their owner rather than their tablespace,
// and the scan's reports (damage, tables exported twice) are kept.
// 5: the column defaults of Data Pump TABLE_T documents among rows are
// kept, so older files, which lack them, are scanned again.
// 6: the classic scan no longer takes the later sections' TABLE lines, nor
// an export's single EXIT line, for damage; older files keep such reports.
// 7: the classic scan frames the documents of XMLTYPE object tables, and
// reports rows that follow no INSERT INTO line, also in an export of one
// table; older files call those rows damaged, keep positions found inside
// them, or lack those reports.
// 8: a TABLE line that no CREATE TABLE line follows is damage only where its
// section shows the lost definition; older files call the sections of
// queue tables in full exports damaged.
// 9: the classic scan keeps every column default of a table, not only its
// first, and reads names in the character set of the export session; older
// files lack those defaults or hold names read in the database set.
constexpr std::uint32_t trailer_version = 9;
// The longest text an image can hold, in UTF-8 bytes. It is the largest length a 16-bit length
// field can carry, and load_string reads such a field before each text. Any longer text makes
// build_image report that the image does not fit.
constexpr std::size_t max_text = 65535;

std::string utf8(const std::wstring& s) { return tk_wide_to_utf8(s); }

// The dump's absolute, lexically normal path, as UTF-8.
std::string normal_path(const std::wstring& path)
{
    // Example: "/d/./exp.dmp" gives "/d/exp.dmp". If absolute() fails, the path is normalized as
    // given, so a relative path stays relative.
    std::filesystem::path p(utf8(path));
    std::error_code ec;
    std::filesystem::path a = std::filesystem::absolute(p, ec);
    if (ec)
        a = p;
    return a.lexically_normal().string();
}

// Writes the four bytes in order and returns the offset just past them, so calls chain like the
// ora_ctx_writer calls.
std::int64_t put_magic(std::vector<std::uint8_t>& f, std::int64_t o, const std::uint8_t (&m)[4])
{
    for (std::uint8_t b : m)
        o = ora_ctx_writer::u8(f, o, b);
    return o;
}

// Fails only when stat() fails. The size and the modification time in nanoseconds later tie an
// image to one state of the dump.
bool stat_file(const std::wstring& path, std::int64_t& size, std::int64_t& mtime_ns)
{
    struct stat st {};
    if (::stat(utf8(path).c_str(), &st) != 0)
        return false;
    size = static_cast<std::int64_t>(st.st_size);
    // Example: 2 seconds and 5 nanoseconds give 2000000005.
    mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    return true;
}

// Failures go both to the trace and, as a warning, to the reader's log.
void report_save_failure(const std::string& text)
{
    TK_TRACE(3, "%s", text);
    ora_dump_reader::send_log(ora_log_kind::warning, text);
}

// Writes the image to a new file beside name and renames it over name, so
// that an interrupted save leaves the old file (or none). The dump's folder
// may be writable by others: nothing in it is opened by name for writing.
bool write_atomic(const std::wstring& wname, const std::vector<std::uint8_t>& image)
{
    // The image is handed over as raw bytes. The result converts to false on failure, and its step
    // and error number are traced.
    const std::string name = utf8(wname);
    const tk_replace_result r = tk_replace_file(
        name, std::string_view(reinterpret_cast<const char*>(image.data()), image.size()), tk_replace_options{});
    if (!r)
        TK_TRACE(2, "Cannot write '%s' (%s): %s", name, r.step, std::strerror(r.error));
    return static_cast<bool>(r);
}

// A position may equal the dump's size, because an end position may point just past the last byte.
bool position_ok(std::int64_t p, std::int64_t size) { return p >= 0 && p <= size; }

// Every position a loaded table carries must lie within the current dump. Without this, a
// well-formed image could send reads past the dump's end. The checked positions are the start and
// end, the three per-block lists, the alter pairs and the index records.
bool positions_ok(const table_pos& t, std::int64_t size)
{
    if (!position_ok(t.start_pos, size) || !position_ok(t.end_pos, size))
        return false;
    for (const auto* list : {&t.v_data_start_pos, &t.v_data_end_pos, &t.v_block_end_pos})
        for (std::int64_t p : *list)
            if (!position_ok(p, size))
                return false;
    for (const auto& a : t.alters)
        if (!position_ok(a.first, size) || !position_ok(a.second, size))
            return false;
    for (const auto& r : t.index_records)
        if (!position_ok(r.start, size) || !position_ok(r.end, size))
            return false;
    return true;
}

}  // namespace

// A replaceable function pointer. If it is null or returns an empty folder, fallback_file_name
// returns an empty name and no fallback is tried.
std::wstring (*ora_dump_file::documents_folder)() = &tk_get_user_home_wpath;

ora_dump_file::context::context()
{
    TK_TRACE(2, "ora_dump_file::context::ctor");
}

// Returns the offset after the text, or -1 when the length or the text does not fit in the image.
// The length is read first only so it can be traced. file.text reads the same length again.
std::int64_t ora_dump_file::load_string(ora_ctx_reader& file, std::int64_t offset, std::string& text)
{
    TK_TRACE(1, "ora_dump_file::load_string(offset=%d)", static_cast<int>(offset));
    std::uint16_t n = 0;
    if (file.u16(offset, n) < 0)
        return -1;
    TK_TRACE(1, "str_length=%d", static_cast<int>(n));
    std::int64_t next = file.text(offset, text);
    if (next >= 0)
        TK_TRACE(1, "str=%s", text);
    return next;
}

// The text is written as ora_ctx_writer::text frames it. The caller must keep it within max_text.
std::int64_t ora_dump_file::save_string(std::vector<std::uint8_t>& file, std::int64_t offset, const std::string& text)
{
    TK_TRACE(1, "ora_dump_file::load_string(offset=%d, str=%s)", static_cast<int>(offset), text);
    return ora_ctx_writer::text(file, offset, text);
}

// Replaces the last extension of the file name with ".vcx". Examples: "/d/exp.dmp" gives
// "/d/exp.vcx". "/d.v/exp" has its only dot in the folder, so it gives "/d.v/exp.vcx".
std::wstring ora_dump_file::context_file_name(const std::wstring& dump_path)
{
    std::size_t slash = dump_path.rfind(L'/');
    std::size_t name_start = slash == std::wstring::npos ? 0 : slash + 1;
    std::size_t dot = dump_path.rfind(L'.');
    std::wstring name;
    if (dot != std::wstring::npos && dot >= name_start)
        name = dump_path.substr(0, dot) + L".vcx";
    else
        name = dump_path + L".vcx";
    // A dump named "x.vcx" must not be its own context file.
    if (normal_path(name) == normal_path(dump_path))
        name = dump_path + L".vcx";
    // Example: "/d/x.vcx" would map to itself, so it gives "/d/x.vcx.vcx".
    return name;
}

std::wstring ora_dump_file::fallback_file_name(const std::wstring& dump_path)
{
    // Builds "<folder>/<name without its last extension>.<16 hex digits>.vcx". Example:
    // "/d/exp.dmp" with the folder "/home/u/" gives "/home/u/exp.<hash>.vcx".
    std::wstring folder = documents_folder ? documents_folder() : std::wstring();
    if (folder.empty())
        return std::wstring();
    std::size_t slash = dump_path.rfind(L'/');
    std::wstring file = slash == std::wstring::npos ? dump_path : dump_path.substr(slash + 1);
    std::size_t dot = file.rfind(L'.');
    if (dot != std::wstring::npos)
        file.erase(dot);
    // The hash of the full path keeps two dumps of one name apart.
    std::string normal = normal_path(dump_path);
    std::uint64_t h = tk_fnv1a64(reinterpret_cast<const std::uint8_t*>(normal.data()), normal.size());
    char hex[17];
    // Sixteen lowercase hex digits plus the terminator fill the 17 bytes exactly.
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
    // Trailing slashes are trimmed, but a lone "/" is kept, so the root folder does not get a
    // doubled slash.
    while (!folder.empty() && folder.back() == L'/' && folder.size() > 1)
        folder.pop_back();
    return folder + (folder.back() == L'/' ? L"" : L"/") + file + L"." + tk_utf8_to_wide(hex) + L".vcx";
}

bool ora_dump_file::context::stat_dump()
{
    // On failure, dump_size and dump_mtime_ns keep the values of a new context. save re-reads them
    // when the size is negative.
    return stat_file(path, dump_size, dump_mtime_ns);
}

// Resets the whole context first, so nothing from an earlier scan or load carries into the new
// one. The size and time are read when the scan starts. A dump that changes while it is being
// scanned then gives an image that a later load rejects.
void ora_dump_file::context::start_scan(const std::wstring& dump_path, bool merge_setting, int format_now)
{
    *this = context();
    path = dump_path;
    merge_schema = merge_setting;
    format = format_now;
    stat_dump();
}

// A dump held in memory has no file to stat, so the caller supplies its size and time. in_memory
// later stops save from writing anything.
void ora_dump_file::context::start_memory_scan(const std::wstring& dump_name, bool merge_setting, int format_now,
                                               std::int64_t size, std::int64_t mtime_ns)
{
    *this = context();
    path = dump_name;
    merge_schema = merge_setting;
    format = format_now;
    dump_size = size;
    dump_mtime_ns = mtime_ns;
    in_memory = true;
}

// Takes an image already in memory instead of reading a file. The same checks apply. Any exception
// counts as "no context", so the caller scans the dump.
bool ora_dump_file::context::load_image(const std::vector<std::uint8_t>& image, const std::wstring& dump_name,
                                        std::int64_t size, std::int64_t mtime_ns, bool merge_setting, int format_now)
{
    try {
        // parse_image changes the context only on success, so on failure it is left as it was.
        if (image.empty() || !parse_image(image, *this, size, mtime_ns, merge_setting, format_now)) {
            TK_TRACE(3, "No valid dump context for '%s'; scanning the dump", dump_name);
            return false;
        }
        path = dump_name;
        in_memory = true;
        return true;
    } catch (...) {
        TK_TRACE(3, "The dump context of '%s' cannot be read; scanning the dump", dump_name);
        return false;
    }
}

bool ora_dump_file::build_image(const context& c, std::vector<std::uint8_t>& image)
{
    // Uses the size and time recorded when the scan started.
    return build_image(c, c.dump_size, c.dump_mtime_ns, image);
}

// Layout: the magic, three header texts, then each table's key and table_pos. Then the trailer:
// magic, version, dump size and time, settings, per-table index records and row counts, global
// indexes, relationships, column defaults and reports. Last come the trailer's length, an FNV-1a
// 64 checksum and the end magic. Returns false if any text is too long. The image is then
// incomplete and must not be saved.
bool ora_dump_file::build_image(const context& c, std::int64_t dump_size, std::int64_t dump_mtime_ns,
                                std::vector<std::uint8_t>& f)
{
    namespace w = ora_ctx_writer;
    bool fits = true;
    // A text that is too long is skipped rather than cut, and only fits records it. This keeps an
    // image that is cut short from ever passing as complete.
    auto text = [&](std::int64_t o, const std::string& s) {
        if (s.size() > max_text) {
            fits = false;
            return o;
        }
        return save_string(f, o, s);
    };
    auto wtext = [&](std::int64_t o, const std::wstring& s) { return text(o, utf8(s)); };
    f.clear();
    std::int64_t o = w::u32(f, 0, context_magic);
    o = text(o, c.export_header);
    o = text(o, c.user_name);
    o = text(o, c.tablespace_name);
    o = w::u32(f, o, static_cast<std::uint32_t>(c.tables.size()));
    for (const auto& [key, tp] : c.tables) {
        TK_TRACE(1, "Save table_pos for '%s'", key);
        o = wtext(o, key);
        // tp.save writes the full name itself, so its length is checked here, where fits can
        // record it.
        if (utf8(tp.str_full_name).size() > max_text)
            fits = false;
        o = tp.save(f, o);
    }
    // The trailer: what the layout above cannot say.
    std::int64_t trailer = o;
    o = put_magic(f, o, trailer_magic);
    o = w::u32(f, o, trailer_version);
    o = w::u64(f, o, static_cast<std::uint64_t>(dump_size));
    o = w::u64(f, o, static_cast<std::uint64_t>(dump_mtime_ns));
    o = w::u8(f, o, c.merge_schema ? 1 : 0);
    o = w::u8(f, o, static_cast<std::uint8_t>(c.format));
    // The table count is repeated so that parse_image can check that the per-table records below
    // pair up with the tables above.
    o = w::u32(f, o, static_cast<std::uint32_t>(c.tables.size()));
    // The per-table records follow the map's order. parse_image walks its own map in the same
    // order, so the Nth record belongs to the Nth key.
    for (const auto& [key, tp] : c.tables) {
        o = w::u32(f, o, static_cast<std::uint32_t>(tp.index_records.size()));
        for (const auto& r : tp.index_records) {
            o = w::u64(f, o, static_cast<std::uint64_t>(r.start));
            o = w::u64(f, o, static_cast<std::uint64_t>(r.end));
            o = w::u8(f, o, r.unique ? 1 : 0);
        }
        o = w::u64(f, o, static_cast<std::uint64_t>(tp.export_rows));
    }
    o = w::u32(f, o, static_cast<std::uint32_t>(c.global_indexes.size()));
    for (const auto& [owner_table, list] : c.global_indexes) {
        o = wtext(o, owner_table.first);
        o = wtext(o, owner_table.second);
        o = w::u32(f, o, static_cast<std::uint32_t>(list.size()));
        for (const udb_index& idx : list) {
            o = wtext(o, idx.name);
            o = w::u8(f, o, idx.b_unique ? 1 : 0);
            o = w::u8(f, o, idx.b_primary ? 1 : 0);
            o = w::u32(f, o, static_cast<std::uint32_t>(idx.columns.size()));
            for (const std::wstring& col : idx.columns)
                o = wtext(o, col);
        }
    }
    o = w::u32(f, o, static_cast<std::uint32_t>(c.relationships.size()));
    for (const t_relationship& r : c.relationships) {
        o = wtext(o, r.fk_name);
        o = wtext(o, r.fk_table);
        o = wtext(o, r.pk_table);
        o = wtext(o, r.rule);
        for (const auto* fields : {&r.fk_fields, &r.pk_fields}) {
            o = w::u32(f, o, static_cast<std::uint32_t>(fields->size()));
            for (const std::wstring& name : *fields)
                o = wtext(o, name);
        }
    }
    o = w::u32(f, o, static_cast<std::uint32_t>(c.column_defaults.size()));
    for (const auto& [owner_table, columns] : c.column_defaults) {
        o = wtext(o, owner_table.first);
        o = wtext(o, owner_table.second);
        o = w::u32(f, o, static_cast<std::uint32_t>(columns.size()));
        for (const auto& [column, declared] : columns) {
            o = wtext(o, column);
            o = wtext(o, declared);
        }
    }
    o = w::u32(f, o, static_cast<std::uint32_t>(c.reports.size()));
    for (const ora_scan_report& r : c.reports) {
        // Bit 1 holds error and bit 2 holds unless_cut. parse_image rejects any value above 3.
        o = w::u8(f, o, static_cast<std::uint8_t>((r.error ? 1 : 0) | (r.unless_cut ? 2 : 0)));
        o = text(o, r.text);
    }
    // The length counts the bytes from the trailer magic up to this field, not including the field
    // itself.
    o = w::u32(f, o, static_cast<std::uint32_t>(o - trailer));
    // The checksum covers every byte before it, the trailer length included. Any changed byte then
    // fails parse_image.
    o = w::u64(f, o, tk_fnv1a64(f.data(), static_cast<std::size_t>(o)));
    put_magic(f, o, end_magic);
    return fits;
}

// Checks every field before changing c. Everything is read into locals and moved into c only after
// the end magic is verified. Any short, inconsistent or foreign image returns false and leaves c
// untouched.
bool ora_dump_file::parse_image(const std::vector<std::uint8_t>& image, context& c, std::int64_t dump_size,
                                std::int64_t dump_mtime_ns, bool merge_setting, int format_now)
{
    ora_ctx_reader r(image.data(), image.size());
    std::uint32_t magic = 0;
    std::int64_t o = r.u32(0, magic);
    if (o < 0 || magic != context_magic)
        return false;
    std::string header, user, tablespace;
    if ((o = load_string(r, o, header)) < 0 || (o = load_string(r, o, user)) < 0 ||
        (o = load_string(r, o, tablespace)) < 0)
        return false;
    std::uint32_t count = 0;
    // The smallest table entry: an empty key and empty lists.
    if ((o = r.count(o, count, 2 + 8 + 8 + 4 + 4 + 4 + 2 + 4 + 4 + 4)) < 0)
        return false;
    TK_TRACE(1, "m_pmap_tables_size=%d", static_cast<int>(count));
    ora_table_map tables;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint16_t key_length = 0;
        if (r.u16(o, key_length) >= 0)
            TK_TRACE(1, "tab_name_length=%d", static_cast<int>(key_length));
        std::string key;
        if ((o = r.text(o, key)) < 0)
            return false;
        TK_TRACE(1, "tab_name_buf=%s", key);
        table_pos tp;
        if ((o = tp.load(r, o)) < 0)
            return false;
        TK_TRACE(1, "After tp.load");
        // A key that appears twice makes the image invalid. The first entry is not kept.
        if (!tables.emplace(tk_utf8_to_wide(key), std::move(tp)).second)
            return false;  // two entries of one key
    }
    // The trailer follows the last table directly.
    if (!r.has(o, 4) || std::memcmp(r.at(o), trailer_magic, 4) != 0)
        return false;
    std::int64_t trailer = o;
    o += 4;
    std::uint32_t version = 0, trailer_count = 0;
    std::uint64_t size = 0, mtime = 0;
    std::uint8_t merge = 0, format = 0;
    // Only the current trailer_version is accepted. A file written by another scan version returns
    // false, and the dump is scanned again.
    if ((o = r.u32(o, version)) < 0 || version != trailer_version || (o = r.u64(o, size)) < 0 ||
        (o = r.u64(o, mtime)) < 0 || (o = r.u8(o, merge)) < 0 || (o = r.u8(o, format)) < 0 ||
        (o = r.u32(o, trailer_count)) < 0)
        return false;
    // The image must describe this dump as it is now: the same size and nanosecond time, the same
    // merge setting and format. The table counts before and after must also agree. Otherwise the
    // file belongs to another dump or setting.
    if (static_cast<std::int64_t>(size) != dump_size || static_cast<std::int64_t>(mtime) != dump_mtime_ns ||
        merge != (merge_setting ? 1 : 0) || format != format_now || trailer_count != count)
        return false;
    for (auto& [key, tp] : tables) {
        std::uint32_t n = 0;
        // 17 bytes per index record: two 8-byte positions and one flag byte, as build_image writes
        // them.
        if ((o = r.count(o, n, 17)) < 0)
            return false;
        tp.index_records.reserve(n);
        for (std::uint32_t i = 0; i < n; ++i) {
            table_pos::index_record rec;
            std::uint8_t unique = 0;
            o = r.i64(o, rec.start);
            o = r.i64(o, rec.end);
            o = r.u8(o, unique);
            rec.unique = unique != 0;
            tp.index_records.push_back(rec);
        }
        // -1 is the only negative row count accepted.
        if ((o = r.i64(o, tp.export_rows)) < 0 || tp.export_rows < -1)
            return false;
        // Checked only here, because the index records just read are among the positions checked.
        if (!positions_ok(tp, dump_size))
            return false;
    }
    auto wtext = [&](std::int64_t at, std::wstring& out) {
        std::string s;
        at = r.text(at, s);
        if (at >= 0)
            out = tk_utf8_to_wide(s);
        return at;
    };
    std::map<std::pair<std::wstring, std::wstring>, udb_indexes> global_indexes;
    std::uint32_t entries = 0;
    // 2+2+4 is the smallest entry: two empty texts (2 bytes each for the length) and a 4-byte
    // index count.
    if ((o = r.count(o, entries, 2 + 2 + 4)) < 0)
        return false;
    for (std::uint32_t i = 0; i < entries; ++i) {
        std::pair<std::wstring, std::wstring> owner_table;
        std::uint32_t n = 0;
        if ((o = wtext(o, owner_table.first)) < 0 || (o = wtext(o, owner_table.second)) < 0 ||
            (o = r.count(o, n, 2 + 1 + 1 + 4)) < 0)
            return false;
        udb_indexes list;
        for (std::uint32_t k = 0; k < n; ++k) {
            udb_index idx;
            std::uint8_t unique = 0, primary = 0;
            std::uint32_t columns = 0;
            if ((o = wtext(o, idx.name)) < 0 || (o = r.u8(o, unique)) < 0 || (o = r.u8(o, primary)) < 0 ||
                (o = r.count(o, columns, 2)) < 0)
                return false;
            idx.b_unique = unique != 0;
            idx.b_primary = primary != 0;
            idx.columns.resize(columns);
            for (std::wstring& col : idx.columns)
                if ((o = wtext(o, col)) < 0)
                    return false;
            list.push_back(idx);
        }
        // Owner and table pairs must be unique, as in the map that was saved.
        if (!global_indexes.emplace(std::move(owner_table), std::move(list)).second)
            return false;
    }
    std::vector<t_relationship> relationships;
    std::uint32_t rel_count = 0;
    // The smallest relationship is four empty texts (2 bytes each) and two 4-byte field counts.
    if ((o = r.count(o, rel_count, 2 * 4 + 4 + 4)) < 0)
        return false;
    relationships.resize(rel_count);
    for (t_relationship& rel : relationships) {
        if ((o = wtext(o, rel.fk_name)) < 0 || (o = wtext(o, rel.fk_table)) < 0 || (o = wtext(o, rel.pk_table)) < 0 ||
            (o = wtext(o, rel.rule)) < 0)
            return false;
        for (auto* fields : {&rel.fk_fields, &rel.pk_fields}) {
            std::uint32_t n = 0;
            if ((o = r.count(o, n, 2)) < 0)
                return false;
            fields->resize(n);
            for (std::wstring& name : *fields)
                if ((o = wtext(o, name)) < 0)
                    return false;
        }
    }
    std::map<std::pair<std::wstring, std::wstring>, std::map<std::wstring, std::wstring>> column_defaults;
    std::uint32_t default_tables = 0;
    // The smallest entry is the owner and table texts plus a 4-byte column count. A column pair is
    // at least two empty texts.
    if ((o = r.count(o, default_tables, 2 + 2 + 4)) < 0)
        return false;
    for (std::uint32_t i = 0; i < default_tables; ++i) {
        std::pair<std::wstring, std::wstring> owner_table;
        std::uint32_t n = 0;
        if ((o = wtext(o, owner_table.first)) < 0 || (o = wtext(o, owner_table.second)) < 0 ||
            (o = r.count(o, n, 2 + 2)) < 0)
            return false;
        std::map<std::wstring, std::wstring> columns;
        for (std::uint32_t k = 0; k < n; ++k) {
            std::wstring column, declared;
            if ((o = wtext(o, column)) < 0 || (o = wtext(o, declared)) < 0)
                return false;
            // A column may appear only once per table.
            if (!columns.emplace(std::move(column), std::move(declared)).second)
                return false;
        }
        if (!column_defaults.emplace(std::move(owner_table), std::move(columns)).second)
            return false;
    }
    std::vector<ora_scan_report> reports;
    std::uint32_t report_count = 0;
    // A report is at least a flag byte and an empty text.
    if ((o = r.count(o, report_count, 1 + 2)) < 0)
        return false;
    reports.resize(report_count);
    for (ora_scan_report& report : reports) {
        std::uint8_t flags = 0;
        if ((o = r.u8(o, flags)) < 0 || flags > 3 || (o = r.text(o, report.text)) < 0)
            return false;
        report.error = (flags & 1) != 0;
        report.unless_cut = (flags & 2) != 0;
    }
    std::uint32_t trailer_length = 0;
    std::uint64_t checksum = 0;
    // o now stands after the length field, so 4 is taken off to measure the same span that
    // build_image recorded.
    if ((o = r.u32(o, trailer_length)) < 0 || trailer_length != static_cast<std::uint64_t>(o - 4 - trailer))
        return false;
    std::int64_t sum_end = o;
    if ((o = r.u64(o, checksum)) < 0 || checksum != tk_fnv1a64(image.data(), static_cast<std::size_t>(sum_end)))
        return false;
    // No bytes may follow the end magic.
    if (!r.has(o, 4) || std::memcmp(r.at(o), end_magic, 4) != 0 || static_cast<std::size_t>(o + 4) != image.size())
        return false;

    c.export_header = std::move(header);
    c.user_name = std::move(user);
    c.tablespace_name = std::move(tablespace);
    c.tables = std::move(tables);
    c.global_indexes = std::move(global_indexes);
    c.relationships = std::move(relationships);
    c.column_defaults = std::move(column_defaults);
    c.reports = std::move(reports);
    // The settings and dump state come from the caller. The code above has already checked that
    // the trailer holds the same values.
    c.merge_schema = merge_setting;
    c.format = format_now;
    c.dump_size = dump_size;
    c.dump_mtime_ns = dump_mtime_ns;
    // A loaded context counts as a finished scan, so save may write it again.
    c.complete = true;
    return true;
}

bool ora_dump_file::context::load_if(const std::wstring& dump_path)
{
    ora_dump_reader* reader = ora_dump_reader::try_instance();
    // Without a reader, the merge setting is false and the format is 0. The format is 1 when the
    // reader reads Data Pump, otherwise 0.
    return load_if(dump_path, reader && reader->merge_schema, reader && reader->m_datapump ? 1 : 0);
}

// Tries the file beside the dump first, then the documents-folder file. Returns false, and the
// caller scans the dump, whenever no file exists, the dump cannot be stat'ed, the file is the
// wrong size, or parse_image rejects it.
bool ora_dump_file::context::load_if(const std::wstring& dump_path, bool merge_setting, int format_now)
{
    try {
        TK_TRACE(2, "ora_dump_file::context::load_if(%s)", dump_path);
        std::wstring name = context_file_name(dump_path);
        if (!tk_is_file_exist(name, 0x4000)) {
            TK_TRACE(2, "Failed to find file '%s', try to do this in user's home folder", name);
            name = fallback_file_name(dump_path);
            if (name.empty() || !tk_is_file_exist(name, 0x4000)) {
                TK_TRACE(2, "File '%s' does not exist as well", name);
                return false;
            }
        }
        std::int64_t size = 0, mtime = 0;
        if (!stat_file(dump_path, size, mtime))
            return false;
        std::vector<std::uint8_t> image;
        {
            tk_stdio_file f(utf8(name), 0);
            std::int64_t length = f.get_length();
            if (length <= 9 || length >= (std::int64_t(1) << 32)) {
                TK_TRACE(2, "Invalid file size");
                return false;
            }
            image.resize(static_cast<std::size_t>(length));
            f.get_at(0, image.data(), length);
        }
        // The magic is checked before the full parse, so a foreign file gets its own trace
        // message.
        std::uint32_t magic = static_cast<std::uint32_t>(image[0]) | image[1] << 8 | image[2] << 16 |
                              static_cast<std::uint32_t>(image[3]) << 24;
        if (magic != context_magic) {
            TK_TRACE(2, "Invalid magic number");
            return false;
        }
        TK_TRACE(3, "Loading dump context from '%s'", name);
        if (!parse_image(image, *this, size, mtime, merge_setting, format_now)) {
            TK_TRACE(3, "The dump context file '%s' is not valid or belongs to another dump; scanning the dump", name);
            return false;
        }
        // The path is set only on success. On failure this context is left as parse_image found
        // it.
        path = dump_path;
        return true;
    } catch (...) {
        TK_TRACE(3, "The dump context file of '%s' cannot be read; scanning the dump", dump_path);
        return false;
    }
}

// Writes nothing for a dump held in memory or an unfinished or truncated scan. Otherwise it writes
// the file beside the dump and, if that fails, the documents-folder file. Never throws: any
// exception gives false.
bool ora_dump_file::context::save() const noexcept
{
    if (in_memory)
        return false;  // no file lies beside a dump held in memory
    try {
        TK_TRACE(2, "ora_dump_file::context::save");
        if (!complete || truncated) {
            TK_TRACE(2, "The scan of '%s' did not complete: no dump context file", path);
            return false;
        }
        std::vector<std::uint8_t> image;
        // The trailer records the dump as the scan saw it, when known.
        std::int64_t size = dump_size, mtime = dump_mtime_ns;
        // A negative size means the start of the scan recorded no dump state, so the dump is
        // stat'ed now. If the dump is gone, nothing is saved.
        if (size < 0 && !stat_file(path, size, mtime)) {
            report_save_failure(tk_format("Couldn't save the dump context file of '%s': the dump is gone", path));
            return false;
        }
        bool fits = build_image(*this, size, mtime, image);
        std::wstring name = context_file_name(path);
        // An image with a skipped text must never be written, because it would fail its own checks
        // on the next load.
        if (!fits) {
            report_save_failure(
                tk_format("Couldn't save the dump context file '%s': a text is longer than 65535 bytes", name));
            return false;
        }
        if (write_atomic(name, image))
            return true;
        TK_TRACE(2, "Failed to create file '%s', try to do this in user's home folder", name);
        std::wstring fallback = fallback_file_name(path);
        // An empty fallback name means there is no documents folder, so the failure is reported
        // without a second try.
        if (!fallback.empty() && write_atomic(fallback, image))
            return true;
        report_save_failure(tk_format("Couldn't save the dump context file '%s'", name));
        return false;
    } catch (...) {
        return false;
    }
}
