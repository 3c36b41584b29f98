#include "velconv_convertor.h"

#include "error_handler.h"
#include "front_end.h"
#include "pgs_database.h"
#include "pgs_exception.h"
#include "pgs_validator.h"

#include "tk_exception.h"
#include "tk_format.h"
#include "tk_logger.h"
#include "tk_string.h"
#include "tk_unicode.h"
#include "udb_database.h"
#include "udb_profile.h"

#include <exception>
#include <optional>
#include <utility>

namespace {

bool is_console_program()
{
    return front_end::instance()->is_console();
}

// A settings-file flag: stored as 0 or 1, any non-zero number loads as 1.
bool serialize_flag(tk_reg_key& key, const char* name, std::uint8_t& field, bool store)
{
    bool on = field != 0;
    const bool done = key.serialize(name, on, store);
    if (!store && done)
        field = on ? 1 : 0;
    return done;
}

}  // namespace

velconv_convertor::velconv_convertor() : tk_serializer(velc_settings_key), console(is_console_program())
{
    TK_TRACE(2, "velconv_convertor::ctor");
    case_sens = console ? 0 : 1;
    if (!console)
        serialize(false);
}

velconv_convertor::~velconv_convertor()
{
    TK_TRACE(2, "velconv_convertor::dtor");
    if (!console) {
        try {
            serialize(true);
        } catch (const std::exception& e) {
            tk_trace(3, "The settings cannot be saved: %s", e.what());
        } catch (...) {
            tk_trace(3, "The settings cannot be saved");
        }
    }
    // Destroying the dump writes its context file; a failure there must not
    // end the program from a destructor.
    ora_dump_opener_t::destroy_quietly(std::move(source_db));
}

namespace {

// The marks this program sets on the databases that a mode-0 run keeps
// beside the destination: its new one from its creation, and the old one
// from just before it leaves its name. Only a database with its mark is
// taken for a leftover of a run; the names alone are no proof, since a
// user may have a database of either name. The destination's name is in
// the mark, so that one is never taken for another destination's.
const char* const mark_lead = "Velmora to PostgreSQL: ";

std::string new_db_mark(const std::wstring& name)
{
    return mark_lead + ("the new database of '" + tk_to_utf8(name)) + "' while a run in mode 0 builds it";
}

// The old database's own comment follows its mark on a line of its own,
// so that taking its name back gives it back too.
std::string old_db_mark(const std::wstring& name)
{
    return mark_lead + ("the database '" + tk_to_utf8(name)) + "' while a run in mode 0 replaces it";
}

// The old database's own comment, when the text is its mark.
std::optional<std::optional<std::string>> own_comment_under(const std::string& mark,
                                                           const std::optional<std::string>& comment)
{
    if (!comment || comment->compare(0, mark.size(), mark) != 0)
        return std::nullopt;
    if (comment->size() == mark.size())
        return std::optional<std::string>();
    if ((*comment)[mark.size()] != '\n')
        return std::nullopt;
    return std::optional<std::string>(comment->substr(mark.size() + 1));
}

}  // namespace

std::string velconv_convertor::leftover_mark(const std::wstring& dest_name, bool old_db)
{
    return old_db ? old_db_mark(dest_name) : new_db_mark(dest_name);
}

std::string velconv_convertor::own_db_refusal(const std::wstring& dest_name)
{
    if (dest_name == L"postgres")
        return tk_format("The database '%s' is the server's maintenance database: mode 0 does not replace it.",
                         dest_name);
    if (dest_name == L"template0" || dest_name == L"template1")
        return tk_format("The database '%s' is a template database of the server: mode 0 does not replace it.",
                         dest_name);
    return std::string();
}

void velconv_convertor::claim_dest()
{
    if (dest_mode() != udb_dest_mode::replace_database || dest_provider)
        return;
    TK_TRACE(1, "velconv_convertor::claim_dest()");
    const std::wstring name = dest_db_name();
    std::string refusal = own_db_refusal(name);
    if (refusal.empty() && engine.is_db_template(name))
        refusal = tk_format("The database '%s' is a template database of the server: mode 0 does not replace it.",
                            name);
    if (!refusal.empty())
        throw tk_exception(refusal, 1);
    // Two runs into one name would take each other's new database for a
    // leftover: the second one is kept out before it looks at anything.
    bool taken = false;
    try {
        taken = engine.take_db_lock(name);
    } catch (const tk_exception& e) {
        throw tk_exception(tk_format("The conversion into '%s' needs a second connection to the server, which is "
                                     "refused: %s",
                                     dest, pgs_error_text(e)),
                           1);
    }
    if (!taken)
        throw tk_exception(tk_format("Another conversion into '%s' is under way: this one changes nothing; run it "
                                     "again once that one has ended.",
                                     dest),
                           1);
}

void velconv_convertor::check_dest()
{
    TK_TRACE(1, "velconv_convertor::check_dest()");
    new_db.clear();
    new_db_left.clear();
    const bool replacing_db = dest_mode() == udb_dest_mode::replace_database;
    claim_dest();
    const std::wstring name = dest_db_name();
    const std::wstring building = replacement_db_name(name);
    const std::wstring retired = retired_db_name(name);
    // What stands under the two names that mode 0 uses beside the
    // destination: a leftover of a run only when it carries its mark
    // (none of this program's runs is underway: claim_dest kept them out).
    bool building_left = false;
    bool retired_left = false;
    std::optional<std::string> retired_comment;
    if (replacing_db && !dest_provider) {
        const auto refuse_foreign = [&](const std::wstring& other) {
            throw tk_exception(tk_format("The database '%s' was not made by this program, and a run in mode 0 into "
                                         "'%s' uses its name: it is left as it is, and nothing is converted. Rename "
                                         "or drop it, or convert in another mode.",
                                         other, dest),
                               1);
        };
        if (engine.is_db_exist(building)) {
            if (engine.db_comment(building) != new_db_mark(name))
                refuse_foreign(building);
            building_left = true;
        }
        if (engine.is_db_exist(retired)) {
            const auto own = own_comment_under(old_db_mark(name), engine.db_comment(retired));
            if (!own)
                refuse_foreign(retired);
            retired_left = true;
            retired_comment = *own;
        }
        // A run killed between the two renames of its replacement left the
        // old database under its retired name and none under the name: it
        // takes its name back, and its comment, before anything else is
        // decided.
        if (retired_left && !engine.is_db_exist(dest)) {
            TK_TRACE(3, "The database '%s' takes its name back", dest);
            engine.rename_db(retired, name);
            engine.set_db_comment(name, retired_comment);
            retired_left = false;
        }
    }
    // A dump that ends early holds only part of the export: it may fill a
    // new database, but an existing one is not replaced by it.
    if (replacing_db && source_db && source_db->is_truncated() &&
        (dest_provider ? dest_provider->dest_exists(*this) : engine.is_db_exist(dest)))
        throw tk_exception(tk_format("The database '%s' is not replaced: the dump file is truncated or incomplete.",
                                     dest),
                           1);
    if (dest_provider) {
        dest_provider->check_dest(*this);
        return;
    }
    if (!replacing_db)
        return;
    const bool exists = engine.is_db_exist(dest);
    // Whatever would stop the replacement at its end is asked now, before
    // anything is built.
    if (exists) {
        const std::string obstacle = engine.drop_db_obstacle(dest);
        if (!obstacle.empty())
            throw tk_exception(tk_format("The database '%s' is not replaced: %s.", dest, obstacle), 1);
    }
    // What a run that was killed outright left of its new database is
    // dropped, never built on. So is an old database that an earlier run
    // replaced and could not drop.
    std::vector<std::wstring> leftovers;
    if (building_left)
        leftovers.push_back(building);
    if (retired_left)
        leftovers.push_back(retired);
    for (const std::wstring& leftover : leftovers) {
        try {
            engine.delete_db(leftover);
        } catch (const pgs_connection_lost&) {
            throw;
        } catch (const tk_exception& e) {
            throw tk_exception(tk_format("The database '%s' of an earlier run cannot be dropped: %s", leftover,
                                         pgs_error_text(e)),
                               1);
        }
    }
    if (exists)
        new_db = building;
}

std::unique_ptr<udb_database> velconv_convertor::get_dest_base()
{
    TK_TRACE(2, "velconv_convertor::get_dest_base");
    if (dest_provider)
        return dest_provider->get_dest_base(*this);
    if (!new_db.empty()) {
        try {
            engine.make_db(new_db);
        } catch (const pgs_connection_lost&) {
            // Whether the server made it is unknown: what this run cannot
            // tell for its own is not dropped.
            throw;
        } catch (const tk_exception& e) {
            // Refused: nothing of this run's stands, and the old database
            // is as it was. Only a role that may not create databases is
            // pointed to the mode that does without.
            bool may_create = true;
            try {
                may_create = engine.may_create_db();
            } catch (const tk_exception&) {
            }
            if (may_create)
                throw tk_exception(tk_format("The database '%s' is not replaced: %s.", dest, pgs_error_text(e)), 1);
            const char* other_mode = console ? "--mode=1 converts into the existing database without recreating it"
                                             : "\"Overwrite existing tables only\" converts into the existing "
                                               "database without recreating it";
            throw tk_exception(
                tk_format("The database '%s' is not replaced: %s; %s.", dest, pgs_error_text(e), other_mode), 1);
        }
        // Made by this run: from here on, a run that does not complete
        // drops it.
        new_db_standing.store(true, std::memory_order_seq_cst);
        try {
            engine.set_db_comment(new_db, new_db_mark(dest_db_name()));
            return engine.open_db(new_db, udb_open_flags::created, std::wstring());
        } catch (const pgs_connection_lost&) {
            throw;
        } catch (const tk_exception& e) {
            throw tk_exception(tk_format("The database '%s' is not replaced: %s.", dest, pgs_error_text(e)), 1);
        }
    }
    if (engine.is_db_exist(dest))
        return engine.open_db(dest, udb_open_flags::existing_kept, std::wstring());
    return engine.create_db(dest);
}

namespace {

// The destination's name with a suffix of 9 bytes, within the server's 63;
// a name too long for that is cut between two characters and keeps a hash
// of the whole, the same in every run.
std::wstring suffixed_db_name(const std::wstring& dest_name, const char* suffix)
{
    const std::string tail = suffix;
    const std::string whole = tk_to_utf8(dest_name);
    if (whole.size() + tail.size() <= pgs_validator::max_name_bytes)
        return dest_name + tk_utf8_to_wide(tail);
    // FNV-1a.
    std::uint32_t hash = 2166136261u;
    for (unsigned char c : whole) {
        hash ^= c;
        hash *= 16777619u;
    }
    const std::string tag = tk_format("_%08x", static_cast<unsigned>(hash));
    std::size_t keep = pgs_validator::max_name_bytes - tail.size() - tag.size();
    while (keep > 0 && (static_cast<unsigned char>(whole[keep]) & 0xC0) == 0x80)
        --keep;
    return tk_utf8_to_wide(whole.substr(0, keep) + tag + tail);
}

}  // namespace

std::wstring velconv_convertor::replacement_db_name(const std::wstring& dest_name)
{
    return suffixed_db_name(dest_name, "_velc_new");
}

std::wstring velconv_convertor::retired_db_name(const std::wstring& dest_name)
{
    return suffixed_db_name(dest_name, "_velc_old");
}

void velconv_convertor::replace_dest()
{
    if (!new_db_standing.load(std::memory_order_seq_cst))
        return;
    // Pairs with on_stop_requested: either the stop is seen here and
    // nothing is replaced, or the replacement is not cancelled.
    replacing.store(true, std::memory_order_seq_cst);
    struct reset_flag {
        std::atomic<bool>& flag;
        ~reset_flag() { flag.store(false, std::memory_order_seq_cst); }
    } reset{replacing};
    if (stop_requested())
        throw tk_final_exception();
    const std::wstring name = dest_db_name();
    const std::wstring retired = retired_db_name(name);
    TK_TRACE(3, "Replacing the database '%s' with '%s'", dest, new_db);
    // A database that is renamed may have nobody on it, this program
    // included.
    engine.connect_maintenance();
    // The old database carries the mark of this run's before it leaves its
    // name, so that a run killed between the renames, or a drop that does
    // not come about, leaves it recognisable; its own comment goes with the
    // mark, and comes back with its name.
    std::optional<std::string> own_comment;
    try {
        own_comment = engine.db_comment(name);
        if (own_comment && own_comment->rfind(new_db_mark(name), 0) == 0)
            own_comment.reset();
        engine.set_db_comment(name, own_comment ? old_db_mark(name) + "\n" + *own_comment : old_db_mark(name));
    } catch (const pgs_connection_lost&) {
        throw;
    } catch (const tk_exception& e) {
        throw tk_exception(tk_format("The database '%s' is not replaced: %s", dest, pgs_error_text(e)), 1);
    }
    const auto give_comment_back = [&] {
        try {
            engine.set_db_comment(name, own_comment);
        } catch (const tk_exception& e) {
            tk_trace(3, "The database '%s' cannot take its comment back: %s", dest, e.message);
        }
    };
    // Two renames, back to back, are the whole step during which the name
    // is not there: the old database goes out of the way, and is dropped
    // only once the new one has its name.
    try {
        engine.rename_db(name, retired);
    } catch (const pgs_connection_lost&) {
        throw;
    } catch (const tk_exception& e) {
        give_comment_back();
        throw tk_exception(tk_format("The database '%s' is not replaced: %s", dest, pgs_error_text(e)), 1);
    }
    old_db_moved = true;
    try {
        engine.rename_db(new_db, name);
    } catch (const tk_exception& e) {
        try {
            engine.rename_db(retired, name);
            old_db_moved = false;
        } catch (const tk_exception& back) {
            tk_trace(3, "The database '%s' cannot take its name back: %s", retired, back.message);
        }
        if (!old_db_moved)
            give_comment_back();
        if (!old_db_moved)
            throw tk_exception(tk_format("The database '%s' is not replaced: %s", dest, pgs_error_text(e)), 1);
        // Neither has the name now: both stay, and the message says where.
        new_db_standing.store(false, std::memory_order_seq_cst);
        new_db_left = new_db;
        throw tk_exception(tk_format("The database '%s' is not replaced: %s. The old database is now named '%s', "
                                     "the converted tables are in the database '%s'.",
                                     dest, pgs_error_text(e), retired, new_db),
                           1);
    }
    new_db_standing.store(false, std::memory_order_seq_cst);
    TK_TRACE(3, "The database '%s' is replaced", dest);
    // The new database's mark has served: under the name it is the user's.
    try {
        engine.set_db_comment(name, std::nullopt);
    } catch (const pgs_connection_lost&) {
        throw;
    } catch (const tk_exception& e) {
        tk_trace(3, "The mark of the database '%s' cannot be removed: %s", dest, e.message);
    }
    try {
        engine.drop_db_detached(retired);
    } catch (const pgs_connection_lost&) {
        throw;
    } catch (const tk_exception& e) {
        // The run's work is in place; the old database is left to the
        // next run in mode 0.
        error_handler::instance()->set_context(std::wstring());
        error_handler::instance()->handle(
            tk_exception(tk_format("The database '%s' is replaced, but its old version, now '%s', cannot be dropped: "
                                   "%s; the next run in mode 0 drops it.",
                                   dest, retired, pgs_error_text(e)),
                         0),
            false);
    }
}

void velconv_convertor::drop_new_db() noexcept
{
    if (!new_db_standing.exchange(false, std::memory_order_seq_cst))
        return;
    try {
        // Off the new database first, when nothing is open on the
        // connection, so that the connection stays usable; otherwise (a
        // COPY underway, the program ending) the drop ends it.
        bool dropped = false;
        if (engine.is_connected() && !engine.is_connection_lost() && engine.get_open_work() == 0) {
            try {
                engine.connect_maintenance();
            } catch (const std::exception& e) {
                tk_trace(3, "Cannot leave the database '%s': %s", new_db, e.what());
            }
            // On this connection, when it is not on the new database: a
            // role whose connections are counted may have no other.
            try {
                engine.delete_db(new_db, true);
                dropped = true;
            } catch (const std::exception& e) {
                tk_trace(2, "The database '%s' is not dropped on this connection: %s", new_db, e.what());
            }
        }
        if (!dropped)
            engine.drop_db_apart(new_db);
        TK_TRACE(3, "The unfinished database '%s' is dropped", new_db);
    } catch (const std::exception& e) {
        new_db_left = new_db;
        tk_trace(3, "The unfinished database '%s' cannot be dropped: %s", new_db, e.what());
    } catch (...) {
        new_db_left = new_db;
    }
}

velconv_end_state velconv_convertor::end_state() const
{
    velconv_end_state s;
    if (!dest_made || is_completed())
        return s;
    s.db = dest_db_name();
    if (!new_db.empty()) {
        s.unchanged = !old_db_moved;
        s.left_behind = new_db_left;
        return s;
    }
    s.changed_tables = changed_tables;
    return s;
}

velconv_end_state velconv_convertor::wind_up() noexcept
{
    try {
        if (is_completed())
            return velconv_end_state();
        drop_new_db();
        return end_state();
    } catch (...) {
        return velconv_end_state();
    }
}

void velconv_convertor::set_dest_provider(std::unique_ptr<velconv_dest_provider> provider)
{
    dest_provider = std::move(provider);
}

std::vector<std::wstring> velconv_convertor::get_all_tables()
{
    TK_TRACE(2, "velconv_convertor::get_all_tables");
    udb_database* db = dump_opener.database();
    if (!db)
        db = source_db.get();
    if (!db)
        return {};
    return db->get_table_names();
}

std::wstring make_title()
{
    return tk_wformat(L"Velmora to PostgreSQL %d.%d", velc_version_major, velc_version_minor);
}

bool velconv_convertor::serialize(bool store)
{
    TK_TRACE(1, "serialize( %d )", store ? 1 : 0);
    if (console)
        return false;
    if (open() != 0)
        return false;

    bool all = true;
    if (!store)
        case_sens = 1;
    all &= serialize_flag(*this, "case_sens", case_sens, store);
    all &= tk_reg_key::serialize(std::wstring(L"dest"), dest, store);
    all &= tk_reg_key::serialize(std::string("host"), host, store);
    all &= tk_reg_key::serialize(std::string("log_file"), log_file, store);

    if (store) {
        std::uint32_t p = port > 0 ? static_cast<std::uint32_t>(port) : 0;
        all &= tk_reg_key::serialize(std::string("port"), p, store);
    } else {
        port = 0;
        std::uint32_t p = 0;
        // A port no connection could use counts as unreadable.
        if (tk_reg_key::serialize(std::string("port"), p, store) && p <= 65535)
            port = static_cast<std::int32_t>(p);
        else
            all = false;
    }

    if (!store)
        skip_idx = 0;
    all &= serialize_flag(*this, "skip_idx", skip_idx, store);
    all &= tk_reg_key::serialize(std::wstring(L"src"), src, store);
    if (!store)
        tab_def = 0;
    all &= serialize_flag(*this, "tab_def", tab_def, store);
    if (!store)
        use_schema = 0;
    all &= serialize_flag(*this, "use_schema", use_schema, store);
    all &= tk_reg_key::serialize(std::string("user"), user, store);
    all &= tk_reg_key::serialize(std::string("pswd"), password, store);
    close();
    return all;
}

bool velconv_convertor::store_profile(udb_profile& profile)
{
    udb_converter::store_profile(profile);
    pgs_converter_impl::store_profile(profile);
    profile.set_value(L"Generic settings", L"case_sens", case_sens ? L"1" : L"0");
    profile.set_value(L"Generic settings", L"use_schema", use_schema ? L"1" : L"0");
    return true;
}

bool velconv_convertor::load_profile(udb_profile& profile)
{
    udb_converter::load_profile(profile);
    pgs_converter_impl::load_profile(profile);
    // A key left out (a profile older than the key) changes nothing.
    const std::wstring v = profile.get_value(L"Generic settings", L"case_sens");
    if (!v.empty())
        set_case_sens(v == L"1");
    const std::wstring merge = profile.get_value(L"Generic settings", L"use_schema");
    if (!merge.empty())
        set_use_schema(merge == L"1");
    return true;
}

bool velconv_convertor::save_profile_file(const std::wstring& path)
{
    udb_profile profile;
    store_profile(profile);
    return profile.store(path);
}

bool velconv_convertor::load_profile_file(const std::wstring& path)
{
    udb_profile profile;
    if (!profile.load(path))
        return false;
    load_profile(profile);
    return true;
}

void velconv_convertor::set_case_sens(bool on)
{
    case_sens = on ? 1 : 0;
    engine.keep_case = on;
}

void velconv_convertor::settle_name_settings()
{
    set_case_sens(engine.keep_case);
    set_use_schema(dump_opener.reader().merge_schema);
}

void velconv_convertor::set_use_schema(bool on)
{
    use_schema = on ? 1 : 0;
    dump_opener.reader().merge_schema = on;
}
