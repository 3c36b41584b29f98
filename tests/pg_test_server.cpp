/*
 * Starts and manages a throwaway PostgreSQL cluster for tests by running initdb, pg_ctl and psql
 * as child processes through run, which switches to the postgres user when the process is root.
 * start_server makes a temporary folder, initialises a cluster there, writes its pg_hba.conf,
 * picks a loopback port, starts the server with server_options and creates the test roles. The
 * other controls reuse the folder and options kept in server_info. save_info and load_info pass a
 * server_info between processes as a key=value file, and current_server either loads the one named
 * by VELC_PG_STATE or starts one once per process and stops it at exit.
 */
#include "pg_test_server.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <vector>

// The process's environment, passed as is to each program that run spawns.
extern char** environ;

namespace pg_test {
namespace {

// Quotes a value for a libpq connection string by wrapping it in single quotes and putting a
// backslash before each quote or backslash, so a value with spaces stays one value; for example p
// w'x becomes 'p w\'x'.
std::string quote_conn(const std::string& v)
{
    std::string out = "'";
    for (char c : v) {
        if (c == '\'' || c == '\\')
            out.push_back('\\');
        out.push_back(c);
    }
    return out + "'";
}

bool is_root() { return geteuid() == 0; }

// A non-empty PG_BINDIR wins as given, without any check; otherwise the first listed folder whose
// initdb is executable is used, and with none it throws, so every caller of find_bindir can throw.
std::string find_bindir()
{
    if (const char* env = std::getenv("PG_BINDIR"); env && *env)
        return env;
    for (const char* dir : {"/usr/lib/postgresql/15/bin", "/usr/lib/postgresql/16/bin", "/usr/lib/postgresql/17/bin"})
        if (access((std::string(dir) + "/initdb").c_str(), X_OK) == 0)
            return dir;
    throw std::runtime_error(
        "initdb and pg_ctl of PostgreSQL 15 were not found (install the Debian package \"postgresql\", "
        "or set PG_BINDIR to their folder)");
}

// Runs a program (as the postgres user when we are root) and gives its exit
// status; its output goes to the given file, or is inherited.
int run(std::vector<std::string> args, const std::string& output_file = {})
{
    // As root, each program is started through runuser as postgres; the prefix goes first so that
    // argv[0] becomes runuser.
    if (is_root()) {
        std::vector<std::string> prefix = {"runuser", "-u", "postgres", "--"};
        args.insert(args.begin(), prefix.begin(), prefix.end());
    }
    // argv points into the strings of args, so args must outlive the spawn; the list ends with the
    // null pointer posix_spawnp requires.
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Append mode lets several runs share one log file, and dup2 then points stderr at that same
    // file, so error messages land beside the output.
    if (!output_file.empty()) {
        posix_spawn_file_actions_addopen(&actions, 1, output_file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    }
    pid_t pid = 0;
    // posix_spawnp looks argv[0] up on PATH, which is how runuser is found; its return value, not
    // errno, tells whether the spawn failed.
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return -1;
    // A program ended by a signal gives -1, like a failed spawn or wait, so callers test only for
    // 0.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Asks the kernel for an unused loopback port by binding to port 0 and reading back the port it
// chose; 0 means none was found. The socket is closed before the server binds, so the port can be
// taken in between, and start_server tries several.
int free_port()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return 0;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    close(fd);
    return port;
}

// Keeps the last max bytes for error messages: a 10000-byte log with max 4000 yields bytes 6000 to
// 9999; a missing file yields an empty text.
std::string tail_of(const std::string& path, std::size_t max = 4000)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    std::string t = s.str();
    return t.size() > max ? t.substr(t.size() - max) : t;
}

void write_text(const std::string& path, const std::string& text, bool append)
{
    std::ofstream out(path, append ? std::ios::app : std::ios::trunc);
    out << text;
}

// When root, hands a folder made by this process to the postgres user, as initdb and the server
// run as that user and write into it; a missing postgres user or a failed chown throws.
void give_to_postgres(const std::string& path)
{
    if (!is_root())
        return;
    passwd* pw = getpwnam("postgres");
    if (!pw)
        throw std::runtime_error("the tests run as root, but there is no postgres user to run the server");
    if (chown(path.c_str(), pw->pw_uid, pw->pw_gid) != 0)
        throw std::runtime_error("cannot hand " + path + " to the postgres user");
}

// The server's options: its port and socket folder, and a cluster tuned for
// tests.
std::string server_options(const server_info& info)
{
    // Both start_server and resume_server build the command line from this, so a resumed server
    // listens on the same port and socket folder; log_statement=all puts every statement in
    // server.log.
    return "-p " + std::to_string(info.port) + " -c listen_addresses=127.0.0.1 -c unix_socket_directories=" +
           info.socket_dir + " -c fsync=off -c synchronous_commit=off -c full_page_writes=off" +
           " -c max_connections=200 -c log_statement=all";
}

}  // namespace

// A host that is a folder path makes libpq use the Unix socket in that folder, so this string
// connects without TCP and the local lines of pg_hba.conf apply.
std::string server_info::conninfo(const std::string& dbname) const
{
    return "host=" + quote_conn(socket_dir) + " port=" + std::to_string(port) + " user=" + quote_conn(user) +
           " dbname=" + quote_conn(dbname);
}

std::string server_info::tcp_conninfo(const std::string& dbname) const
{
    return "host=127.0.0.1 port=" + std::to_string(port) + " user=" + quote_conn(user) +
           " dbname=" + quote_conn(dbname);
}

server_info start_server()
{
    const std::string bindir = find_bindir();
    const char* tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/velc_pg_XXXXXX";
    // mkdtemp replaces the trailing XXXXXX in place, so the template is copied into a writable,
    // NUL-terminated buffer.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data()))
        throw std::runtime_error("cannot create a folder for the test cluster");
    server_info info;
    info.dir = buf.data();
    info.socket_dir = info.dir + "/sock";
    info.user = "postgres";
    const std::string data = info.dir + "/data";
    const std::string log = info.dir + "/server.log";
    mkdir(info.socket_dir.c_str(), 0700);
    give_to_postgres(info.dir);
    give_to_postgres(info.socket_dir);

    // Trust authentication lets the setup connect as the superuser without a password; on failure
    // the folder is removed and the tail of initdb.log is thrown.
    if (run({bindir + "/initdb", "-D", data, "-E", "UTF8", "--locale=C", "-A", "trust", "--no-sync", "-U",
             info.user},
            info.dir + "/initdb.log") != 0) {
        std::string t = tail_of(info.dir + "/initdb.log");
        std::filesystem::remove_all(info.dir);
        throw std::runtime_error("initdb failed\n" + t);
    }
    // The connection tests need a role refused on "postgres" and a role that
    // must give a password; everyone else is trusted.
    std::string hba;
    // PostgreSQL uses the first pg_hba.conf line that matches, so the reject and scram-sha-256
    // lines for the two test roles must come before the trust lines.
    hba += "local postgres velc_nopostgres reject\n";
    hba += "host postgres velc_nopostgres 127.0.0.1/32 reject\n";
    hba += "local all velc_pw scram-sha-256\n";
    hba += "host all velc_pw 127.0.0.1/32 scram-sha-256\n";
    hba += "local all all trust\n";
    hba += "host all all 127.0.0.1/32 trust\n";
    hba += "host all all ::1/128 trust\n";
    write_text(data + "/pg_hba.conf", hba, false);

    // Each attempt takes a fresh port; a port of 0 skips the start, and a failed start moves on to
    // the next port, up to eight tries.
    for (int attempt = 0; attempt < 8; ++attempt) {
        info.port = free_port();
        if (info.port == 0)
            continue;
        const std::string opts = server_options(info);
        if (run({bindir + "/pg_ctl", "-D", data, "-l", log, "-w", "-t", "60", "-o", opts, "start"}) == 0) {
            std::string psql = bindir + "/psql";
            // -X ignores any psqlrc and ON_ERROR_STOP makes psql exit non-zero at the first failed
            // command; the doubled quote is SQL for one quote, giving the password p w'x.
            if (run({psql, "-q", "-X", "-v", "ON_ERROR_STOP=1", "-h", info.socket_dir, "-p",
                     std::to_string(info.port), "-U", info.user, "-d", "postgres", "-c",
                     "CREATE ROLE velc_nopostgres LOGIN", "-c",
                     "CREATE DATABASE velc_nopostgres OWNER velc_nopostgres", "-c",
                     "CREATE ROLE velc_pw LOGIN PASSWORD 'p w''x'"},
                    info.dir + "/initdb.log") != 0) {
                // stop_server also removes the folder, so a failed setup leaves nothing behind.
                stop_server(info);
                throw std::runtime_error("the test roles could not be created");
            }
            return info;
        }
    }
    // Reached only when every attempt failed; the server log holds the reason for the last start.
    std::string t = tail_of(log);
    std::filesystem::remove_all(info.dir);
    throw std::runtime_error("the test cluster did not start\n" + t);
}

void stop_server(const server_info& info)
{
    // A default server_info has an empty dir, so stopping one that never started does nothing.
    if (info.dir.empty())
        return;
    // find_bindir can throw; swallowing that still lets the folder be removed below.
    try {
        run({find_bindir() + "/pg_ctl", "-D", info.dir + "/data", "-m", "immediate", "-w", "stop"});
    } catch (...) {
    }
    // The error_code form keeps remove_all from throwing, as this also runs from own_server's
    // destructor at exit.
    std::error_code ec;
    std::filesystem::remove_all(info.dir, ec);
}

bool restart_server(const server_info& info)
{
    return run({find_bindir() + "/pg_ctl", "-D", info.dir + "/data", "-l", info.dir + "/server.log", "-m", "fast",
                "-w", "-t", "60", "restart"}) == 0;
}

bool halt_server(const server_info& info)
{
    return run({find_bindir() + "/pg_ctl", "-D", info.dir + "/data", "-m", "fast", "-w", "-t", "60", "stop"}) == 0;
}

// Passes server_options again so the server comes back on the port and socket folder recorded in
// info.
bool resume_server(const server_info& info)
{
    return run({find_bindir() + "/pg_ctl", "-D", info.dir + "/data", "-l", info.dir + "/server.log", "-w", "-t",
                "60", "-o", server_options(info), "start"}) == 0;
}

bool crash_server(const server_info& info)
{
    return run({find_bindir() + "/pg_ctl", "-D", info.dir + "/data", "-m", "immediate", "-w", "-t", "60",
                "stop"}) == 0;
}

// One key=value line per field, in the form load_info reads; false when the file could not be
// written.
bool save_info(const server_info& info, const std::string& path)
{
    std::ofstream out(path, std::ios::trunc);
    out << "dir=" << info.dir << "\nsocket_dir=" << info.socket_dir << "\nport=" << info.port
        << "\nuser=" << info.user << "\n";
    return static_cast<bool>(out);
}

// Each line splits at its first '=', so a value may hold '='; lines without one and unknown keys
// are skipped, and fields absent from the file keep what info had. atoi gives 0 for a bad port,
// which makes the result false, as an empty socket folder does.
bool load_info(const std::string& path, server_info& info)
{
    std::ifstream in(path);
    if (!in)
        return false;
    std::string line;
    while (std::getline(in, line)) {
        auto eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        std::string k = line.substr(0, eq), v = line.substr(eq + 1);
        if (k == "dir") info.dir = v;
        else if (k == "socket_dir") info.socket_dir = v;
        else if (k == "port") info.port = std::atoi(v.c_str());
        else if (k == "user") info.user = v;
    }
    return info.port != 0 && !info.socket_dir.empty();
}

namespace {

// owned is set only when this process started the server, so the destructor at exit stops that one
// and leaves a server loaded from a state file running.
struct own_server {
    server_info info;
    bool owned = false;
    ~own_server()
    {
        if (owned)
            stop_server(info);
    }
};

}  // namespace

const server_info& current_server()
{
    static own_server server;
    static std::once_flag once;
    // Only the first caller loads or starts the server, even with several threads; if start_server
    // throws, call_once is not marked done and a later call tries again.
    std::call_once(once, [] {
        const char* state = std::getenv("VELC_PG_STATE");
        if (state && *state && load_info(state, server.info))
            return;
        server.info = start_server();
        server.owned = true;
    });
    return server.info;
}

}  // namespace pg_test
