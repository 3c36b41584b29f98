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
    // A run that waits for a connection of its role to close says so, and
    // the user's stop ends the wait.
    engine.set_slot_wait_note([](const std::string& role, bool waiting) {
        if (front_end* fe = front_end::try_instance())
            fe->connection_wait(role, waiting);
    });
    engine.set_stop_check([this] { return stop_requested(); });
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

namespace {

// A database under the new database's name is a leftover of a run into the
// destination when it carries that run's mark, or when it still allows no
// connection and has no comment: the state in which the run makes it, a
// moment before it marks it, and one in which nobody can have put anything
// into it.
bool is_leftover_new_db(const pgs_engine::db_facts& facts, const std::wstring& dest_name)
{
    if (!facts.exists)
        return false;
    if (facts.comment)
        return *facts.comment == new_db_mark(dest_name);
    return !facts.allows_connections;
}

}  // namespace

void velconv_convertor::claim_dest()
{
    if (dest_provider)
        return;
    TK_TRACE(1, "velconv_convertor::claim_dest()");
    const bool replacing_db = dest_mode() == udb_dest_mode::replace_database;
    const std::wstring name = dest_db_name();
    if (replacing_db) {
        std::string refusal = own_db_refusal(name);
        if (refusal.empty() && engine.is_db_template(name))
            refusal = tk_format(
                "The database '%s' is a template database of the server: mode 0 does not replace it.", name);
        if (!refusal.empty())
            throw tk_exception(refusal, 1);
    }
    // Two runs in mode 0 into one name would take each other's new database
    // for a leftover, and a run of another mode beside one in mode 0 would
    // see its work replaced: such a run is kept out before it looks at
    // anything. Runs of the other modes may share the name.
    bool taken = false;
    try {
        taken = engine.claim_db(name, replacing_db);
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
    // The old database of a replacement that a run of an earlier version
    // left between its two renames stands under its retired name, and none
    // under the name: it takes its name and its comment back before any run
    // decides anything, or refuses, or makes a database under the name.
    const std::wstring retired = retired_db_name(name);
    if (engine.is_db_exist(dest)) {
        // A run of an earlier version killed just after its replacement
        // left the new database's mark on it: the database is the user's.
        if (engine.db_comment(name) == new_db_mark(name)) {
            try {
                engine.set_db_comment(name, std::nullopt);
            } catch (const pgs_connection_lost&) {
                throw;
            } catch (const tk_exception& e) {
                tk_trace(2, "The mark on the database '%s' stays: %s", dest, e.message);
            }
        }
        return;
    }
    const pgs_engine::db_facts facts = engine.db_state(retired);
    if (!facts.exists)
        return;
    const auto own = own_comment_under(old_db_mark(name), facts.comment);
    if (!own)
        return;
    TK_TRACE(3, "The database '%s' takes its name back", dest);
    engine.rename_db(retired, name, *own);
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
    // destination: a leftover of a run only when it shows so (no other of
    // this program's runs is underway: claim_dest kept them out).
    bool building_left = false;
    bool retired_left = false;
    if (replacing_db && !dest_provider) {
        const pgs_engine::db_facts new_facts = engine.db_state(building);
        if (new_facts.exists) {
            if (!is_leftover_new_db(new_facts, name))
                refuse_foreign(building);
            building_left = true;
        }
        const pgs_engine::db_facts old_facts = engine.db_state(retired);
        if (old_facts.exists) {
            if (!own_comment_under(old_db_mark(name), old_facts.comment))
                refuse_foreign(retired);
            retired_left = true;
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
    for (const std::wstring& leftover : leftovers)
        drop_leftover(leftover);
    if (exists) {
        new_db = building;
        dest_oid = engine.db_state(name).oid;
    }
}

void velconv_convertor::refuse_foreign(const std::wstring& other) const
{
    throw tk_exception(tk_format("The database '%s' was not made by this program, and a run in mode 0 into "
                                 "'%s' uses its name: it is left as it is, and nothing is converted. Rename "
                                 "or drop it, or convert in another mode.",
                                 other, dest),
                       1);
}

void velconv_convertor::drop_leftover(const std::wstring& leftover)
{
    try {
        engine.delete_db(leftover);
    } catch (const pgs_connection_lost&) {
        throw;
    } catch (const tk_exception& e) {
        throw tk_exception(
            tk_format("The database '%s' of an earlier run cannot be dropped: %s", leftover, pgs_error_text(e)), 1);
    }
}

void velconv_convertor::make_new_db()
{
    const std::wstring name = dest_db_name();
    // From here on the run has come to the destination, whatever the
    // CREATE's answer: an interrupt now leaves the old database as it was,
    // and says so.
    dest_made = true;
    new_db_sent = true;
    for (int attempt = 0;; ++attempt) {
        try {
            engine.make_db(new_db, true);
            break;
        } catch (const pgs_connection_lost&) {
            // Whether the server made it is unknown; the run's end drops it
            // only when it shows to be a leftover.
            throw;
        } catch (const tk_exception& e) {
            // The user's stop cancelled the CREATE: the run has come to the
            // destination all the same, which is as it was, and its last
            // words say so.
            if (stop_requested())
                throw;
            // The name taken meanwhile: by the CREATE of a run that was
            // killed while its server side went on (this one's claim shows
            // that run has ended), or by a session of someone else's.
            const pgs_engine::db_facts facts = engine.db_state(new_db);
            if (facts.exists) {
                if (!is_leftover_new_db(facts, name)) {
                    dest_made = false;
                    refuse_foreign(new_db);
                }
                if (attempt == 0) {
                    drop_leftover(new_db);
                    continue;
                }
            }
            dest_made = false;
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
    }
    // Made by this run, under its claim: from here on, a run that does not
    // complete drops it, and only it, by its identity.
    new_db_oid = engine.db_state(new_db).oid;
    new_db_standing.store(true, std::memory_order_seq_cst);
    engine.open_marked_db(new_db, new_db_mark(name));
}

std::unique_ptr<udb_database> velconv_convertor::get_dest_base()
{
    TK_TRACE(2, "velconv_convertor::get_dest_base");
    if (dest_provider)
        return dest_provider->get_dest_base(*this);
    if (!new_db.empty()) {
        try {
            make_new_db();
            return engine.open_db(new_db, udb_open_flags::created, std::wstring());
        } catch (const pgs_connection_lost&) {
            throw;
        } catch (const tk_exception& e) {
            if (e.level >= 1)
                throw;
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
    // The names are the claim's: one lost with the server is taken again,
    // or the run leaves them to whoever holds it now.
    bool claimed = false;
    try {
        claimed = engine.keep_claim(false);
    } catch (const tk_exception& e) {
        throw tk_exception(tk_format("The database '%s' is not replaced: %s", dest, pgs_error_text(e)), 1);
    }
    if (!claimed)
        throw tk_exception(
            tk_format("The database '%s' is not replaced: another conversion into '%s' is under way.", dest, dest),
            1);
    TK_TRACE(3, "Replacing the database '%s' with '%s'", dest, new_db);
    // A database that is renamed may have nobody on it, this program
    // included.
    engine.connect_maintenance();
    // The old database carries the mark of this run's under its retired
    // name, so that a drop that does not come about leaves it recognisable;
    // its own comment goes with the mark. A mark of a new database that an
    // earlier version left on it is not the user's.
    const pgs_engine::db_facts old_facts = engine.db_state(name);
    const pgs_engine::db_facts new_facts = engine.db_state(new_db);
    std::optional<std::string> own_comment = old_facts.comment;
    if (own_comment && own_comment->rfind(new_db_mark(name), 0) == 0)
        own_comment.reset();
    try {
        engine.swap_db(name, new_db, retired, own_comment ? old_db_mark(name) + "\n" + *own_comment : old_db_mark(name));
    } catch (const pgs_connection_lost&) {
        // The answer to the commit may be what was lost: the server says
        // which database now has the name, asked anew.
        const auto names = engine.db_names_by_oid({old_facts.oid, new_facts.oid});
        bool swapped = false;
        if (names) {
            for (const auto& [oid, db_name] : *names)
                swapped = swapped || (oid == new_facts.oid && tk_utf8_to_wide(db_name) == name);
        } else {
            replace_unknown = true;
        }
        if (!swapped)
            throw;
        TK_TRACE(3, "The connection was lost as the database '%s' was replaced; the server shows it replaced",
                 dest);
    } catch (const tk_exception& e) {
        throw tk_exception(tk_format("The database '%s' is not replaced: %s", dest, pgs_error_text(e)), 1);
    }
    new_db_standing.store(false, std::memory_order_seq_cst);
    TK_TRACE(3, "The database '%s' is replaced", dest);
    try {
        // After a lost connection the claim may be gone with it: another
        // run that holds it now drops the old database as a leftover.
        if (!engine.keep_claim(true))
            throw tk_exception(tk_format("another conversion into '%s' is under way", dest), 0);
        engine.drop_db_detached(retired);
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
    // The program's own connection goes back where it started.
    try {
        if (!engine.is_connected() || engine.is_connection_lost())
            engine.connect_maintenance();
    } catch (const tk_exception& e) {
        tk_trace(2, "Cannot connect again: %s", e.message);
    }
}

void velconv_convertor::drop_new_db() noexcept
{
    const bool standing = new_db_standing.exchange(false, std::memory_order_seq_cst);
    const bool sent = std::exchange(new_db_sent, false);
    if (!standing && !sent)
        return;
    try {
        // Off the new database first, when nothing is open on the
        // connection, so that the connection stays usable; otherwise (a
        // COPY underway, the program ending) the drop ends it.
        bool usable = engine.is_connected() && !engine.is_connection_lost() && engine.get_open_work() == 0;
        if (usable) {
            try {
                engine.connect_maintenance();
            } catch (const std::exception& e) {
                usable = false;
                tk_trace(3, "Cannot leave the database '%s': %s", new_db, e.what());
            }
        }
        // The run acts on the names, and says what they hold, only under its
        // claim. One that died with the server is taken again; another run
        // may have claimed the name meanwhile, and then whatever this run
        // left is that one's to judge.
        bool claimed = false;
        try {
            claimed = engine.keep_claim(true);
        } catch (const std::exception& e) {
            dest_not_checked = true;
            if (standing)
                new_db_left = new_db;
            tk_trace(3, "The claim on '%s' cannot be taken again: %s", dest, e.what());
            return;
        }
        if (!claimed) {
            other_run_under_way = true;
            tk_trace(3, "Another run has claimed '%s': what this run made is left to it", dest);
            return;
        }
        try {
            const std::wstring name = dest_db_name();
            const pgs_engine::db_facts facts = usable ? engine.db_state(name) : engine.claimed_db_state(name);
            replaced_meanwhile = facts.exists && facts.oid != dest_oid;
            dest_not_checked = !facts.exists;
        } catch (const std::exception& e) {
            dest_not_checked = true;
            tk_trace(2, "The database '%s' cannot be looked at: %s", dest, e.what());
        }
        if (!standing) {
            // A CREATE whose answer did not come: the database is dropped
            // when the server shows it was made (and not marked), which no
            // one but a run does; without a connection to ask, the next run
            // in mode 0 sees to it.
            if (!usable || !is_leftover_new_db(engine.db_state(new_db), dest_db_name()))
                return;
        }
        // Said once, and only of a database that is still this run's: one
        // that another run has made under the name is not dropped.
        bool said = false;
        const auto say_dropping = [&] {
            if (std::exchange(said, true))
                return;
            if (front_end* fe = front_end::try_instance())
                fe->dropping_new_db(new_db);
        };
        bool dropped = false;
        // On this connection, when it is not on the new database: a
        // role whose connections are counted may have no other.
        if (usable) {
            try {
                if (standing && engine.db_state(new_db).oid != new_db_oid)
                    return;
                say_dropping();
                engine.delete_db(new_db, true);
                dropped = true;
            } catch (const std::exception& e) {
                tk_trace(2, "The database '%s' is not dropped on this connection: %s", new_db, e.what());
            }
        }
        if (!dropped) {
            say_dropping();
            engine.drop_db_apart(new_db, standing ? new_db_oid : 0);
        }
        TK_TRACE(3, "The unfinished database '%s' is dropped", new_db);
    } catch (const std::exception& e) {
        if (standing)
            new_db_left = new_db;
        tk_trace(3, "The unfinished database '%s' cannot be dropped: %s", new_db, e.what());
    } catch (...) {
        if (standing)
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
        s.unchanged = !replace_unknown;
        s.unknown = replace_unknown;
        s.other_run_under_way = other_run_under_way;
        s.replaced_meanwhile = replaced_meanwhile;
        s.not_checked = dest_not_checked;
        s.pending = new_db;
        s.left_behind = new_db_left;
        return s;
    }
    s.changed_tables = changed_tables;
    return s;
}

velconv_end_state velconv_convertor::wind_up() noexcept
{
    velconv_end_state state;
    try {
        if (!is_completed()) {
            drop_new_db();
            state = end_state();
        }
    } catch (...) {
    }
    // The program ends without unwinding the run: its claim is given up
    // here, so that a run started right after this one does not meet it.
    engine.release_claim();
    return state;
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
