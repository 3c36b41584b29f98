// velc_bench: makes a large classic dump with the test dump writer, then runs
// the table of benchmarks over it (best of a few runs, warm cache) and prints
// one line per benchmark in MB/s.
//
//   velc_bench [--size-mb N] [--rows N] [--dir PATH] [--repeat N] [--window-kb N] [--keep] [--list]
//              [--host H] [--port N] [--user U] [--velcagent PATH] [--psql PATH] [name...]
//
// Every option with a value also takes the form --option=value. The rows
// that convert into PostgreSQL need the server options and both programs;
// without them they note "skipped: no server".

#include "velc_bench.h"

#include "error_handler.h"
#include "front_end.h"
#include "ora_dump_reader.h"
#include "ora_dump_file.h"
#include "ora_dump_writer.h"
#include "tk_exception.h"
#include "tk_unicode.h"
#include "udb_record.h"
#include "udb_recordset.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <vector>

namespace {

// A function-local static is built on first use, so entries added by bench_register during static
// initialization before main land in a constructed vector whatever order the files are initialized
// in; main sorts it by name.
std::vector<bench_entry>& registry()
{
    static std::vector<bench_entry> list;
    return list;
}

// Paths added by bench_add_temp_file; main unlinks each of them at the end unless --keep is given.
std::vector<std::string>& temp_files()
{
    static std::vector<std::string> list;
    return list;
}

// Failures of the code under measurement are printed; the program goes on
// with the next benchmark.
class bench_front_end : public front_end {
public:
    bool is_console() const override { return true; }
    // Both streams go to stderr, leaving stdout to the result table that main prints.
    void write_out(const std::string& text) override { std::cerr << text; }
    void write_err(const std::string& text) override { std::cerr << text; }
    void show_internal_error(const std::wstring&) override { std::cerr << "internal error\n"; }
    void show_error(const std::wstring&) override { std::cerr << "error\n"; }
    // A default-constructed answer is given without asking anyone.
    continue_answer ask_continue(const std::wstring&) override { return {}; }
    bool error_list_ready() const override { return false; }
    std::size_t error_list_size() const override { return 0; }
    void add_error_text(const std::string&) override {}
    // Calls std::exit with the given code, so the whole run ends there and main prints no further
    // rows.
    [[noreturn]] void end_program(int exit_code) override { std::exit(exit_code); }
};

// A dump of about size bytes: many tables, each with its statements and a
// row block of framed rows (an ID, 200 random bytes other than NUL of NAME
// and the 00 00 that the block's skip flag 0 puts after each row), whose
// bytes hold line feeds at the density of real binary row data (one in
// 256).
bool make_dump(const std::string& path, std::int64_t size, bench_env& env)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out)
        return false;
    ora_dump_writer head;
    head.header(ora_dump_writer::header_fields{});
    // The scan seeks its stream to env.body, which is one less than the writer's offset once the
    // header is written.
    env.body = head.offset() - 1;
    out.write(reinterpret_cast<const char*>(head.data().data()), static_cast<std::streamsize>(head.data().size()));
    std::int64_t written = head.offset();
    // A fixed seed makes every run with the same size write the same bytes and the same number of
    // tables.
    std::mt19937_64 rng(20240601);
    std::vector<std::uint8_t> rows;
    int n = 0;
    while (written < size) {
        // Each table gets 256 KiB plus a random part under 1.5 MiB, divided by 208: a remainder of
        // 0 gives 262144 / 208 = 1260 rows, and the largest gives 1835007 / 208 = 8822. Each row
        // below adds 6 + 2 + 200 + 2 = 210 bytes, so 1260 rows make 264600 bytes of row data.
        const std::size_t row_count = (256 * 1024 + rng() % (1536 * 1024)) / 208;
        rows.clear();
        for (std::size_t i = 0; i < row_count; ++i) {
            // 04 00 gives the length of the four bytes that follow, low byte first; then come C3
            // and three two-digit parts of i, each plus one. For i = 12345 the bytes are 04 00 C3
            // 02 18 2E (1, 23 and 45, each plus one). Numbering starts again at 0 in each table.
            const std::uint8_t id[] = {0x04, 0x00, 0xC3, static_cast<std::uint8_t>(1 + i / 10000 % 100),
                                       static_cast<std::uint8_t>(1 + i / 100 % 100), static_cast<std::uint8_t>(1 + i % 100)};
            rows.insert(rows.end(), std::begin(id), std::end(id));
            // NAME's length, 200, in the same low-byte-first order as the ID's 04 00.
            rows.push_back(200);
            rows.push_back(0);
            // Text holds no NUL byte: one would cut the value short, which
            // the conversion reports.
            for (int k = 0; k < 25; ++k) {
                // 25 draws of 8 bytes give the 200 bytes of NAME; each zero byte becomes 0x30, and
                // a line feed turns up as often as any other byte value.
                std::uint64_t v = rng();
                const std::uint8_t* b = reinterpret_cast<const std::uint8_t*>(&v);
                for (int j = 0; j < 8; ++j)
                    rows.push_back(b[j] != 0 ? b[j] : 0x30);
            }
            // The two bytes before LOB values that the block's skip flag 0
            // puts after every row; without them the rows are not framed
            // and the scan searches them as text.
            rows.push_back(0);
            rows.push_back(0);
        }
        // Table names run "T0", "T1", ... in the order they are written.
        std::string name = "\"T" + std::to_string(n) + "\"";
        ora_dump_writer w;
        w.line("TABLE " + name);
        w.line("CREATE TABLE " + name +
               " (\"ID\" NUMBER, \"NAME\" VARCHAR2(200), \"DATA\" BLOB)  PCTFREE 10 PCTUSED 40 INITRANS 1 "
               "MAXTRANS 255 TABLESPACE \"USERS\" LOGGING NOCOMPRESS");
        w.line("INSERT INTO " + name + " (\"ID\", \"NAME\") VALUES (:1, :2)");
        // The block's column list has two entries, one for each column the INSERT binds; the rows
        // above give each of them a value.
        w.block_gen10({{2, 22}, {1, 200, {0xB2, 0x00, 0x01, 0x00}}}, rows);
        // A line feed ends the block before the next statement, as bench_stream_dump also writes
        // one after its end marker.
        w.raw("\n");
        w.line("CREATE UNIQUE INDEX \"T" + std::to_string(n) + "_PK\" ON " + name + " (\"ID\" )  PCTFREE 10");
        w.line("ANALSTATS IR " + name);
        w.line("ALTER TABLE " + name + " ADD  CONSTRAINT \"T" + std::to_string(n) + "_PK\" PRIMARY KEY (\"ID\") ENABLE");
        w.line("ANALSTATS TR " + name);
        out.write(reinterpret_cast<const char*>(w.data().data()), static_cast<std::streamsize>(w.data().size()));
        // The loop checks the size only after a whole table is written, so the dump ends up larger
        // than size by up to one table plus the closing lines.
        written += w.offset();
        ++n;
    }
    // A whole export ends as exp ends it: the table sections' end, then two
    // EXIT lines; without them the dump reads as cut short.
    static constexpr char end[] = "ENDTABLE\nEXIT\nEXIT\n";
    out.write(end, sizeof end - 1);
    written += static_cast<std::int64_t>(sizeof end - 1);
    // The env fields that the benchmarks read are filled only once the whole dump is written.
    env.tables = n;
    env.dump_size = written;
    env.dump_path = path;
    // A stream that failed on any earlier write stays failed, so the flush's result covers every
    // write above.
    return static_cast<bool>(out.flush());
}

// Accepts only a whole decimal text above zero: "12k" stops at 'k' short of the end, while "0" and
// "-5" fail the value check, so main prints usage; an option whose default is 0 cannot be given 0
// on the command line.
bool parse_int(const char* text, long long& value)
{
    const char* end = text + std::strlen(text);
    auto r = std::from_chars(text, end, value);
    return r.ec == std::errc() && r.ptr == end && value > 0;
}

void usage()
{
    std::cerr << "usage: velc_bench [--size-mb N] [--rows N] [--dir PATH] [--repeat N] [--window-kb N] [--keep]\n"
                 "                  [--list] [--host H] [--port N] [--user U] [--velcagent PATH] [--psql PATH] [name...]\n";
}

std::string temp_dir_name()
{
    // TMPDIR when it is set and non-empty, otherwise /tmp.
    const char* tmp = std::getenv("TMPDIR");
    return tmp && *tmp ? tmp : "/tmp";
}

// The last non-empty line of text, for a note.
std::string last_line(const std::string& text)
{
    // Trailing line feeds and carriage returns are skipped first. For "a\nb\r\n", end lands on 'b'
    // at index 2, the line feed before it at 1 makes begin 2, and "b" is returned. Empty text, or
    // text made only of line ends, gives an empty string.
    std::size_t end = text.find_last_not_of("\r\n");
    if (end == std::string::npos)
        return {};
    std::size_t begin = text.rfind('\n', end);
    begin = begin == std::string::npos ? 0 : begin + 1;
    return text.substr(begin, end - begin + 1);
}

// Rewinds before reading: the child's stdout and stderr were duplicated onto this descriptor and
// share its file offset, which is left at the end of what the child wrote.
std::string slurp(int fd)
{
    std::string text;
    char buf[4096];
    ::lseek(fd, 0, SEEK_SET);
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0)
        text.append(buf, static_cast<std::size_t>(n));
    return text;
}

}  // namespace

void bench_add_temp_file(const std::string& path)
{
    temp_files().push_back(path);
}

bool bench_register(const bench_entry& entry)
{
    // Always returns true.
    registry().push_back(entry);
    return true;
}

namespace {

void put(std::ofstream& out, const ora_rows::bytes& b)
{
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

void put(std::ofstream& out, const std::string& s)
{
    out.write(s.data(), static_cast<std::streamsize>(s.size()));
}

// One row of the narrow table; the dump and the COPY file both come from it.
struct narrow_row {
    std::string id;
    std::string name;
    std::string amount;
    // Year, month, day, hour, minute and second, in the order ora_rows::date takes them and
    // append_copy_line prints them.
    int date[6];
    const char* note;  // null for NULL
};

// Every field follows from i alone, so the dump row and the COPY line for the same i hold the same
// values without any rows being stored.
narrow_row make_narrow_row(std::int64_t i)
{
    // i % 4 picks the note, so rows 2, 6, 10, ... get NULL.
    static const char* const notes[4] = {"delivered on time", "waiting for the second part of the order, call back",
                                         nullptr,
                                         "paid in cash at the counter; receipt number follows in the next letter"};
    narrow_row r;
    // IDs run from 1, which bench_dump_rows checks against its row count.
    r.id = std::to_string(i + 1);
    static const char* const firms[5] = {"NORTH TRADING", "SOUTHERN SUPPLY CO", "EAST HARBOUR", "WESTERN MILLS LTD",
                                         "CENTRAL STORES"};
    r.name = "CUSTOMER " + std::to_string(i % 100003) + " " + firms[i % 5];
    // Cents to a decimal text with two places.
    std::int64_t cents = (i * 7919) % 100000000;
    // The 100 + keeps two decimal places. i = 1 gives 7919 cents, so 79 and 119 with its first
    // digit cut, "79.19". A remainder of 5 cents would give "05", and i = 0 gives "0.00".
    r.amount = std::to_string(cents / 100) + "." + std::to_string(100 + cents % 100).substr(1);
    // Years run from 1990 to 2024 and days only from 1 to 28, so every month holds the day; the
    // second changes every seventh row.
    r.date[0] = 1990 + static_cast<int>(i % 35);
    r.date[1] = 1 + static_cast<int>(i % 12);
    r.date[2] = 1 + static_cast<int>(i % 28);
    r.date[3] = static_cast<int>(i % 24);
    r.date[4] = static_cast<int>(i % 60);
    r.date[5] = static_cast<int>((i / 7) % 60);
    r.note = notes[i % 4];
    return r;
}

ora_rows::bytes narrow_row_bytes(std::int64_t i)
{
    // The values go in the column order of bench_narrow_dump's CREATE TABLE and column list; a
    // missing note becomes a NULL.
    narrow_row v = make_narrow_row(i);
    ora_rows::row r;
    r.value(ora_rows::number(v.id));
    r.value(ora_rows::text(tk_utf8_to_wide(v.name)));
    r.value(ora_rows::number(v.amount));
    r.value(ora_rows::date(v.date[0], v.date[1], v.date[2], v.date[3], v.date[4], v.date[5]));
    if (v.note)
        r.value(ora_rows::text(tk_utf8_to_wide(v.note)));
    else
        r.null();
    r.gap();
    return r.data();
}

// Left-pads the decimal digits with zeros up to width: 7 at width 2 gives "07", and 1990 at width
// 4 stays "1990"; wider values are not cut.
void append_padded(std::string& out, int value, int width)
{
    char buf[16];
    auto res = std::to_chars(buf, buf + sizeof buf, value);
    for (int n = static_cast<int>(res.ptr - buf); n < width; ++n)
        out += '0';
    out.append(buf, res.ptr);
}

// Builds one line of PostgreSQL COPY text format: a tab between fields, \N for NULL and a line
// feed at the end. For i = 0 the fields are 1, CUSTOMER 0 NORTH TRADING, 0.00, 1990-01-01 00:00:00
// and delivered on time. None of the shown texts hold a tab, backslash or line feed, so nothing is
// escaped.
void append_copy_line(std::string& out, std::int64_t i)
{
    narrow_row v = make_narrow_row(i);
    out += v.id;
    out += '\t';
    out += v.name;
    out += '\t';
    out += v.amount;
    out += '\t';
    append_padded(out, v.date[0], 4);
    out += '-';
    append_padded(out, v.date[1], 2);
    out += '-';
    append_padded(out, v.date[2], 2);
    out += ' ';
    append_padded(out, v.date[3], 2);
    out += ':';
    append_padded(out, v.date[4], 2);
    out += ':';
    append_padded(out, v.date[5], 2);
    out += '\t';
    out += v.note ? v.note : "\\N";
    out += '\n';
}

}  // namespace

// Writes a one-table dump in one pass: the header, the TABLE, CREATE and INSERT lines, the gen9
// column description, every row from make_row(0) to make_row(rows - 1), the end marker, the index
// and constraint lines and two EXIT lines. size gets the bytes written; false means the file could
// not be opened or a write failed.
bool bench_stream_dump(const std::string& path, const std::string& name, const std::string& create_sql,
                       const std::string& insert_sql, const std::vector<ora_rows::entry>& columns,
                       std::int64_t rows, const std::function<ora_rows::bytes(std::int64_t)>& make_row,
                       std::int64_t& size)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out)
        return false;
    ora_dump_writer head;
    head.header(ora_dump_writer::header_fields{});
    head.line("TABLE \"" + name + "\"");
    head.line(create_sql);
    head.line(insert_sql);
    head.raw(ora_rows::description_gen9(columns, 10, {}));
    put(out, head.data());
    // Rows are gathered into batches so that the stream sees large writes.
    std::string batch;
    for (std::int64_t i = 0; i < rows; ++i) {
        ora_rows::bytes b = make_row(i);
        batch.append(reinterpret_cast<const char*>(b.data()), b.size());
        // A batch is written once it reaches 1 MiB, so it can pass that size by at most one row.
        if (batch.size() >= (1u << 20)) {
            put(out, batch);
            batch.clear();
        }
    }
    // The last partial batch, which may be empty.
    put(out, batch);
    put(out, ora_rows::end_marker());
    put(out, std::string("\n"));
    put(out, "CREATE UNIQUE INDEX \"" + name + "_PK\" ON \"" + name + "\" (\"ID\" )  PCTFREE 10\n");
    put(out, "ALTER TABLE \"" + name + "\" ADD  CONSTRAINT \"" + name + "_PK\" PRIMARY KEY (\"ID\") ENABLE\n");
    put(out, std::string("EXIT\nEXIT\n"));
    // tellp is read before the flush; callers use it as the dump's size for the short-read check
    // and for MB/s.
    size = static_cast<std::int64_t>(out.tellp());
    return static_cast<bool>(out.flush());
}

namespace {

// The note starts with FAILED, which main counts as a failure and which stops the repeats.
bench_result not_made()
{
    bench_result r;
    r.note = "FAILED: the dump could not be written";
    return r;
}

}  // namespace

// Deletes the context file that ora_dump_file names for this dump, if there is one.
void bench_remove_context(const std::string& dump_path)
{
    const std::string ctx = tk_wide_to_utf8(ora_dump_file::context_file_name(tk_utf8_to_wide(dump_path)));
    ::unlink(ctx.c_str());
}

bench_result bench_dump_read(const bench_dump& d)
{
    if (!d.made)
        return not_made();
    bench_result r = bench_read_file(d.path);
    if (r.note.empty() && r.bytes != static_cast<double>(d.size))
        r.note = "FAILED: short read";
    if (r.note.empty())
        r.note = "read() loop, 1 MiB buffer";
    return r;
}

bench_result bench_dump_open(const bench_dump& d, const std::function<std::string(const ora_dump_file&)>& check)
{
    if (!d.made)
        return not_made();
    bench_result r;
    // Removed before and after the timed open, so each run opens the dump with no context file
    // present and leaves none behind.
    bench_remove_context(d.path);
    try {
        // Only the open is timed; the table-name check and check run afterwards.
        const double start = bench_now();
        std::unique_ptr<ora_dump_file> db = ora_dump_reader::instance()->open(tk_utf8_to_wide(d.path));
        r.seconds = bench_now() - start;
        r.bytes = static_cast<double>(d.size);
        // The dump must report exactly one table, d.table; an open that returns null fails the
        // same way.
        if (!db || db->get_table_names() != std::vector<std::wstring>{d.table})
            r.note = "FAILED: the dump did not open with its one table";
        else if (check)
            r.note = check(*db);
        // An empty note, from no check or from a check that found nothing, becomes the success
        // note.
        if (r.note.empty())
            r.note = "ora_dump_reader::open with its scan";
    } catch (const std::exception& e) {
        r.note = std::string("FAILED: ") + e.what();
    }
    bench_remove_context(d.path);
    return r;
}

bench_result bench_dump_rows(const bench_dump& d)
{
    if (!d.made)
        return not_made();
    bench_result r;
    try {
        // The open lies outside the timing; only fetching and walking the table is measured.
        std::unique_ptr<ora_dump_file> db = ora_dump_reader::instance()->open(tk_utf8_to_wide(d.path));
        if (!db) {
            r.note = "FAILED: the dump did not open";
            return r;
        }
        const double start = bench_now();
        std::unique_ptr<udb_recordset> table = db->get_table(d.table, 0);
        std::int64_t count = 0, missing = 0, failed = 0, wrong = 0;
        table->reset();
        while (!table->is_eof()) {
            try {
                // Every 65536th row has its first value compared with count + 1, the ID that
                // make_narrow_row gives it: at count 131072 it must read 131073.
                const udb_record* rec = table->get_item();
                if (!rec)
                    ++missing;
                else if (count % 65536 == 0 && (rec->empty() || (*rec)[0].to_string() != std::to_string(count + 1)))
                    ++wrong;  // the decoder lost its place
            } catch (const tk_exception&) {
                // A tk_exception on one row is counted, and the walk goes on to the next row.
                ++failed;
            }
            table->next();
            // count grows for missing and failed rows too, so it is the number of rows visited and
            // must equal d.rows.
            ++count;
        }
        r.seconds = bench_now() - start;
        r.bytes = static_cast<double>(d.size);
        char note[160];
        // Zero seconds gives 0 rows/s rather than a division by zero.
        std::snprintf(note, sizeof note, "%.0f rows/s (%lld rows)", r.seconds > 0 ? count / r.seconds : 0.0,
                      static_cast<long long>(count));
        r.note = note;
        // Any shortfall or bad row replaces the rate note with FAILED and the four counts.
        if (count != d.rows || missing || failed || wrong)
            r.note = "FAILED: " + std::to_string(count) + " rows, " + std::to_string(missing) + " missing, " +
                     std::to_string(failed) + " failed, " + std::to_string(wrong) + " wrong";
    } catch (const std::exception& e) {
        r.note = std::string("FAILED: ") + e.what();
    }
    return r;
}

const bench_dump& bench_narrow_dump(const bench_env& env)
{
    // The dump is made at most once per process; a failure is kept too, so later benchmarks get
    // the same failed dump without writing again.
    static bench_dump d;
    if (d.made || d.failed)
        return d;
    // The pid in the name keeps concurrent runs in one directory apart.
    d.path = env.dir + "/velc_bench_narrow_" + std::to_string(::getpid()) + ".dmp";
    // Both the dump and its context file are listed for removal before writing, so they go even
    // when writing fails.
    bench_add_temp_file(d.path);
    bench_add_temp_file(tk_wide_to_utf8(ora_dump_file::context_file_name(tk_utf8_to_wide(d.path))));
    d.table = L"NARROW";
    d.rows = env.rows;
    std::fprintf(stderr, "making a dump of %lld narrow rows ...\n", static_cast<long long>(d.rows));
    // One entry per column, in the CREATE TABLE's order.
    std::vector<ora_rows::entry> columns = {ora_rows::entry(2, 22), ora_rows::entry(1, 40), ora_rows::entry(2, 22),
                                            ora_rows::entry(12, 7), ora_rows::entry(1, 100)};
    d.failed = !bench_stream_dump(d.path, "NARROW",
                                  "CREATE TABLE \"NARROW\" (\"ID\" NUMBER(10, 0) NOT NULL ENABLE, \"NAME\" "
                                  "VARCHAR2(40), \"AMOUNT\" NUMBER(12, 2), \"CREATED\" DATE, \"NOTE\" "
                                  "VARCHAR2(100))  PCTFREE 10",
                                  "INSERT INTO \"NARROW\" (\"ID\", \"NAME\", \"AMOUNT\", \"CREATED\", \"NOTE\") "
                                  "VALUES (:1, :2, :3, :4, :5)",
                                  columns, d.rows, narrow_row_bytes, d.size);
    d.made = !d.failed;
    return d;
}

const std::string& bench_narrow_copy_file(const bench_env& env)
{
    // The file is written at most once per process; path stays empty when it could not be written,
    // which callers see as failure.
    static std::string path;
    static bool tried = false;
    if (tried)
        return path;
    tried = true;
    std::string name = env.dir + "/velc_bench_narrow_" + std::to_string(::getpid()) + ".copy";
    bench_add_temp_file(name);
    std::fprintf(stderr, "writing the same %lld rows as COPY text ...\n", static_cast<long long>(env.rows));
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    std::string batch;
    // The loop stops early once the stream fails.
    for (std::int64_t i = 0; out && i < env.rows; ++i) {
        append_copy_line(batch, i);
        if (batch.size() >= (1u << 20)) {
            put(out, batch);
            batch.clear();
        }
    }
    put(out, batch);
    if (out.flush())
        path = name;
    return path;
}

bool bench_have_server(const bench_env& env, std::string& note)
{
    // A server counts as given when either --host or --port is set; --user is optional.
    if (env.host.empty() && env.port.empty()) {
        note = "skipped: no server";
        return false;
    }
    // Both programs must be named and executable. Each "skipped" note starts with that word, so
    // main does not count it as a failure.
    if (env.velcagent.empty() || ::access(env.velcagent.c_str(), X_OK) != 0) {
        note = "skipped: no server (velcagent not given or not runnable: --velcagent)";
        return false;
    }
    if (env.psql.empty() || ::access(env.psql.c_str(), X_OK) != 0) {
        note = "skipped: no server (psql not given or not runnable: --psql)";
        return false;
    }
    return true;
}

extern "C" char** environ;

// Runs argv[0] by its path with no PATH search, stdin from /dev/null, and stdout and stderr both
// into one temporary file. The time covers spawn to exit. A non-zero exit or a signal gives a
// FAILED note ending with the last line of output; output, when asked for, gets all of the output
// either way.
bench_result bench_run_process(const std::vector<std::string>& argv, std::string* output)
{
    bench_result r;
    if (argv.empty()) {
        r.note = "FAILED: no program";
        return r;
    }
    std::string out_name = temp_dir_name() + "/velc_bench_out_XXXXXX";
    // mkstemp fills in the XXXXXX in place; the name is unlinked at once, so the file lives only
    // as long as the descriptor.
    int out_fd = ::mkstemp(out_name.data());
    if (out_fd < 0) {
        r.note = "FAILED: cannot make a file for the output";
        return r;
    }
    ::unlink(out_name.c_str());
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
    posix_spawn_file_actions_adddup2(&actions, out_fd, 2);
    pid_t pid = 0;
    double start = bench_now();
    // environ passes this process's environment on unchanged.
    int rc = ::posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        ::close(out_fd);
        r.note = "FAILED: cannot run " + argv[0] + ": " + std::strerror(rc);
        return r;
    }
    int status = 0;
    struct rusage usage {};
    // The wait is retried when a signal interrupts it.
    while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    r.seconds = bench_now() - start;
    // ru_maxrss is the child's peak resident size, which Linux gives in kilobytes.
    r.peak_rss_kb = usage.ru_maxrss;
    std::string text = slurp(out_fd);
    ::close(out_fd);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::string how = WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                                            : "signal " + std::to_string(WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        std::size_t slash = argv[0].rfind('/');
        // Only the program's base name is kept: /usr/bin/psql gives psql.
        r.note = "FAILED: " + argv[0].substr(slash == std::string::npos ? 0 : slash + 1) + " ended with " + how;
        std::string line = last_line(text);
        if (!line.empty())
            r.note += ": " + line;
    }
    if (output)
        *output = std::move(text);
    return r;
}

bench_result bench_run_velcagent(const bench_env& env, const std::string& dump_path, const std::string& dest_db,
                                 const std::vector<std::string>& more_args)
{
    std::vector<std::string> argv = {env.velcagent, "--src=" + dump_path, "--dest=" + dest_db};
    // Each connection option is passed only when it is set; more_args come last.
    if (!env.host.empty())
        argv.push_back("--host=" + env.host);
    if (!env.port.empty())
        argv.push_back("--port=" + env.port);
    if (!env.user.empty())
        argv.push_back("--user=" + env.user);
    argv.insert(argv.end(), more_args.begin(), more_args.end());
    return bench_run_process(argv);
}

bench_result bench_run_psql(const bench_env& env, const std::string& db, const std::vector<std::string>& args,
                            std::string* output)
{
    // -X skips the user's psqlrc, and -At prints bare unaligned rows, so a count comes back as
    // just its digits. ON_ERROR_STOP makes a failing SQL statement end psql with a non-zero
    // status, which bench_run_process turns into FAILED.
    std::vector<std::string> argv = {env.psql, "-X", "-At", "-v", "ON_ERROR_STOP=1"};
    if (!env.host.empty())
        argv.insert(argv.end(), {"-h", env.host});
    if (!env.port.empty())
        argv.insert(argv.end(), {"-p", env.port});
    if (!env.user.empty())
        argv.insert(argv.end(), {"-U", env.user});
    argv.insert(argv.end(), {"-d", db});
    argv.insert(argv.end(), args.begin(), args.end());
    return bench_run_process(argv, output);
}

double bench_now()
{
    // Seconds on the steady clock; only differences between two calls mean anything.
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

int main(int argc, char** argv)
{
    // Defaults: a 256 MB dump, 3 timed runs, the stream's default window and 3000000 narrow rows.
    long long size_mb = 256, repeat = 3, window_kb = 0, row_count = 3000000;
    std::string dir = temp_dir_name();
    bench_env env;
    bool keep = false, list = false;
    std::vector<std::string> wanted;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        std::string value;
        bool has_value = false;
        std::size_t eq = a.find('=');
        // Only arguments starting with -- are split at '=': --rows=500 gives a = "--rows" and
        // value "500", while a benchmark name holding '=' stays whole.
        if (a.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = a.substr(eq + 1);
            a.resize(eq);
            has_value = true;
        }
        static const char* const numbers[] = {"--size-mb", "--repeat", "--window-kb", "--rows"};
        static const char* const texts[] = {"--dir", "--host", "--port", "--user", "--velcagent", "--psql"};
        bool is_number = std::find_if(std::begin(numbers), std::end(numbers), [&](const char* n) { return a == n; }) !=
                         std::end(numbers);
        bool is_text = std::find_if(std::begin(texts), std::end(texts), [&](const char* n) { return a == n; }) !=
                       std::end(texts);
        if (is_number || is_text) {
            // Without =value the next argument is the value; if none is left, main prints usage
            // and exits with 2.
            if (!has_value) {
                if (i + 1 >= argc) {
                    usage();
                    return 2;
                }
                value = argv[++i];
            }
            if (is_number) {
                // The conditional picks which variable parse_int writes to; --window-kb is the
                // case left when no other option name matches.
                if (!parse_int(value.c_str(), a == "--size-mb"  ? size_mb
                                              : a == "--repeat" ? repeat
                                              : a == "--rows"   ? row_count
                                                                : window_kb)) {
                    usage();
                    return 2;
                }
            } else {
                (a == "--dir"         ? dir
                 : a == "--host"      ? env.host
                 : a == "--port"      ? env.port
                 : a == "--user"      ? env.user
                 : a == "--velcagent" ? env.velcagent
                                      : env.psql) = value;
            }
        } else if (a == "--keep" && !has_value) {
            keep = true;
        } else if (a == "--list" && !has_value) {
            list = true;
        } else if (!a.empty() && a[0] == '-') {
            usage();
            return 2;
        } else {
            wanted.push_back(a);
        }
    }
    auto& rows = registry();
    // Sorted by name, so the table and --list come out in the same order whatever order the
    // entries were registered in.
    std::sort(rows.begin(), rows.end(),
              [](const bench_entry& a, const bench_entry& b) { return std::strcmp(a.name, b.name) < 0; });
    if (list) {
        for (const auto& r : rows)
            std::printf("%-24s %s\n", r.name, r.description);
        return 0;
    }

    // These live until main returns, across every benchmark.
    bench_front_end fe;
    error_handler handler(error_handler_code_count, error_handler_codes);
    ora_dump_reader reader;

    env.dir = dir;
    env.repeat = static_cast<int>(repeat);
    env.keep = keep;
    // Bytes; 0 makes the scan use ora_dump_stream's default window.
    env.window = static_cast<std::size_t>(window_kb) * 1024;
    env.rows = row_count;
    std::string path = dir + "/velc_bench_" + std::to_string(::getpid()) + ".dmp";
    std::fprintf(stderr, "making a %lld MB dump at %s ...\n", size_mb, path.c_str());
    // MB become bytes by a shift: 256 becomes 268435456.
    if (!make_dump(path, static_cast<std::int64_t>(size_mb) << 20, env)) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return 1;
    }
    std::printf("dump: %.1f MB, %d tables; best of %lld runs, warm cache\n", env.dump_size / 1048576.0, env.tables,
                repeat);
    std::printf("%-24s %10s %10s  %s\n", "benchmark", "MB/s", "seconds", "note");
    int failures = 0;
    for (const auto& r : rows) {
        if (!wanted.empty() && std::find(wanted.begin(), wanted.end(), r.name) == wanted.end())
            continue;
        bench_result best;
        // A once entry runs a single time and is reported as it is; any other gets a first run
        // whose result is dropped.
        if (r.once)
            best = r.run(env);
        else
            r.run(env);  // warms the cache and the code
        // Keeps the fastest of repeat runs; a FAILED run ends the loop and is the one reported.
        for (long long k = 0; !r.once && k < repeat; ++k) {
            bench_result one = r.run(env);
            if (!one.note.empty() && one.note.rfind("FAILED", 0) == 0) {
                best = one;
                break;
            }
            // The first run seeds best.
            if (k == 0 || one.seconds < best.seconds)
                best = one;
        }
        // For example, 268435456 bytes in 0.5 s gives 512.0 MB/s; zero seconds, as for a skipped
        // run, prints 0.
        double mbps = best.seconds > 0 ? best.bytes / 1048576.0 / best.seconds : 0;
        std::printf("%-24s %10.1f %10.3f  %s\n", r.name, mbps, best.seconds, best.note.c_str());
        for (const std::string& line : best.details)
            std::printf("    %s\n", line.c_str());
        std::fflush(stdout);
        // Notes starting with "skipped" do not count.
        if (best.note.rfind("FAILED", 0) == 0)
            ++failures;
    }
    // With --keep, the main dump and every listed temp file stay on disk.
    if (!keep) {
        ::unlink(path.c_str());
        for (const std::string& f : temp_files())
            ::unlink(f.c_str());
    }
    // The exit status is 1 when any benchmark failed.
    return failures ? 1 : 0;
}
