/*
 * Builds the fixed dumps that the fuzz harnesses and their seeds start from, each as a byte vector
 * made by the test writers. There are four: the sample classic dump, a classic dump with an XML
 * object table between two plain tables, a pump dump put together document by document, and a pump
 * export assembled whole by the export writer. write_fixed_dump puts any of these on disk with
 * both file times pinned to fixed_mtime_s, so a context file made from the dump keeps matching the
 * dump's time stamp.
 */
#include "fuzz_dumps.h"

#include "classic_dump_builder.h"
#include "ora_dump_writer_pump.h"
#include "ora_dump_writer_rows.h"
#include "sample_dump.h"

#include "fuzz_support.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace fuzz {

void write_fixed_dump(const std::string& path, const bytes& data)
{
    write_file(path, data.data(), data.size());
    // Entry 0 is the access time and entry 1 the modification time; both get fixed_mtime_s with
    // zero nanoseconds, and flags 0 means a link at path is followed.
    const struct timespec times[2] = {{fixed_mtime_s, 0}, {fixed_mtime_s, 0}};
    if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0)
        finding("cannot set the time of " + path);
}

bytes classic_dump() { return sample_dump::bytes(); }

bytes classic_xml_object_dump()
{
    namespace cd = classic_dump;
    cd::table a;
    a.name = "A";
    a.columns = {cd::number("ID"), cd::varchar2("NAME", 20)};
    // The second row leaves NAME null, so the plain tables carry a null beside a filled value.
    a.rows = {{cd::num("1"), cd::text(L"one")}, {cd::num("2"), cd::null()}};
    cd::table docs = cd::xml_object_table("DOCS");
    // Each DOCS row pairs a 16-byte raw value, one repeated byte per row, with an XML document;
    // the last two rows pass 2 and 4 to xml_document, the first uses its default.
    docs.rows = {{cd::raw(bytes(16, 0xA0)), cd::xml_document("<a>one</a>\r\n")},
                 {cd::raw(bytes(16, 0xA1)), cd::xml_document("<b x=\"2\">zwei</b>\r\n", 2)},
                 {cd::raw(bytes(16, 0xA2)), cd::xml_document("<c>drei</c>\n", 4)}};
    // B copies A's columns and rows and differs only in name, so identical plain tables sit before
    // and after the XML object table.
    cd::table b = a;
    b.name = "B";
    return cd::whole_dump({a, docs, b});
}

bytes pump_dump()
{
    using ora_pump::column;
    // The writer appends in call order, and data() returns everything written, so the order of the
    // calls below is the layout of the dump.
    ora_pump::writer w;
    const std::vector<column> dept = {{"DEPTNO", 2, 22, 2, 0, 0, true}, {"DNAME", 1, 14, {}, {}, 873}};
    const std::vector<column> emp = {{"EMPNO", 2, 22, 4, 0, 0, true}, {"ENAME", 1, 10, {}, {}, 873},
                                     {"HIRED", 12, 7, {}, {}}, {"DEPTNO", 2, 22, 2, 0}, {"PHOTO", 113, 4000, {}, {}}};
    w.document(ora_pump::table_doc("SCOTT", "DEPT", dept, {{"PK_DEPT", 2, {"DEPTNO"}}}));
    ora_pump::document_form chunked;
    // Only the EMP table document is written in this chunked form; the others use the default
    // form.
    chunked.chunks = {{1, 150}, {6, 200}};
    w.document(ora_pump::table_doc("SCOTT", "EMP", emp, {{"PK_EMP", 2, {"EMPNO"}}},
                                   {{"FK_DEPTNO", "SCOTT", "DEPT", {"DEPTNO"}, {"DEPTNO"}}}),
               chunked);
    w.document(ora_pump::strmtable_doc("SCOTT", "DEPT", dept));
    // Zero bytes separate the DEPT stream document from its two row records.
    w.zeros(3);
    // ten is reused as DEPTNO in the first DEPT row and as the last value of the first EMP LOB
    // record.
    const bytes ten = ora_pump::value(ora_rows::number("10"));
    w.raw(ora_pump::record({ten, ora_pump::value(ora_rows::text(L"ACCOUNTING", 65001))}));
    w.raw(ora_pump::record({ora_pump::value(ora_rows::number("20")), ora_pump::null_value()}));
    ora_pump::document_form utf16;
    utf16.utf16 = true;
    // The EMP stream document is written in UTF-16 form, unlike the DEPT one.
    w.document(ora_pump::strmtable_doc("SCOTT", "EMP", emp), utf16);
    w.zeros(2);
    // The four values follow EMPNO, ENAME, HIRED and DEPTNO; the hex bytes and the count after
    // them go to lob_record as they stand.
    w.raw(ora_pump::lob_record(0x09,
                               {ora_pump::value(ora_rows::number("7369")), ora_pump::value(ora_rows::text(L"SMITH", 65001)),
                                ora_pump::value(ora_rows::date(1980, 12, 17, 0, 0, 0)), ten},
                               ora_rows::hex("00 01 80 00 03 01 02 03 02 05 02 04 05"), 5));
    w.raw(ora_pump::lob_record(0x08, {ora_pump::value(ora_rows::number("7499")), ora_pump::null_value(),
                                      ora_pump::null_value(), ora_pump::null_value()},
                               ora_rows::hex("04 01 FE 00 03 0A 0B 0C"), 5));
    // A constraint document follows the row data, so a document also appears after rows.
    w.document(ora_pump::constraint_doc("SCOTT", "EMP", {"UQ_ENAME", 3, {"ENAME"}}));
    return w.data();
}

bytes pump_export_dump()
{
    using ora_pump::column;
    const std::vector<column> dept = {{"DEPTNO", 2, 22, 2, 0, 0, true}, {"DNAME", 1, 14, {}, {}, 873}};
    const std::vector<column> emp = {{"EMPNO", 2, 22, 4, 0, 0, true}, {"ENAME", 1, 10, {}, {}, 873},
                                     {"PHOTO", 113, 4000, {}, {}}};
    const bytes ten = ora_pump::value(ora_rows::number("10"));
    ora_pump::export_table d{"SCOTT", "DEPT", dept, {}, {{"PK_DEPT", 2, {"DEPTNO"}}}, {}, true};
    d.rows = {ora_pump::record({ten, ora_pump::value(ora_rows::text(L"ACCOUNTING", 65001))}),
              ora_pump::record({ora_pump::value(ora_rows::number("20")), ora_pump::null_value()})};
    ora_pump::export_table e{"SCOTT", "EMP", emp, {}, {{"PK_EMP", 2, {"EMPNO"}}}, {}, true};
    e.rows = {ora_pump::lob_record(0x08, {ora_pump::value(ora_rows::number("7369")), ora_pump::null_value()},
                                   ora_rows::hex("04 01 FE 00 03 0A 0B 0C")),
              ora_pump::record({ora_pump::value(ora_rows::number("7499")), ora_pump::null_value()})};
    // BONUS is the only table passing false and given no rows.
    ora_pump::export_table bonus{"SCOTT", "BONUS", {{"ENAME", 1, 10, {}, {}, 873}}, {}, {}, {}, false};
    // export_writer::whole lays out all three tables in one call, in list order.
    return ora_pump::export_writer::whole({d, e, bonus});
}

}  // namespace fuzz
