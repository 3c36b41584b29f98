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

void velconv_convertor::check_dest()
{
    TK_TRACE(1, "velconv_convertor::check_dest()");
    new_db.clear();
    new_db_left.clear();
    const bool replacing_db = dest_mode() == udb_dest_mode::replace_database;
    // A run killed between the two renames of its replacement left the old
    // database under its retired name and none under the name: it takes
    // its name back before anything else is decided.
    if (replacing_db && !dest_provider && !engine.is_db_exist(dest) &&
        engine.is_db_exist(retired_db_name(dest_db_name()))) {
        TK_TRACE(3, "The database '%s' takes its name back", dest);
        engine.rename_db(retired_db_name(dest_db_name()), dest_db_name());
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
    const std::wstring name = dest_db_name();
    const std::wstring building = replacement_db_name(name);
    const bool exists = engine.is_db_exist(dest);
    // Whatever would stop the replacement at its end is asked now, before
    // anything is built.
    if (exists) {
        const std::string obstacle = engine.drop_db_obstacle(dest);
        if (!obstacle.empty())
            throw tk_exception(tk_format("The database '%s' is not replaced: %s.", dest, obstacle), 1);
    }
    // What a run that was killed outright left of its new database is no
    // database of the user's: it is dropped, never built on. So is an old
    // database that an earlier run replaced and could not drop.
    std::vector<std::wstring> leftovers = {building};
    if (exists)
        leftovers.push_back(retired_db_name(name));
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
        new_db_standing.store(true, std::memory_order_seq_cst);
        try {
            return engine.create_db(new_db);
        } catch (const pgs_connection_lost&) {
            throw;
        } catch (const tk_exception& e) {
            // Refused: most often the role may not create databases. The
            // old database is as it was, and stays, in another mode.
            try {
                new_db_standing.store(engine.is_db_exist(new_db), std::memory_order_seq_cst);
            } catch (const tk_exception&) {
            }
            const char* other_mode = console ? "--mode=1 converts into the existing database without recreating it"
                                             : "\"Overwrite existing tables only\" converts into the existing "
                                               "database without recreating it";
            throw tk_exception(
                tk_format("The database '%s' is not replaced: %s; %s.", dest, pgs_error_text(e), other_mode), 1);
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
    // Two renames, back to back, are the whole step during which the name
    // is not there: the old database goes out of the way, and is dropped
    // only once the new one has its name.
    try {
        engine.rename_db(name, retired);
    } catch (const pgs_connection_lost&) {
        throw;
    } catch (const tk_exception& e) {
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
        if (engine.is_connected() && !engine.is_connection_lost() && engine.get_open_work() == 0) {
            try {
                engine.connect_maintenance();
            } catch (const std::exception& e) {
                tk_trace(3, "Cannot leave the database '%s': %s", new_db, e.what());
            }
        }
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
