/*
 * Second wizard step: the user gives the Oracle dump file, the PostgreSQL database name, a log
 * file and four conversion options, all held on the shared velconv_convertor instance. page_init
 * fills the controls from the converter and store_file_info copies them back; Back and Next both
 * store first, so the entries survive navigation either way. Next validates in a fixed order: a
 * source is given, the source file passes the dump checks, a destination is given and its name is
 * accepted. It then asks the server whether that database exists and, if it does, lets the user
 * choose a mode in an overwrite dialog. A tk_exception from these steps is shown as connection
 * error text and keeps the user on this page.
 */
#include "sel_file_page.h"

#include "file_dialog.h"
#include "overwrite_dlg2.h"
#include "pgs_settings_page.h"
#include "wait_cursor.h"
#include "wizard_shell.h"

#include "dump_source_check.h"
#include "run_texts.h"
#include "velconv_convertor.h"

#include "tk_exception.h"
#include "tk_logger.h"
#include "tk_unicode.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Throws an assertion carrying the caller's number when no converter instance exists.
velconv_convertor* converter_at(int line)
{
    velconv_convertor* c = velconv_convertor::try_instance();
    if (!c)
        throw tk_mail_assertion("dmx_shel", line);
    return c;
}

QLineEdit* text_of(const wizard_page_base& page, int id)
{
    return page.control_as<QLineEdit>(id);
}

// Only a fully checked box counts; a partially checked state counts as unticked.
bool ticked(const wizard_page_base& page, int id)
{
    return page.control_as<QCheckBox>(id)->checkState() == Qt::Checked;
}

}  // namespace

sel_file_page::sel_file_page() : wizard_page(L"Step 2 of 4", L"Conversion Settings")
{
    auto* intro = new QLabel(
        QStringLiteral("On this page you can specify the source, destination and conversion settings."), this);
    intro->setWordWrap(true);

    auto* grid = new QGridLayout;
    int row = 0;
    // Each field takes two rows: its label spanning both columns, then the edit with an optional
    // Browse button in column 1. A browse_id of 0 means no button. The three calls below fill rows
    // 0 to 5.
    auto add_edit = [&](const char* label, int id, int browse_id) {
        auto* e = with_id(new QLineEdit(this), id);
        auto* l = new QLabel(QString::fromUtf8(label), this);
        l->setBuddy(e);
        grid->addWidget(l, row++, 0, 1, 2);
        grid->addWidget(e, row, 0);
        if (browse_id) {
            auto* b = with_id(new QPushButton(QStringLiteral("Browse..."), this), browse_id);
            // Keeps the button from becoming the dialog's default while focused, so Enter does not
            // press it.
            b->setAutoDefault(false);
            grid->addWidget(b, row, 1);
        }
        ++row;
    };
    add_edit("&Oracle dump file path:", file_src_id, file_browse_src_id);
    add_edit("Postgre&SQL database name:", file_dest_id, 0);
    add_edit("&Logfile (leave blank to disable logging):", file_log_id, file_browse_log_id);

    auto* options = new QGridLayout;
    // Positions of the four option boxes in a two-by-two grid.
    const struct {
        int id;
        const char* text;
        int r, c;
    } boxes[] = {
        {file_tab_def_id, "&Convert table definitions only", 0, 0},
        {file_skip_idx_id, "S&kip converting indexes", 1, 0},
        {file_case_sens_id, "&Make names case sensitive", 0, 1},
        {file_use_schema_id, "M&erge schema and table names", 1, 1},
    };
    for (const auto& b : boxes) {
        auto* box = with_id(new QCheckBox(QString::fromUtf8(b.text), this), b.id);
        options->addWidget(box, b.r, b.c);
    }

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(intro);
    layout->addSpacing(4);
    layout->addLayout(grid);
    layout->addSpacing(8);
    layout->addLayout(options);
    layout->addStretch();

    // Both buttons are looked up by id, so they must have been created by add_edit calls with
    // non-zero browse ids.
    connect(control_as<QPushButton>(file_browse_src_id), &QPushButton::clicked, this,
            [this] { wizard_shell::guarded([this] { on_browse_src(); }); });
    connect(control_as<QPushButton>(file_browse_log_id), &QPushButton::clicked, this,
            [this] { wizard_shell::guarded([this] { on_browse_log(); }); });
}

// The check boxes always follow the converter. The text fields are overwritten only when source or
// destination is set, and the log field only when a log file is set.
bool sel_file_page::page_init()
{
    TK_TRACE(1, "sel_file_page::page_init");
    velconv_convertor* c = converter_at(75);
    const auto tick = [this](int id, bool on) { control_as<QCheckBox>(id)->setCheckState(on ? Qt::Checked : Qt::Unchecked); };
    tick(file_tab_def_id, c->tab_def);
    tick(file_skip_idx_id, c->skip_idx);
    tick(file_case_sens_id, c->case_sens);
    tick(file_use_schema_id, c->use_schema);
    if (!c->src.empty() || !c->dest.empty()) {
        text_of(*this, file_src_id)->setText(QString::fromStdWString(c->src));
        text_of(*this, file_dest_id)->setText(QString::fromStdWString(c->dest));
        if (!c->log_file.empty())
            text_of(*this, file_log_id)->setText(QString::fromStdString(c->log_file));
    }
    return true;
}

void sel_file_page::on_help()
{
    wizard_shell::display_help(1013);
}

void sel_file_page::on_browse_src()
{
    open_file_dialog dialog(this, {{L"Oracle Dump Files (.dmp)", L"*.dmp"}, {L"All Files (*.*)", L"*.*"}},
                            L"Select Oracle Dump File", text_of(*this, file_src_id)->text().toStdWString());
    if (dialog.show())
        text_of(*this, file_src_id)->setText(QString::fromStdWString(dialog.get_file_name()));
}

void sel_file_page::on_browse_log()
{
    open_file_dialog dialog(this, {{L"Log Files (.log)", L"*.log"}, {L"All Files (*.*)", L"*.*"}},
                            L"Select Log File", text_of(*this, file_log_id)->text().toStdWString());
    if (dialog.show())
        text_of(*this, file_log_id)->setText(QString::fromStdWString(dialog.get_file_name()));
}

// tab_def and skip_idx are stored as 1 or 0, the other two options through their setters.
void sel_file_page::store_file_info()
{
    TK_TRACE(1, "sel_file_page::store_file_info");
    velconv_convertor* c = converter_at(209);
    c->tab_def = ticked(*this, file_tab_def_id) ? 1 : 0;
    c->skip_idx = ticked(*this, file_skip_idx_id) ? 1 : 0;
    c->set_case_sens(ticked(*this, file_case_sens_id));
    c->set_use_schema(ticked(*this, file_use_schema_id));
    c->src = text_of(*this, file_src_id)->text().toStdWString();
    c->dest = text_of(*this, file_dest_id)->text().toStdWString();
    // The log path is stored as a narrow string, UTF-8 from QString::toStdString.
    c->set_logfile(text_of(*this, file_log_id)->text().toStdString());
}

int sel_file_page::on_back()
{
    store_file_info();
    return 0;
}

// Returning -1 keeps the page; a tk_exception, such as one from the server query, is reported
// through connection_error_text.
int sel_file_page::on_next()
{
    try {
        return check_and_choose_mode();
    } catch (const tk_exception& e) {
        wizard_shell::error_ansi(connection_error_text(e));
        return -1;
    }
}

int sel_file_page::check_and_choose_mode()
{
    store_file_info();
    velconv_convertor* c = converter_at(209);
    if (c->src.empty()) {
        wizard_shell::message(L"You should enter Oracle dump file name");
        return -1;
    }
    // The causes velcagent names: a missing, unreadable, empty, compressed
    // or text file is told as such, not as a dump the reader cannot read.
    if (const std::string problem = dump_source_problem(tk_wide_to_utf8(c->src)); !problem.empty()) {
        wizard_shell::error(tk_utf8_to_wide(problem));
        return -1;
    }
    if (c->dest.empty()) {
        wizard_shell::message(L"You should enter PostgreSQL database name");
        return -1;
    }
    // The name the server gets: one it would cut is refused here, before
    // anything is looked up under the cut name.
    const std::string refusal = dest_name_refusal(*c);
    if (!refusal.empty()) {
        wizard_shell::error_ansi(refusal);
        return -1;
    }
    bool exists = false;
    {
        // The wait cursor lasts only for the server query, ending with the scope.
        wait_cursor busy;
        exists = c->engine.is_db_exist(c->dest);
    }
    if (exists) {
        overwrite_dlg2<121> dialog(1016, overwrite_question, wizard_shell::dialog_owner());
        // Any answer but OK keeps the page and leaves the mode unchanged.
        if (dialog.run() != dialog_ok_id)
            return -1;
        // Only the mode: the run replaces a mode-0 destination itself, once the
        // dump has opened and the tables are chosen.
        TK_TRACE(1, "udb_converter::set_mode(%d)", dialog.chosen_mode());
        // The mode is set only when the database already exists; otherwise the converter's current
        // mode stays.
        c->n_mode = dialog.chosen_mode();
    }
    // 108 is the id of the page that follows this one in the sheet's order.
    return 108;
}
