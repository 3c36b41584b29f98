// The finish page: the success text, or the error text with the run's
// errors one paragraph each, and saving the current settings as a profile.
// Cancel and Help are disabled there: Finish is the way out.
#pragma once

#include "wizard_page.h"
#include "wizard_shell.h"

#include "run_texts.h"

#include "tk_unicode.h"

#include <QPushButton>

#include <functional>
#include <string>

class QLabel;
class QPlainTextEdit;

inline constexpr int finish_title_id = 1313;
inline constexpr int finish_text_id = 1314;
inline constexpr int save_settings_id = 1116;

// What the run adds to the finish page's texts.
struct finish_outcome {
    // Not empty when the run converted nothing: why.
    std::wstring nothing_converted;
    // Not empty when the destination's name is not the one typed.
    std::wstring destination;
    // Whether the errors the list leaves out are in a log file.
    bool log_file = false;
    // Not empty when the user aborted the run: where, the tables it never
    // tried and what the database holds.
    std::wstring aborted;
};

class gui_finish_page : public wizard_page<116, wiz_finish, page_exterior> {
public:
    gui_finish_page(std::wstring success_text, std::wstring error_text);
    ~gui_finish_page() override;

    bool page_init() override;

protected:
    // Save Settings: asks for a profile path with the extension (3 or 4
    // characters) and hands it to save; a refused save gets its box.
    void store(const std::wstring& extension, const std::function<bool(const std::wstring&)>& save);
    QPushButton* save_button() const { return save_settings; }
    virtual finish_outcome outcome() const { return {}; }

private:
    // Shows the list from the text position on, or up to its end when the
    // rest is shorter than the box.
    void open_list_at(int position);

    std::wstring success_text;
    std::wstring error_text;
    QLabel* text = nullptr;
    QPlainTextEdit* error_list = nullptr;
    QPushButton* save_settings = nullptr;
};

// The finish page of a converter: its profiles carry the extension.
template <typename Converter>
class gui_finish_page_t : public gui_finish_page {
public:
    gui_finish_page_t(std::wstring success, std::wstring errors) : gui_finish_page(std::move(success), std::move(errors))
    {
        connect(save_button(), &QPushButton::clicked, this, [this] { wizard_shell::guarded([this] { on_store(); }); });
    }
    finish_outcome outcome() const override
    {
        finish_outcome o;
        if (const Converter* c = Converter::try_instance()) {
            if (c->is_all_skipped())
                o.nothing_converted = tk_utf8_to_wide(all_tables_exist_text());
            o.destination = tk_utf8_to_wide(dest_name_note(*c));
            o.log_file = !c->log_file.empty();
            if (const auto a = c->abort_report(); a.aborted)
                o.aborted = tk_utf8_to_wide(abort_text(a));
        }
        return o;
    }
    void set_profile_extension(std::wstring ext) { extension = std::move(ext); }
    const std::wstring& profile_extension() const { return extension; }
    void on_store()
    {
        store(extension, [](const std::wstring& path) { return Converter::instance()->save_profile_file(path); });
    }

private:
    std::wstring extension = L"*";
};

