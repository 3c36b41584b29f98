/*
 * Holds the shared parts of the dump reader: the character-set tables, the decoding of dump text
 * by character-set class, progress counters, the stop check, the log sink and the fixed message
 * texts. get_cp and set_statement_set fill the classes and code pages in info, and get_wstring and
 * code_page_utf8 later decode text from them. Progress values are written under progress_mutex or
 * local_mutex and read under the same mutex. set_progress stores at most 99, and get_progress
 * derives Data Pump progress from datapump_pos and dump_length.
 */
#include "ora_dump_reader.h"

#include "error_handler.h"
#include "front_end.h"
#include "tk_format.h"

#include "tk_exception.h"
#include "tk_logger.h"
#include "tk_string.h"
#include "tk_unicode.h"

#include <cstring>
#include <string_view>

ora_dump_reader::ora_dump_reader()
{
    TK_TRACE(2, "ora_dump_reader::ctor");
    // The tables must be filled before get_cp or set_statement_set can look up any id.
    // reset_dump_state then gives every per-dump flag and dump_info its default.
    init_cp_tables();
    reset_dump_state();
}

ora_dump_reader::~ora_dump_reader() = default;

void ora_dump_reader::init_cp_tables()
{
    TK_TRACE(1, "ora_dump_reader::init_cp_tables");
    // Oracle character-set ids and the labels of their character sets. Ids
    // whose label has no code page below decode with the fallback.
    static const struct {
        unsigned id;
        const char* label;
    } names[] = {
        {1, "us-ascii"},       {2, "dec-mcs"},       {4, "ibm437"},        {10, "ibm850"},
        {31, "iso-8859-1"},    {32, "iso-8859-2"},   {33, "iso-8859-3"},   {34, "iso-8859-4"},
        {35, "iso-8859-5"},    {36, "iso-8859-6"},   {37, "iso-8859-7"},   {38, "iso-8859-8-i"},
        {39, "iso-8859-9"},    {41, "windows-874"},  {45, "windows-1258"}, {46, "iso-8859-15"},
        {47, "iso-8859-13"},   {51, "koi8-u"},       {152, "cp866"},       {170, "windows-1250"},
        {171, "windows-1251"}, {174, "windows-1253"}, {175, "windows-1255"}, {177, "windows-1254"},
        {178, "windows-1252"}, {179, "windows-1257"}, {182, "ibm277"},      {196, "koi8-r"},
        {351, "macintosh"},    {352, "macintosh"},   {558, "dos-720"},     {560, "windows-1256"},
        {829, "euc-jp"},       {830, "euc-jp"},      {831, "euc-jp"},      {837, "euc-jp"},
        {832, "shift_jis"},    {834, "shift_jis"},   {838, "shift_jis"},   {840, "euc-kr"},
        // The extra Hangul syllables of code page 949 are not in euc-kr.
        {846, "ks_c_5601-1987"},
        // GBK and GB2312 are subsets of GB18030.
        {850, "gbk"},          {852, "gbk"},         {854, "gb18030"},     {865, "big5"},
        {867, "big5"},         {871, "utf-8"},       {873, "utf-8"},       {2000, "utf-16be"},
    };
    static const struct {
        std::uint16_t code_page;
        const char* label;
    } pages[] = {
        {20127, "us-ascii"},     {28591, "iso-8859-1"},   {28592, "iso-8859-2"},   {28593, "iso-8859-3"},
        {28594, "iso-8859-4"},   {28595, "iso-8859-5"},   {28596, "iso-8859-6"},   {28597, "iso-8859-7"},
        {38598, "iso-8859-8-i"}, {28599, "iso-8859-9"},   {1258, "windows-1258"},  {28605, "iso-8859-15"},
        {28603, "iso-8859-13"},  {21866, "koi8-u"},       {866, "cp866"},          {1250, "windows-1250"},
        {1251, "windows-1251"},  {1253, "windows-1253"},  {1255, "windows-1255"},  {1254, "windows-1254"},
        {1252, "windows-1252"},  {1257, "windows-1257"},  {20277, "ibm277"},       {20866, "koi8-r"},
        {10000, "macintosh"},    {720, "dos-720"},        {1256, "windows-1256"},  {20932, "euc-jp"},
        {932, "shift_jis"},      {51949, "euc-kr"},       {54936, "gb18030"},      {950, "big5"},
        {949, "ks_c_5601-1987"}, {54936, "gbk"},          {874, "windows-874"},    {850, "ibm850"},
        {437, "ibm437"},         {65001, "utf-8"},
    };
    // charset_names is keyed by id and codepages by label, so charset_codepage takes two lookups.
    // Several ids may share a label, for example 829 and 830 both map to euc-jp.
    for (const auto& n : names)
        charset_names.emplace(n.id, n.label);
    // emplace keeps the first entry for a repeated key. Labels with no entry here, such as
    // utf-16be or dec-mcs, leave their ids without a code page.
    for (const auto& p : pages)
        codepages.emplace(p.label, p.code_page);
}

void ora_dump_reader::reset_dump_state()
{
    compound_dump = false;
    first_part = false;
    m_datapump = false;
    export_user.clear();
    scan_reports.clear();
    info = dump_info();
}

int ora_dump_reader::get_progress() const
{
    TK_TRACE(1, "ora_dump_reader::get_progress");
    std::lock_guard<std::mutex> lock(progress_mutex);
    // Holding the mutex here means the UI value and datapump_pos are read at one consistent moment
    // with respect to the setters.
    int ui = m_ui_progress.load(std::memory_order_relaxed);
    if (!m_datapump) {
        TK_TRACE(1, "!m_datapump, m_ui_progress=%d", ui);
        return ui;
    }
    // -1 means failure and 100 means the opening finished, so both are returned as they stand
    // instead of being derived from the stream position.
    if (ui == -1 || ui >= 100) {
        TK_TRACE(1, "m_datapump, m_ui_progress=%d", ui);
        return ui;
    }
    std::int64_t p = datapump_pos.load(std::memory_order_relaxed);
    int value;
    // This test comes first, so a position equal to the length gives 100 even when both are 0.
    // Otherwise the value is the position as a share of the length, for example 250 of 1000 gives
    // 25.
    if (p == info.dump_length)
        value = 100;
    else if (info.dump_length <= 0)
        value = 0;
    else {
        double f = static_cast<double>(p) * 100.0 / static_cast<double>(info.dump_length);
        value = f < 0 ? 0 : f > 100 ? 100 : static_cast<int>(f);
    }
    TK_TRACE(1, "m_datapump, fl_progress=%d", value);
    return value;
}

void ora_dump_reader::set_progress(std::int64_t position, std::int64_t length)
{
    TK_TRACE(1, "ora_dump_reader::set_progress(%I64d,%I64d)", position, length);
    // A zero length would divide by zero, so the call is ignored.
    if (length == 0)
        return;
    double p = static_cast<double>(position) * 100.0 / static_cast<double>(length);
    // The end of the data shows 99 and anything above 1 is lowered by one: 500 of 1000 gives 49,
    // while 0.5% truncates to 0.
    if (position == length)
        p = 99;
    else if (p > 1)
        p -= 1;
    // Only the opening itself stores 100, and -1 means failure.
    int value = p < 0 ? 0 : p > 99 ? 99 : static_cast<int>(p);
    // An unchanged value returns without taking the lock, so frequent calls stay cheap.
    if (m_ui_progress.load(std::memory_order_relaxed) == value)
        return;
    std::lock_guard<std::mutex> lock(progress_mutex);
    m_ui_progress.store(value, std::memory_order_relaxed);
}

void ora_dump_reader::set_ui_progress(int value)
{
    std::lock_guard<std::mutex> lock(progress_mutex);
    m_ui_progress.store(value, std::memory_order_relaxed);
}

void ora_dump_reader::set_datapump_pos(std::int64_t position)
{
    std::lock_guard<std::mutex> lock(progress_mutex);
    datapump_pos.store(position, std::memory_order_relaxed);
}

void ora_dump_reader::set_local_progress(std::int64_t start, std::int64_t end, std::int64_t current)
{
    TK_TRACE(1, "ora_dump_reader::set_local_progress(%I64d,%I64d,%I64d)", start, end, current);
    // An empty range has no share to compute and is ignored. Otherwise, start 100, end 300 and
    // current 150 give 25.
    if (end == start)
        return;
    int value;
    if (current == end)
        value = 100;
    else {
        double f = static_cast<double>(current - start) * 100.0 / static_cast<double>(end - start);
        value = f < 0 ? 0 : f > 100 ? 100 : static_cast<int>(f);
    }
    std::lock_guard<std::mutex> lock(local_mutex);
    local_progress.store(value, std::memory_order_relaxed);
}

int ora_dump_reader::get_local_progress() const
{
    std::lock_guard<std::mutex> lock(local_mutex);
    return local_progress.load(std::memory_order_relaxed);
}

int ora_dump_reader::charset_codepage(unsigned id) const
{
    // Returns 0 when either lookup misses. For example, 178 gives windows-1252 and then 1252,
    // while 2000 has a label but no code page and so gives 0.
    auto n = charset_names.find(id);
    if (n == charset_names.end())
        return 0;
    auto c = codepages.find(n->second);
    return c == codepages.end() ? 0 : c->second;
}

int ora_dump_reader::get_cp(const unsigned char id[2], bool national)
{
    TK_TRACE(1, "ora_dump_reader::get_cp");
    int cls = 0;
    // Class 2 is decoded as UTF-16BE by get_wstring, and class 1 as UTF-8 with CESU-8 pairs
    // joined. Every other id is class 0, which uses a code page.
    if (id[0] == 0x07 && id[1] == 0xD0)
        cls = 2;
    else if (id[0] == 0x03 && (id[1] == 0x69 || id[1] == 0x67))
        cls = 1;
    if (national)
        info.ncharset_class = cls;
    else
        info.charset_class = cls;
    if (cls == 0) {
        // The two bytes form the id big-endian, so bytes 0 and 178 give id 178. An id with no
        // label is recorded in unknown_charset or unknown_ncharset, and a known one records 0
        // there.
        const unsigned set = id[0] * 256u + id[1];
        int cp = charset_codepage(set);
        (national ? info.dump_ncode_page : info.dump_code_page) = cp;
        (national ? info.unknown_ncharset : info.unknown_charset) = charset_names.count(set) ? 0 : set;
    }
    return cls;
}

void ora_dump_reader::set_statement_set(const unsigned char session_id[2], const unsigned char database_id[2])
{
    // A statement class of -1 means statement text is read as the database set is. The early
    // returns below leave it at -1.
    info.statement_class = -1;
    info.statement_code_page = 0;
    const unsigned session = session_id[0] * 256u + session_id[1];
    const unsigned database = database_id[0] * 256u + database_id[1];
    // US7ASCII text reads the same in every database set; a byte beyond it
    // can only have passed from the database unconverted. A set that has no
    // decoder here is read as the database set is, the closest guess.
    static constexpr unsigned us7ascii = 1, utf8 = 871, al32utf8 = 873;
    if (session == database || session == us7ascii)
        return;
    if (session == utf8 || session == al32utf8) {
        info.statement_class = 1;
        return;
    }
    // For example, session 178 against another database set gives class 0 with code page 1252. A
    // session id with no code page keeps -1.
    const int code_page = charset_codepage(session);
    if (code_page == 0)
        return;
    info.statement_class = 0;
    info.statement_code_page = code_page;
}

namespace {

// Oracle's UTF8 (CESU-8) writes a character beyond U+FFFF as two 3-byte
// surrogates; join them into the 4-byte form before decoding.
std::string join_cesu_pairs(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    auto u = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    while (i < s.size()) {
        // The first triple must hold a surrogate in D800–DBFF, which is the 0xA0 nibble, and the
        // second one in DC00–DFFF, which is the 0xB0 nibble. A lone or out-of-order surrogate is
        // copied byte by byte.
        if (i + 6 <= s.size() && u(i) == 0xED && (u(i + 1) & 0xF0) == 0xA0 && (u(i + 2) & 0xC0) == 0x80 &&
            u(i + 3) == 0xED && (u(i + 4) & 0xF0) == 0xB0 && (u(i + 5) & 0xC0) == 0x80) {
            char32_t hi = 0xD000 | ((u(i + 1) & 0x3F) << 6) | (u(i + 2) & 0x3F);
            char32_t lo = 0xD000 | ((u(i + 4) & 0x3F) << 6) | (u(i + 5) & 0x3F);
            // For example, ED A0 BD ED B8 80 gives hi D83D and lo DE00, so 0x10000 + (0x3D << 10)
            // + 0x200 = U+1F600, written in four bytes.
            tk_append_utf8(out, 0x10000 + ((hi - 0xD800) << 10) + (lo - 0xDC00));
            i += 6;
        } else {
            out.push_back(s[i]);
            ++i;
        }
    }
    return out;
}

}  // namespace

std::wstring ora_dump_reader::get_wstring(const dump_info& info, const char* data, std::size_t length, bool national)
{
    if (!data || length == 0)
        return std::wstring();
    // Dump bytes need not end with a NUL: never look past length.
    std::string_view text(data, strnlen(data, length));
    TK_TRACE(2, "ora_dump_reader::get_wstring(%s)", text);
    int cls = national ? info.ncharset_class : info.charset_class;
    // Class 0 and class 1 decode only up to the first NUL within length. Class 2 takes the full
    // length from data, because UTF-16 text holds zero bytes. Any other class gives an empty
    // string.
    switch (cls) {
    case 0: {
        int cp = national ? info.dump_ncode_page : info.dump_code_page;
        // A code page of 0 means the set is unknown or has no code page, so Windows-1252 is used.
        // If that converter also throws, the bytes are read as UTF-8.
        if (cp == 0)
            cp = 1252;
        try {
            return tk_to_unicode(text, cp);
        } catch (const std::exception&) {
            // A code page whose converter does not open: the fallback.
            try {
                return tk_to_unicode(text, 1252);
            } catch (const std::exception&) {
                return tk_utf8_to_wide(text);
            }
        }
    }
    case 1:
        return tk_utf8_to_wide(join_cesu_pairs(text));
    case 2:
        return tk_utf16be_to_wstring(reinterpret_cast<const unsigned char*>(data), length);
    default:
        return std::wstring();
    }
}

std::string ora_dump_reader::code_page_utf8(int code_page, const char* data, std::size_t length)
{
    if (!data || length == 0)
        return std::string();
    const std::string_view text(data, strnlen(data, length));
    // Code page 0 means the same as in get_wstring: the text is read as Windows-1252.
    if (code_page == 0)
        code_page = 1252;
    // The fallbacks of get_wstring, in its order.
    try {
        return tk_code_page_to_utf8(text, code_page);
    } catch (const std::exception&) {
        try {
            return tk_code_page_to_utf8(text, 1252);
        } catch (const std::exception&) {
            // The last resort reads the bytes as UTF-8 and encodes them again, so the result is
            // always UTF-8.
            return tk_wide_to_utf8(tk_utf8_to_wide(text));
        }
    }
}

std::wstring utf16be_to_wstring(const unsigned char* bytes, std::size_t length, bool skip_headers)
{
    // Without skip_headers, or with null bytes, the whole length is decoded as plain UTF-16BE.
    if (!skip_headers || !bytes)
        return tk_utf16be_to_wstring(bytes, length);
    std::u16string units;
    units.reserve(length / 2);
    std::size_t pos = 0;
    while (pos + 1 < length) {
        // A marker is tested only when pos is at a multiple of 8132 or one byte past it, because a
        // skip of 5 bytes leaves pos odd. For example, pos 8133 tests the bytes at 8132.
        if (pos % 8132 <= 1) {
            std::size_t boundary = pos - pos % 8132;
            if (boundary + 3 <= length && bytes[boundary] == 0x06 && bytes[boundary + 1] == 0x01 &&
                bytes[boundary + 2] == 0xFE) {
                // The 5 bytes from the boundary are dropped. Each later unit is built big-endian
                // from two bytes, and an odd trailing byte is never read.
                pos = boundary + 5;
                continue;
            }
        }
        units.push_back(static_cast<char16_t>(bytes[pos] << 8 | bytes[pos + 1]));
        pos += 2;
    }
    return tk_u16_to_wstring(units);
}

std::wstring utf16_upto_zero(const unsigned char* bytes, std::size_t length, bool big_endian)
{
    std::size_t end = 0;
    // The scan stops at the first 0x0000 unit on an even offset, or at the last whole unit. An odd
    // final byte is left out.
    while (end + 1 < length && (bytes[end] != 0 || bytes[end + 1] != 0))
        end += 2;
    return big_endian ? tk_utf16be_to_wstring(bytes, end) : tk_utf16le_to_wstring(bytes, end);
}

void ora_dump_reader::set_stop_check(std::function<bool()> check)
{
    stop_check = std::move(check);
}

void ora_dump_reader::check_stop() const
{
    // The exception unwinds whatever reading loop called check_stop. No check has been set until
    // set_stop_check is called.
    if (stop_check && stop_check()) {
        TK_TRACE(2, "The dump reading was stopped");
        throw tk_final_exception();
    }
}

void ora_dump_reader::set_log_sink(ora_log_sink s)
{
    std::lock_guard<std::mutex> lock(sink_mutex);
    sink = std::move(s);
}

void ora_dump_reader::send_log(ora_log_kind kind, const std::string& text) noexcept
{
    ora_dump_reader* r = try_instance();
    if (!r)
        return;
    try {
        ora_log_sink s;
        {
            std::lock_guard<std::mutex> lock(r->sink_mutex);
            // The sink is copied under the lock and then called outside it, so a slow sink does
            // not hold sink_mutex. With no instance, nothing is sent.
            s = r->sink;
        }
        if (s)
            s(kind, text);
    } catch (...) {
        // A sink that fails must not stop the reading.
    }
}

std::string ora_dump_reader::embellish_name(const std::string& name, char quote)
{
    TK_TRACE(1, "ora_dump_reader::embellish_name('%s','%c')", name, quote);
    // Only names longer than two characters lose their enclosing quotes, so a quoted empty name
    // stays as it is.
    if (name.size() > 2 && name.front() == quote && name.back() == quote)
        return name.substr(1, name.size() - 2);
    return name;
}

std::string ora_dump_reader::merge_schema_name(const std::string& name, const std::string& schema_user) const
{
    // For example, with merging on, SCOTT and EMP give SCOTT.EMP. With merging off, or an empty
    // user, the name is unchanged.
    if (merge_schema && !schema_user.empty())
        return schema_user + "." + name;
    return name;
}

void ora_dump_reader::tell_scan_reports(const std::vector<ora_scan_report>& reports, bool cut)
{
    for (const ora_scan_report& r : reports) {
        // When the dump is cut, reports marked unless_cut are skipped.
        if (r.unless_cut && cut)
            continue;
        // Error reports go to the error handler with false as the second argument, and nothing
        // goes to the log sink or the front end for them.
        if (r.error) {
            error_handler::instance()->handle(tk_exception(r.text, 0), false);
            continue;
        }
        // Other reports go to the log sink as shown, and to the front end when one exists.
        send_log(ora_log_kind::shown, r.text);
        if (front_end* fe = front_end::try_instance())
            fe->dump_note(r.text);
    }
}

void ora_dump_reader::report_truncated(std::size_t whole_tables)
{
    // The count comes in as a size_t and is widened to 64 bits to match %I64u on every platform.
    const std::string text = tk_format(
        "The dump file ends before the end of the export: it is truncated or incomplete. Tables found whole: %I64u.",
        static_cast<std::uint64_t>(whole_tables));
    TK_TRACE(3, "%s", text);
    error_handler::instance()->handle(tk_exception(text, 0), false);
}

void ora_dump_reader::report_after_end(std::int64_t at)
{
    const std::string text = tk_format("The dump file holds bytes after the end of the export, from position "
                                       "%I64d on (after its closing EXIT line): they are not read.",
                                       at);
    TK_TRACE(3, "%s", text);
    error_handler::instance()->handle(tk_exception(text, 0), false);
}

const char* ora_dump_reader::message(int entry)
{
    static const char* const texts[message_count] = {
        "The program cannot read Oracle dump file. It may be corrupted or does not comply with Oracle dump file "
        "format.",
        "Out of recordset range.",
        "",
        "Failed to move next.",
        "",
        "",
        "",
        "Unknown field type",
        "",
        "Field not found during index creation",
        "This is a compound dump file (several dumps merged together). The program can extract only first dump.",
        "Can't read record. EOF reached",
        "Can't read record. Date error.",
        "This is a non-leading part of multifile dump. The program can extract data from the first part of "
        "multifile dump only. See 'Troubleshooting' article of the product documentation for solution.",
        "This is the first part of multifile dump. The program extracts data stored in this file only, other parts "
        "of the dump will not be processed. See 'Troubleshooting' article of the product documentation for "
        "solution.",
        "Unexpected data at position: %I64d",
        "Unknown field name has been found in INSERT statement: ",
        "The dump file is compressed. Current version of the product does not support compressed dump files.",
        "The dump file is encrypted. It must first be decrypted with the decryption tool that comes with the "
        "product.",
    };
    // An index outside the table gives an empty text, as the unused entries do.
    return entry >= 0 && entry < message_count ? texts[entry] : "";
}
